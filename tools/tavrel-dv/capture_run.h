#pragma once

// An archiving capture from start to end: wind the tape back, play it, hand every frame to the
// session, and know when the tape is over: the deck stopped at its end, the signal ended, or
// the tape has been blank for a while. Then stop the deck. Frames come from a FrameInput: a
// pipe or file, or a FireWire device.

#include "capture_session.h"
#include "devices/tape_deck.h"

#include <functional>

class FrameInput {
  public:
    virtual ~FrameInput() = default;
    enum class Got { Frame, Nothing, End };
    // Waits a little for the next frame: Nothing when none came meanwhile (a live source), End
    // when no more will. `frame` stays valid until the next call; `lostBefore` counts the frames
    // known to be missing just before it.
    virtual tavrel::Result<Got> next(std::span<const std::uint8_t>& frame,
                                     std::int64_t& lostBefore) = 0;
    // Frames the source may have missed just before the last one without knowing it: a live
    // source whose reception fell silent for a moment (a bus reset) counts that moment's frames.
    virtual std::int64_t unheardBefore() const { return 0; }
    // Frames lost to a slow receiver or damaged bytes, so far.
    virtual std::int64_t dropped() const = 0;
    // Why End came: "end of input", "the signal ended"...
    virtual std::string endReason() const = 0;
    // Drops what came while the deck was winding: search pictures, not the tape's recordings.
    virtual void discard() {}
    // After End: damage at the end of the stream to warn about (a last frame cut short).
    virtual std::string damageNote() const { return {}; }
    // Bytes that are no DV skipped since the last frame, while such a run goes on.
    virtual std::uint64_t skipping() const { return 0; }
};

struct RunOptions {
    bool rewind = false;       // to the tape's start first
    bool untilEnd = false;     // the end of the tape ends the capture
    double maxSeconds = 0;     // the capture's length (camera mode); 0: no limit
    double blankSeconds = 10;  // this much blank tape is its end (with untilEnd)
    int statePollFrames = 15;  // how often the deck is asked while frames come
};

// What the loop needs from around it: whether Ctrl+C came, a short wait between asking the
// deck while it winds, and where to draw progress.
struct RunHooks {
    std::function<bool()> interrupted = [] { return false; };
    std::function<void()> pause = [] {};
    std::function<void(const std::string&)> say = [](const std::string&) {};
    std::function<void()> progress = [] {};
    // Seconds since the capture started, by the wall clock: --duration when no frame comes.
    std::function<double()> elapsed = [] { return 0.0; };
};

struct RunResult {
    std::string why;  // why it ended
    bool interrupted = false;
    std::string error;  // a file or the deck failed
};

// `deck` may be null: a pipe, a file, a camcorder in camera mode.
RunResult runCapture(FrameInput& input, CaptureSession& session, tavrel::devices::TapeDeck* deck,
                     const RunOptions& options, const RunHooks& hooks);
