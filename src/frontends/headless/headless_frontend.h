#pragma once
// The headless front end: one line of UTF-8 text for each change a person would see, and
// commands read one per line, for a person at a terminal or a script.

#include <functional>
#include <istream>
#include <map>
#include <mutex>
#include <optional>
#include <ostream>
#include <string>
#include <thread>

#include "frontends/frontend.h"

namespace tavrel::ui {

class HeadlessFrontEnd final : public FrontEnd {
  public:
    // Extra commands ("camera on") beyond the window's own. The handler runs on the main thread
    // with the rest of the line; it returns false when the line makes no sense to it.
    using CommandHandler = std::function<bool(const std::string& arguments)>;

    explicit HeadlessFrontEnd(std::ostream& out);
    ~HeadlessFrontEnd() override;

    // Reads commands from `in` on a thread of its own until the input ends. The end of the input
    // changes nothing.
    void startReading(std::istream& in);

    void addCommand(const std::string& name, CommandHandler handler);

    // Parses and carries out one command line; callable from any thread.
    void command(const std::string& line);

    void attach(Model& model, Input& input) override;
    void changed(WindowId id, Change what, int detail) override;
    void saveDialogOpened(const SaveDialogRequest& request) override;
    void saveDialogClosed() override;
    void executionStateChanged(std::uint32_t flags) override;
    void notice(const std::string& text) override;
    // Pictures are counted and the newest kept, never printed: a person asks with "show".
    void picture(WindowId videoWindow, const Image& image) override;
    void sound(const std::int16_t* samples, std::size_t frames, int sampleRate,
               int channels) override;

    // Any thread.
    std::uint64_t pictureCount() const;
    std::optional<Image> lastPicture() const;
    WindowId lastPictureWindow() const;
    std::uint64_t soundFrames() const;

  private:
    void print(const std::string& line);
    void printDialog(WindowId id);
    void printToolbar(WindowId id);
    void printMenuItem(WindowId id, int command);
    std::string describe(const std::string& verb, const std::string& arguments);
    void reportOnMainThread(const std::string& line);

    std::ostream& out_;
    Model* model_ = nullptr;
    Input* input_ = nullptr;
    std::map<std::string, CommandHandler> commands_;
    bool saveDialogOpen_ = false;
    std::thread reader_;

    mutable std::mutex pictureMutex_;  // pictures come from the streaming thread
    std::uint64_t pictures_ = 0;
    std::optional<Image> lastPicture_;
    WindowId lastPictureWindow_ = 0;
    std::uint64_t soundFrames_ = 0;
};

}  // namespace tavrel::ui
