#pragma once

// A tape deck's transport, as an archiving capture drives it: wind the tape, play it, see where
// it is and whether it still plays. The IEEE 1394 provider's AV/C deck is one; a camcorder in
// camera mode has none.

#include "media/dv/dv_frame.h"
#include "system/result.h"

#include <optional>
#include <string>

namespace tavrel::devices {

enum class TransportState {
    Unknown,  // the deck did not say
    Stopped,
    Playing,
    Paused,  // playback paused (still picture)
    Rewinding,
    FastForwarding,
    Recording,
    NoTape,
};

const char* transportStateName(TransportState state);

class TapeDeck {
  public:
    virtual ~TapeDeck() = default;
    virtual Result<void> play() = 0;
    virtual Result<void> pause() = 0;
    virtual Result<void> stop() = 0;
    virtual Result<void> rewind() = 0;
    virtual Result<void> fastForward() = 0;
    virtual Result<TransportState> state() = 0;
    // The tape's position as the deck reads it; nullopt when it does not say (blank tape).
    virtual std::optional<media::DvTimecode> timecode() = 0;
};

}  // namespace tavrel::devices
