// The headless front end's input and its counts: command lines read and queued, each carried out
// once the one before has settled, and the pictures and sound that come to it.

#include "frontends/headless/headless_frontend.h"

#include <poll.h>
#include <sys/eventfd.h>
#include <unistd.h>

#include <cerrno>
#include <optional>

#include "frontends/headless/command_text.h"

namespace tavrel::ui {

using headless::trim;

// The window's own commands go in first, with added_ at 0, so each later addCommand inserts ahead
// of them.
HeadlessFrontEnd::HeadlessFrontEnd(std::ostream& out) : out_(out) {
    addWindowCommands();
}

HeadlessFrontEnd::~HeadlessFrontEnd() {
    stopReading();
}

// The eventfd exists before the thread starts, since readLines polls it. reading_ is set under the
// lock first, so reading() is already true on return.
void HeadlessFrontEnd::startReading(int fd) {
    stopFd_ = eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK);
    {
        std::lock_guard lock(linesMutex_);
        reading_ = true;
    }
    reader_ = std::thread([this, fd] { readLines(fd); });
}

// Setting stopping_ and calling notify_all wakes a reader waiting for room in enqueue; the eventfd
// write wakes one blocked in poll. Setting stopFd_ to -1 after closing lets a second call, such as
// the destructor's after an explicit one, skip the write and the close, and join is skipped
// because the thread is no longer joinable.
void HeadlessFrontEnd::stopReading() {
    {
        std::lock_guard lock(linesMutex_);
        stopping_ = true;
    }
    roomMade_.notify_all();
    if (stopFd_ >= 0) {
        const std::uint64_t one = 1;
        [[maybe_unused]] const ssize_t written = write(stopFd_, &one, sizeof one);
    }
    if (reader_.joinable()) reader_.join();
    if (stopFd_ >= 0) close(stopFd_);
    stopFd_ = -1;
}

// Bytes gather into line up to each newline. Example: 5000 bytes then a newline keeps 4096 bytes;
// the next byte drops them and queues one refusal, the remaining 903 are skipped, and the newline
// starts afresh. At the end of input, an unterminated final line is still queued unless it was
// refused.
void HeadlessFrontEnd::readLines(int fd) {
    std::string line;
    bool refused = false;  // the rest of an overlong line is skipped up to its end
    char buffer[4096];
    for (;;) {
        pollfd fds[2] = {{fd, POLLIN, 0}, {stopFd_, POLLIN, 0}};
        if (poll(fds, 2, -1) < 0) {
            if (errno == EINTR) continue;
            break;
        }
        // A stop request wins even when input is also ready.
        if (fds[1].revents) break;
        const ssize_t n = read(fd, buffer, sizeof buffer);
        if (n < 0 && (errno == EINTR || errno == EAGAIN)) continue;
        if (n <= 0) {
            if (!refused && !line.empty()) enqueue(std::move(line), false);
            break;
        }
        for (ssize_t i = 0; i < n; ++i) {
            const char c = buffer[i];
            if (c == '\n') {
                // A false return means stopping_ is set, and enqueue has already cleared reading_,
                // so the thread leaves at once.
                if (!refused && !enqueue(std::move(line), false)) return;
                line.clear();
                refused = false;
            } else if (!refused) {
                if (line.size() < kMaxLineBytes) {
                    line += c;
                    continue;
                }
                refused = true;
                line.clear();
                if (!enqueue("line too long: more than " + std::to_string(kMaxLineBytes) +
                                 " bytes; ignored",
                             true))
                    return;
            }
        }
    }
    std::lock_guard lock(linesMutex_);
    reading_ = false;
}

bool HeadlessFrontEnd::enqueue(std::string text, bool refusal) {
    // Refusals skip trimming and filtering. Other lines are trimmed, and blank ones and those
    // starting with # are dropped but count as success.
    if (!refusal) {
        text = trim(text);
        if (text.empty() || text[0] == '#') return true;
    }
    {
        std::unique_lock lock(linesMutex_);
        // Blocks while kMaxWaiting (64) lines wait; idle's notify_one or stopReading's notify_all
        // ends the wait.
        roomMade_.wait(lock, [this] { return stopping_ || lines_.size() < kMaxWaiting; });
        if (stopping_) {
            reading_ = false;
            return false;
        }
        lines_.push_back(Line{std::move(text), refusal});
    }
    if (input_) input_->run([] {});  // the main thread's loop comes to idle() again
    return true;
}

// Unlike enqueue, this never waits for room, and before attach the line is ignored rather than
// queued.
void HeadlessFrontEnd::command(const std::string& rawLine) {
    const std::string line = trim(rawLine);
    if (line.empty() || line[0] == '#' || !input_) return;
    {
        std::lock_guard lock(linesMutex_);
        lines_.push_back(Line{line, false});
    }
    input_->run([] {});
}

std::size_t HeadlessFrontEnd::waiting() const {
    std::lock_guard lock(linesMutex_);
    return lines_.size();
}

std::uint64_t HeadlessFrontEnd::begun() const {
    std::lock_guard lock(linesMutex_);
    return begun_;
}

bool HeadlessFrontEnd::reading() const {
    std::lock_guard lock(linesMutex_);
    return reading_;
}

void HeadlessFrontEnd::idle() {
    // Nothing is taken while the last command's effect is still to come; whatever brings that
    // effect wakes the loop, which calls idle again.
    if (settling_ && !settling_()) return;
    settling_ = nullptr;
    Line next;
    bool more = false;
    {
        std::lock_guard lock(linesMutex_);
        if (lines_.empty()) return;
        next = std::move(lines_.front());
        lines_.pop_front();
        // A line counts as begun before it runs, under the same lock that removes it.
        ++begun_;
        more = !lines_.empty();
    }
    // Frees one place for a reader blocked in enqueue.
    roomMade_.notify_one();
    if (next.refusal)
        print("? " + next.text);
    else
        carryOut(next.text);
    // What the command queued runs first; the loop then comes back here for the next one.
    if (more && !settling_) input_->run([] {});
}

void HeadlessFrontEnd::attach(Model& model, Input& input) {
    model_ = &model;
    input_ = &input;
}

void HeadlessFrontEnd::decodePictures(bool wanted) {
    picturesWanted_ = wanted;
}

bool HeadlessFrontEnd::picturesWanted(WindowId) const {
    return picturesWanted_;
}

void HeadlessFrontEnd::picture(WindowId videoWindow, std::shared_ptr<const Image> image) {
    std::lock_guard lock(pictureMutex_);
    ++pictures_;
    lastPictureWindow_ = videoWindow;
    lastPicture_ = std::move(image);
}

void HeadlessFrontEnd::sound(const std::int16_t*, std::size_t frames, int, int) {
    std::lock_guard lock(pictureMutex_);
    soundFrames_ += frames;
}

std::uint64_t HeadlessFrontEnd::pictureCount() const {
    std::lock_guard lock(pictureMutex_);
    return pictures_;
}

std::optional<Image> HeadlessFrontEnd::lastPicture() const {
    std::lock_guard lock(pictureMutex_);
    if (!lastPicture_) return std::nullopt;
    return *lastPicture_;
}

WindowId HeadlessFrontEnd::lastPictureWindow() const {
    std::lock_guard lock(pictureMutex_);
    return lastPictureWindow_;
}

std::uint64_t HeadlessFrontEnd::soundFrames() const {
    std::lock_guard lock(pictureMutex_);
    return soundFrames_;
}

}  // namespace tavrel::ui
