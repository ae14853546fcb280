#pragma once
// The newest picture of a video window, handed from the streaming thread to the GTK thread.
// A writer never waits for the reader: a picture not yet shown is replaced by the next one.
// Pictures are shared, not copied: the slot holds the decoder's own image.

#include <cstdint>
#include <memory>
#include <mutex>
#include <vector>

#include "frontends/frontend.h"

namespace tavrel::ui::gtk {

class PictureSlot {
  public:
    // Any thread. Returns true when the reader needs waking: no wake-up is pending yet.
    bool put(WindowId window, std::shared_ptr<const Image> image);

    // The reader's side (one thread). Takes the newest picture into `shown` when there is one
    // it has not taken; returns whether `shown` changed. The slot can be woken again after this.
    bool take(WindowId& window, std::shared_ptr<const Image>& shown);

    // Any thread: whether a wake-up put() asked for is still to be answered by a take().
    bool awaited() const;

    std::uint64_t received() const;
    std::uint64_t replaced() const;  // pictures dropped unseen because a newer one came

  private:
    mutable std::mutex mutex_;
    WindowId window_ = 0;
    std::shared_ptr<const Image> pending_;
    bool fresh_ = false;
    bool wakePending_ = false;
    std::uint64_t received_ = 0;
    std::uint64_t replaced_ = 0;
};

}  // namespace tavrel::ui::gtk
