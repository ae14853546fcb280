#pragma once

// Going back on a tape to read a stretch of it again, with nothing but the transport every deck
// has (play, stop, rewind, fast forward) and the time code and recording date the stream
// carries: AV/C has no seek most decks honour, and the time code a deck reports while winding
// is a counter of its own on many. The tape is wound for as long as the distance needs at the
// speed the deck was last seen winding, played, and looked at again, until it plays just
// before the stretch; then the stretch is read into a file of its own.

#include "capture_run.h"
#include "report.h"

#include <string>
#include <vector>

class TapeSeeker {
  public:
    // `frames`: the rows (time code, date) of the file whose frame numbers name places on the
    // tape. The deck is taken to stand at `position` of them (where the last pass ended).
    TapeSeeker(FrameInput& input, tavrel::devices::TapeDeck& deck, const RunHooks& hooks,
               tavrel::media::DvSystem system);
    // Where the tape stands, as a frame of the file: the last frame read, reckoned on.
    std::int64_t position() const { return position_; }
    // Stops the deck where it is.
    void stop();
    void setFrames(const std::vector<Report::Row>& frames, std::int64_t position);

    struct Read {
        std::int64_t frames = 0;   // frames written
        std::int64_t damaged = 0;  // of them, with damage of their own
        bool found = false;        // the deck was brought to the stretch
    };
    // Frames [first, last] of the file, with a second before and after, read again into `path`
    // (raw DV). The deck is left playing after them. Stops early on Ctrl+C.
    tavrel::Result<Read> readStretch(std::int64_t first, std::int64_t last,
                                     const std::string& path);

  private:
    struct Seen {
        std::vector<std::uint8_t> bytes;
        std::int64_t at = -1;  // the frame of the file it is, or -1 unknown
    };
    // The next frame the deck sends, where it is on the tape reckoned from the last known place.
    tavrel::Result<std::optional<Seen>> nextFrame(double waitSeconds);
    // Plays (when not playing) and reads until a frame is placed; false when none came.
    tavrel::Result<bool> look();
    tavrel::Result<void> wind(bool back, std::int64_t frames);
    std::optional<std::int64_t> place(const tavrel::media::DvFrameInfo& info) const;

    FrameInput& input_;
    tavrel::devices::TapeDeck& deck_;
    const RunHooks& hooks_;
    tavrel::media::DvSystem system_;
    double fps_;
    const std::vector<Report::Row>* frames_ = nullptr;
    std::vector<std::pair<std::int64_t, std::int64_t>> byTimecode_;  // (time code, frame), sorted
    std::int64_t position_ = 0;  // the file's frame the tape stands at, as last reckoned
    bool playing_ = false;
    bool known_ = false;        // whether position_ comes from a frame placed since the last wind
    double windRate_;           // frames a second the deck winds, as last measured
    std::optional<Seen> held_;  // the frame look() placed, still to be read
};
