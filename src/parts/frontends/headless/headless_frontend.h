#pragma once
// The headless front end: one line of UTF-8 text for each change a person would see, and
// commands read one per line, for a person at a terminal or a script.
//
// Commands are carried out in order, each only once everything the one before it caused has
// settled: the main thread takes the next one only when its message loop has nothing left to do
// (FrontEnd::idle), so the messages a command posted have been handled and a dialog it opened or
// closed has entered or left its modal loop. A script may send all its lines at once.

#include <atomic>
#include <condition_variable>
#include <cstddef>
#include <deque>
#include <functional>
#include <mutex>
#include <optional>
#include <ostream>
#include <string>
#include <thread>
#include <vector>

#include "frontends/frontend.h"

namespace tavrel::ui {

class HeadlessFrontEnd final : public FrontEnd {
  public:
    // What an extra command did. `understood` is false when the line makes no sense to it.
    // `settled`, when set, says whether an effect that comes later from another thread has come
    // (main thread); the next command waits for it, and whatever brings the effect wakes the
    // main thread's loop (MessageQueue::wake) so that it asks again.
    struct Outcome {
        bool understood = true;
        std::function<bool()> settled;
    };
    // Extra commands ("camera on") beyond the window's own. The handler runs on the main thread
    // with the rest of the line.
    using CommandHandler = std::function<Outcome(const std::string& arguments)>;

    // A longer line is refused with a message, and no more of it is kept than this.
    static constexpr std::size_t kMaxLineBytes = 4096;
    // The reader stops reading while this many lines wait, so a fast writer waits for the
    // program instead of filling its memory.
    static constexpr std::size_t kMaxWaiting = 64;

    explicit HeadlessFrontEnd(std::ostream& out);
    // Stops the reader first.
    ~HeadlessFrontEnd() override;

    // Reads commands from `fd` on a thread of its own until the input ends or stopReading().
    // The end of the input changes nothing. The descriptor stays open.
    void startReading(int fd);
    // Wakes the reader wherever it waits and joins it. Any thread but the reader's; call it
    // before the Input attached goes away.
    void stopReading();

    // `usage` is how help shows it ("camera on|off"); help lists commands in the order added,
    // before the window's own.
    void addCommand(const std::string& name, const std::string& usage, CommandHandler handler);

    // A command as help gives it.
    struct CommandUsage {
        std::string name;  // the line's first word, in lower case
        std::string usage;
    };
    // Every command understood, in the order help gives them. Not while commands are added.
    std::vector<CommandUsage> commands() const;

    // Takes one command line, to be carried out on the main thread after those taken before it
    // have settled. Any thread; never blocks.
    void command(const std::string& line);
    // Lines taken and not carried out yet. Any thread.
    std::size_t waiting() const;
    // Lines the main thread has begun to carry out since the start. Any thread.
    std::uint64_t begun() const;
    // Whether the reader still reads (it stops at the end of its input). Any thread.
    bool reading() const;

    // Main thread: carries out the next command once the one before has settled.
    void idle() override;

    void attach(Model& model, Input& input) override;
    void changed(WindowId id, Change what, int detail) override;
    void saveDialogOpened(const SaveDialogRequest& request) override;
    void saveDialogClosed() override;
    void executionStateChanged(std::uint32_t flags) override;
    void notice(const std::string& text) override;
    // A text front end shows no pixels, so by default it asks for no pictures at all and the
    // frames are not decoded. decodePictures(true) asks for them: they are counted and the
    // newest kept, never printed (a person asks with "show"). Any thread.
    void decodePictures(bool wanted);
    bool picturesWanted(WindowId videoWindow) const override;
    void picture(WindowId videoWindow, std::shared_ptr<const Image> image) override;
    void sound(const std::int16_t* samples, std::size_t frames, int sampleRate,
               int channels) override;

    // Any thread.
    std::uint64_t pictureCount() const;
    std::optional<Image> lastPicture() const;
    WindowId lastPictureWindow() const;
    std::uint64_t soundFrames() const;

  private:
    // The table of commands (command_table.cpp), the one that both a line's parsing and help
    // read. Main thread.
    struct Command {
        std::string name;  // the line's first word, in lower case
        std::string usage;
        // Carries out the command; returns what was wrong with it, or "".
        std::function<std::string(const std::string& arguments)> run;
    };
    void addWindowCommands();
    void carryOut(const std::string& line);
    void printHelp();
    // The window's own commands.
    std::string menuCommand(const std::string& label);
    std::string clickCommand(const std::string& control);
    std::string pressCommand(const std::string& id);
    std::string pressDialogKey(Key key);  // enter, escape
    std::string keyCommand(const std::string& name);
    std::string saveCommand(const std::string& path);
    std::string cancelCommand();
    std::string closeCommand();

    // What a person would see, as lines (printed_lines.cpp).
    void print(const std::string& line);
    void printWindows();  // all of them, as show prints them
    void printDialog(WindowId id);
    void printToolbar(WindowId id);
    void printMenuItem(WindowId id, int command);

    void readLines(int fd);
    // Reader thread: waits for room among the waiting lines; false once told to stop.
    bool enqueue(std::string text, bool refusal);

    std::ostream& out_;
    Model* model_ = nullptr;
    Input* input_ = nullptr;
    std::vector<Command> commands_;  // those added, in the order added, then the window's own
    std::size_t added_ = 0;
    bool saveDialogOpen_ = false;
    std::function<bool()> settling_;  // the last command's effect still to come; main thread

    struct Line {
        std::string text;
        bool refusal = false;  // text says why a line was refused
    };
    mutable std::mutex linesMutex_;  // the reader thread and callers of command() add lines
    std::condition_variable roomMade_;
    std::deque<Line> lines_;
    std::uint64_t begun_ = 0;
    bool stopping_ = false;
    bool reading_ = false;
    int stopFd_ = -1;  // an eventfd that wakes the reader's poll
    std::thread reader_;

    mutable std::mutex pictureMutex_;  // pictures come from the streaming thread
    std::uint64_t pictures_ = 0;
    std::atomic<bool> picturesWanted_{false};
    std::shared_ptr<const Image> lastPicture_;
    WindowId lastPictureWindow_ = 0;
    std::uint64_t soundFrames_ = 0;
};

}  // namespace tavrel::ui
