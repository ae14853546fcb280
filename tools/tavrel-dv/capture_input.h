#pragma once

// Where a capture's frames come from: raw DV from a pipe, a file or standard input, read as a
// deck's cable delivers it (damaged bytes skipped and counted); or, in tavrel-dv-av, a DV
// device on the FireWire bus with its deck.

#include "capture_run.h"
#include "devices/camera_provider.h"

#include <memory>
#include <optional>
#include <string>

// "-" is standard input. Reads block until data comes; a signal (Ctrl+C) interrupts them.
tavrel::Result<std::unique_ptr<FrameInput>> openPipeInput(const std::string& path);

#ifdef TAVREL_DV_WITH_AV
struct FirewireCapture {
    std::unique_ptr<FrameInput> input;
    std::unique_ptr<tavrel::devices::TapeDeck> deck;  // null for a camcorder in camera mode
    std::string device;                               // "VCR fw:0800460102030405"
};
// `windsBack`: the capture winds the tape back to read it again (--passes): the stream then
// waits through the silence of a winding deck, and only the deck says the tape has ended.
tavrel::Result<FirewireCapture> openFirewireCapture(std::optional<std::uint64_t> guid,
                                                    tavrel::Clock& clock, bool windsBack = false);
#endif
