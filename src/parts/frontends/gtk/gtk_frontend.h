#pragma once
// The GTK 3 front end: the program's windows as real windows on the desktop.
//
// GTK runs on a thread of its own and is touched nowhere else. The window model is read on the
// main thread at each change and handed over as a snapshot; a person's clicks and keys go back
// through ui::Input. Pictures and sound arrive from any thread and never hold their caller up.

#include <cstdint>
#include <memory>
#include <string>

#include "frontends/frontend.h"
#include "system/result.h"

namespace tavrel::ui {

class GtkFrontEnd final : public FrontEnd {
  public:
    struct Options {
        // When set, a text description of what the windows show is written to this file
        // after every change, for tests and for people reporting a fault.
        std::string dumpPath;
    };

    // Opens the display and starts the GTK thread; fails when there is no display to open.
    static Result<std::unique_ptr<GtkFrontEnd>> create(const Options& options);
    ~GtkFrontEnd() override;

    void attach(Model& model, Input& input) override;
    std::optional<Rect> workArea() const override;
    std::vector<Rect> monitorWorkAreas() const override;
    int pictureScale() const override;
    void changed(WindowId id, Change what, int detail) override;
    void saveDialogOpened(const SaveDialogRequest& request) override;
    void saveDialogClosed() override;
    void executionStateChanged(std::uint32_t flags) override;
    void notice(const std::string& text) override;
    // False while the video window's own window is minimized or wholly covered.
    bool picturesWanted(WindowId videoWindow) const override;
    void picture(WindowId videoWindow, std::shared_ptr<const Image> image) override;
    void sound(const std::int16_t* samples, std::size_t frames, int sampleRate,
               int channels) override;

    // Any thread: the description the dump file holds, made on the GTK thread from what the
    // windows show at this moment (sizes as GTK has them, texts as drawn).
    std::string describe();

    // Any thread: returns once the GTK thread has handled everything handed to it before and
    // the display has drawn it, so that a screenshot shows it.
    void settle();

    struct Impl;

  private:
    explicit GtkFrontEnd(std::unique_ptr<Impl> impl);
    std::unique_ptr<Impl> impl_;
};

}  // namespace tavrel::ui
