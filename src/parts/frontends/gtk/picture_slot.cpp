/*
 * Holds one picture under a mutex. put() stores the newest picture and counts it, and take() swaps
 * it out to the reader. wakePending_ makes put() ask for only one wake-up until the next take(),
 * however many pictures arrive in between.
 */
#include "frontends/gtk/picture_slot.h"

#include <utility>

namespace tavrel::ui::gtk {

// An empty image, or one whose pixels cannot fill its width times its height, is refused with
// false, as if no wake-up were needed. The picture it pushes out is released only after the lock,
// because unseen is destroyed after lock_guard.
bool PictureSlot::put(WindowId window, std::shared_ptr<const Image> image) {
    if (!image || image->width <= 0 || image->height <= 0 ||
        image->pixels.size() < static_cast<std::size_t>(image->width) * image->height)
        return false;
    std::shared_ptr<const Image> unseen;  // let go outside the lock
    std::lock_guard lock(mutex_);
    ++received_;
    if (fresh_) ++replaced_;
    window_ = window;
    unseen = std::exchange(pending_, std::move(image));
    fresh_ = true;
    if (wakePending_) return false;
    wakePending_ = true;
    return true;
}

// The swap hands the reader's previous picture back into pending_, and fresh_ being false keeps
// take() from returning it as new.
bool PictureSlot::take(WindowId& window, std::shared_ptr<const Image>& shown) {
    std::lock_guard lock(mutex_);
    wakePending_ = false;
    if (!fresh_) return false;
    fresh_ = false;
    window = window_;
    std::swap(pending_, shown);
    return true;
}

bool PictureSlot::awaited() const {
    std::lock_guard lock(mutex_);
    return wakePending_;
}

std::uint64_t PictureSlot::received() const {
    std::lock_guard lock(mutex_);
    return received_;
}

std::uint64_t PictureSlot::replaced() const {
    std::lock_guard lock(mutex_);
    return replaced_;
}

}  // namespace tavrel::ui::gtk
