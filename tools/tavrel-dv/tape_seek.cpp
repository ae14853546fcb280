#include "tape_seek.h"

#include "output.h"

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstring>
#include <fcntl.h>
#include <thread>
#include <unistd.h>

using namespace tavrel;
using namespace tavrel::media;
using namespace tavrel::devices;

namespace {

// Tries at bringing the deck before a stretch: a deck that winds at a steady speed is there in
// two or three.
constexpr int kMostTries = 12;
// Closer than this (in seconds of tape) the stretch is played to, not wound to.
constexpr double kPlayTo = 10;
// How long a deck that plays may send nothing before it is taken to have stopped.
constexpr double kSilence = 3;

}  // namespace

TapeSeeker::TapeSeeker(FrameInput& input, TapeDeck& deck, const RunHooks& hooks, DvSystem system)
    : input_(input), deck_(deck), hooks_(hooks), system_(system) {
    const DvRational rate = frameRate(system);
    fps_ = static_cast<double>(rate.num) / rate.den;
    // Decks wind at 10 to 60 times the play speed; the first wind measures it.
    windRate_ = 15 * fps_;
}

void TapeSeeker::setFrames(const std::vector<Report::Row>& frames, std::int64_t position) {
    frames_ = &frames;
    byTimecode_.clear();
    for (std::size_t i = 0; i < frames.size(); ++i)
        if (frames[i].timecode)
            byTimecode_.emplace_back(timecodeFrames(system_, *frames[i].timecode),
                                     static_cast<std::int64_t>(i));
    std::sort(byTimecode_.begin(), byTimecode_.end());
    position_ = position;
    held_.reset();
    known_ = false;
}

void TapeSeeker::stop() {
    (void)deck_.stop();
    playing_ = false;
    held_.reset();
}

std::optional<std::int64_t> TapeSeeker::place(const DvFrameInfo& info) const {
    if (!info.timecode || !frames_) return std::nullopt;
    const std::int64_t key = timecodeFrames(system_, *info.timecode);
    const auto from = std::lower_bound(byTimecode_.begin(), byTimecode_.end(),
                                       std::pair<std::int64_t, std::int64_t>{key, INT64_MIN});
    std::optional<std::int64_t> best;
    for (auto it = from; it != byTimecode_.end() && it->first == key; ++it) {
        const Report::Row& row = (*frames_)[static_cast<std::size_t>(it->second)];
        if (row.recorded && info.recorded &&
            dateTimeSeconds(*row.recorded) != dateTimeSeconds(*info.recorded))
            continue;
        // Time code that starts again: the copy nearest to where the tape was.
        if (!best || std::llabs(it->second - position_) < std::llabs(*best - position_))
            best = it->second;
    }
    return best;
}

Result<std::optional<TapeSeeker::Seen>> TapeSeeker::nextFrame(double waitSeconds) {
    if (held_) {
        std::optional<Seen> seen = std::move(held_);
        held_.reset();
        return seen;
    }
    const auto deadline = std::chrono::steady_clock::now() +
                          std::chrono::duration_cast<std::chrono::steady_clock::duration>(
                              std::chrono::duration<double>(waitSeconds));
    while (std::chrono::steady_clock::now() < deadline && !hooks_.interrupted()) {
        std::span<const std::uint8_t> frame;
        std::int64_t lost = 0;
        const auto got = TAVREL_TRY(input_.next(frame, lost));
        if (got == FrameInput::Got::End) return std::optional<Seen>{};
        if (got == FrameInput::Got::Nothing) continue;
        auto info = parseFrame(frame);
        if (!info) continue;
        Seen seen;
        seen.bytes.assign(frame.begin(), frame.end());
        if (const auto at = place(*info)) {
            seen.at = *at;
            known_ = true;
        } else if (known_) {
            // Without time code: the frame after the last one placed, and those lost before it.
            seen.at = position_ + 1 + std::max<std::int64_t>(lost, 0);
        }
        if (seen.at >= 0) position_ = seen.at;
        return std::optional<Seen>(std::move(seen));
    }
    return std::optional<Seen>{};
}

Result<bool> TapeSeeker::look() {
    if (held_ && held_->at >= 0) return true;
    if (!playing_) {
        input_.discard();
        // A deck at the end of its tape may refuse to play: it sends nothing, and is wound.
        if (!deck_.play()) return false;
        playing_ = true;
    }
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(3);
    while (std::chrono::steady_clock::now() < deadline && !hooks_.interrupted()) {
        auto seen = TAVREL_TRY(nextFrame(kSilence));
        if (!seen) return false;
        if (seen->at >= 0 && known_) {
            held_ = std::move(seen);
            return true;
        }
    }
    return false;
}

Result<void> TapeSeeker::wind(bool back, std::int64_t frames) {
    TAVREL_TRY_VOID(deck_.stop());
    playing_ = false;
    held_.reset();
    known_ = false;
    const double seconds = static_cast<double>(frames) / windRate_;
    const std::int64_t from = position_;
    TAVREL_TRY_VOID(back ? deck_.rewind() : deck_.fastForward());
    const auto started = std::chrono::steady_clock::now();
    const auto until = started + std::chrono::duration_cast<std::chrono::steady_clock::duration>(
                                     std::chrono::duration<double>(seconds));
    while (std::chrono::steady_clock::now() < until && !hooks_.interrupted())
        std::this_thread::sleep_for(std::min<std::chrono::steady_clock::duration>(
            until - std::chrono::steady_clock::now(), std::chrono::milliseconds(20)));
    TAVREL_TRY_VOID(deck_.stop());
    const double wound =
        std::chrono::duration<double>(std::chrono::steady_clock::now() - started).count();
    // Where the tape came to says how fast the deck winds (a tape stopped at its end says
    // less: the next wind then goes further, and measures again).
    if (TAVREL_TRY(look()) && wound > 0) {
        const double moved = static_cast<double>(std::llabs(position_ - from));
        if (moved > 0) windRate_ = std::clamp(moved / wound, 2 * fps_, 500 * fps_);
    }
    return {};
}

Result<TapeSeeker::Read> TapeSeeker::readStretch(std::int64_t first, std::int64_t last,
                                                 const std::string& path) {
    Read read;
    const auto lead = static_cast<std::int64_t>(fps_ + 0.5);
    const std::int64_t want = std::max<std::int64_t>(0, first - lead), until = last + lead;
    const auto playTo = static_cast<std::int64_t>(kPlayTo * fps_);
    bool seen = TAVREL_TRY(look());
    for (int tries = 0;; ++tries) {
        if (hooks_.interrupted() || tries == kMostTries) return read;
        if (position_ > first)
            TAVREL_TRY_VOID(wind(true, position_ - want));
        else if (position_ < want - playTo)
            TAVREL_TRY_VOID(wind(false, want - position_));
        else
            break;
        seen = known_ && held_;
    }
    if (!seen) return read;
    read.found = true;

    const int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0666);
    if (fd < 0) return Error{"cannot create " + path + ": " + std::strerror(errno)};
    Result<void> written;
    while (!hooks_.interrupted()) {
        auto frame = nextFrame(kSilence);
        if (!frame) {
            written = frame.error();
            break;
        }
        if (!*frame) break;  // the deck stopped: the end of the tape
        if ((*frame)->at > until) {
            held_ = std::move(*frame);  // the next stretch may begin with it
            break;
        }
        if ((*frame)->at < want) continue;
        const std::vector<std::uint8_t>& bytes = (*frame)->bytes;
        if (!writeWhole(fd, bytes)) {
            written = Error{"cannot write " + path + ": " + std::strerror(errno)};
            break;
        }
        ++read.frames;
        read.damaged += inspectDamage(bytes).any();
        hooks_.progress();
    }
    if (::close(fd) != 0 && written)
        written = Error{"cannot write " + path + ": " + std::strerror(errno)};
    if (!written) return written.error();
    return read;
}
