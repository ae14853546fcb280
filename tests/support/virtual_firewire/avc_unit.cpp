// AV/C as a camcorder or a deck answers it: the unit's UNIT INFO, SUBUNIT INFO, PLUG INFO and
// POWER, and the tape subunit's OUTPUT SIGNAL MODE, TRANSPORT STATE, PLAY, WIND, TIME CODE and
// RELATIVE TIME COUNTER (AV/C Digital Interface Command Set, Tape Recorder/Player Subunit).

#include "bus.h"

namespace tavrel::testing::vfw::detail {
namespace {

// Command types, taken from the low four bits of the frame's first byte.
constexpr std::uint8_t kControl = 0x00;
constexpr std::uint8_t kStatus = 0x01;
constexpr std::uint8_t kSpecificInquiry = 0x02;
constexpr std::uint8_t kGeneralInquiry = 0x04;

// Response codes, written into the reply's first byte in place of the command type.
constexpr std::uint8_t kNotImplemented = 0x08;
constexpr std::uint8_t kAccepted = 0x09;
constexpr std::uint8_t kRejected = 0x0a;
constexpr std::uint8_t kImplementedStable = 0x0c;
constexpr std::uint8_t kInterim = 0x0f;

// Subunit address bytes; 0xff addresses the unit itself.
constexpr std::uint8_t kUnit = 0xff;
constexpr std::uint8_t kTape = 0x20;    // tape recorder/player, id 0
constexpr std::uint8_t kCamera = 0x38;  // video camera, id 0
constexpr std::uint8_t kAudio = 0x08;   // audio, id 0

// Tape subunit opcodes, also reported as the transport mode in TRANSPORT STATE answers.
constexpr std::uint8_t kPlay = 0xc3;
constexpr std::uint8_t kWind = 0xc4;
constexpr std::uint8_t kRecord = 0xc2;

// Packs the last two decimal digits into one byte: 47 gives 0x47, and 123 gives 0x23 because the
// hundreds are dropped.
std::uint8_t bcd(std::int64_t value) {
    return static_cast<std::uint8_t>((value / 10 % 10) << 4 | value % 10);
}

// Copies the command and replaces its type byte with a response code; subunit, opcode and operands
// stay as they were sent.
std::vector<std::uint8_t> withCode(std::vector<std::uint8_t> frame, std::uint8_t code) {
    frame[0] = code;
    return frame;
}

// Every kind except DvDeck counts, converters and audio interfaces included.
bool isCamcorder(const Device& d) {
    return d.description.kind != DeviceKind::DvDeck;
}

// The deck's transport state as TRANSPORT STATE reports it: the mode's opcode and its operand.
std::pair<std::uint8_t, std::uint8_t> transportAnswer(const Device& d) {
    if (isCamcorder(d)) return {kRecord, 0x7d};  // camera mode: recording paused, standing by
    switch (d.transport) {
        case Transport::Playing:
            return {kPlay, 0x75};
        case Transport::Paused:
            return {kPlay, 0x7d};
        case Transport::FastForward:
            return {kWind, 0x75};
        case Transport::Rewinding:
            return {kWind, 0x65};
        case Transport::Stopped:
            break;
    }
    // Stopped is reported as WIND with operand 0x60, the same operand that a WIND control below
    // maps to Stop.
    return {kWind, 0x60};
}

// The signal the tape subunit puts out: SD 525-60 (00), SD 625-50 (80); an HDV camcorder the
// MPEG-2 transport stream modes (10, 90).
std::uint8_t signalMode(const Device& d) {
    // Example: a PAL HDV camcorder gives 0x80 | 0x10 = 0x90.
    const std::uint8_t fifty = d.description.pal ? 0x80 : 0x00;
    return static_cast<std::uint8_t>(fifty |
                                     (d.description.kind == DeviceKind::HdvCamcorder ? 0x10 : 0));
}

}  // namespace

void Bus::pressLocked(Device& d, Button button) {
    // Buttons have no effect in camera mode.
    if (isCamcorder(d)) return;
    const Transport before = d.transport;
    switch (button) {
        case Button::Play:
            // Play starts only while frames remain, and plays counts only moves into Playing, not
            // repeated presses.
            if (d.position < d.frameCount()) {
                if (d.transport != Transport::Playing) ++d.plays;
                d.transport = Transport::Playing;
                d.endOfTape = false;
            }
            break;
        case Button::Stop:
            d.transport = Transport::Stopped;
            break;
        case Button::Pause:
            // Pause switches between Playing and Paused and does nothing in any other state.
            if (d.transport == Transport::Playing)
                d.transport = Transport::Paused;
            else if (d.transport == Transport::Paused)
                d.transport = Transport::Playing;
            break;
        case Button::FastForward:
            if (d.position < d.frameCount()) d.transport = Transport::FastForward;
            break;
        case Button::Rewind:
            // Rewind needs a position above zero, and it also clears endOfTape.
            if (d.position > 0) {
                d.transport = Transport::Rewinding;
                d.endOfTape = false;
            }
            break;
    }
    // A new motion starts a new frame on the bus.
    if (d.transport != before) d.packetInFrame = 0;
}

AvcReply Bus::answerAvc(Device& d, const std::vector<std::uint8_t>& command) {
    AvcReply reply;
    // Fewer than four bytes cannot hold type, subunit, opcode and an operand. The empty reply
    // stands for no answer, and no counter is raised.
    if (command.size() < 4) return reply;  // no valid frame: no answer
    const std::uint8_t ctype = command[0] & 0x0f;
    const std::uint8_t subunit = command[1];
    const std::uint8_t opcode = command[2];
    // The counter is raised before the answer mode is checked, so Silent and Rejected devices
    // still record every command.
    ++d.counters.avcCommands[opcode];

    // The fault modes answer every command the same way, before any opcode is looked at.
    switch (d.answers) {
        case AvcAnswers::Silent:
            return reply;
        case AvcAnswers::Rejected:
            reply.final = withCode(command, kRejected);
            return reply;
        case AvcAnswers::NotImplemented:
            reply.final = withCode(command, kNotImplemented);
            return reply;
        case AvcAnswers::Normal:
        case AvcAnswers::InterimFirst:
            break;
    }

    // NOT IMPLEMENTED with the command echoed is kept for unknown opcodes and for known ones sent
    // with a type they do not handle.
    std::vector<std::uint8_t> answer = withCode(command, kNotImplemented);
    // Keeps the type, subunit and opcode bytes, sets the first to IMPLEMENTED/STABLE and replaces
    // the operands.
    auto stable = [&](std::vector<std::uint8_t> operands) {
        answer.resize(3);
        answer[0] = kImplementedStable;
        answer.insert(answer.end(), operands.begin(), operands.end());
    };
    const bool inquiry = ctype == kSpecificInquiry || ctype == kGeneralInquiry;
    bool known = false;

    if (subunit == kUnit) {
        const std::uint32_t vendor = d.description.vendorId;
        switch (opcode) {
            case 0x30:  // UNIT INFO
                known = true;
                // The operands are 0x07, the unit's subunit type, then the 24-bit vendor id with
                // its high byte first: vendor 0x0012AB gives 0x00, 0x12, 0xAB.
                if (ctype == kStatus)
                    stable({0x07, d.description.kind == DeviceKind::AudioInterface ? kAudio : kTape,
                            static_cast<std::uint8_t>(vendor >> 16),
                            static_cast<std::uint8_t>(vendor >> 8),
                            static_cast<std::uint8_t>(vendor)});
                break;
            case 0x31: {  // SUBUNIT INFO, page 0 lists the subunits
                known = true;
                if (ctype != kStatus) break;
                // The page is held in bits 4–6 of the first operand, which is echoed back as it
                // was sent.
                const int page = (command[3] >> 4) & 7;
                // 0xff marks an empty slot. Pages other than 0, and a converter's page 0, list no
                // subunits.
                std::vector<std::uint8_t> operands{command[3], 0xff, 0xff, 0xff, 0xff};
                if (page == 0 && d.description.kind == DeviceKind::AudioInterface) {
                    operands[1] = kAudio;
                } else if (page == 0 && d.description.kind != DeviceKind::DvConverter) {
                    operands[1] = kTape;
                    // A camcorder in VCR mode lists only its tape subunit.
                    if (isCamcorder(d) && !d.vcrMode) operands[2] = kCamera;
                }
                stable(operands);
                break;
            }
            case 0x02:  // PLUG INFO: one isochronous input plug and one output plug
                known = true;
                // Only first operand 0 gets the plug counts; any other value keeps NOT
                // IMPLEMENTED.
                if (ctype == kStatus && command[3] == 0x00) stable({0x00, 0x01, 0x01, 0x00, 0x00});
                break;
            case 0xb2:  // POWER
                known = true;
                // A status command gets 0x70. A control command is accepted without changing any
                // device state.
                if (ctype == kStatus) stable({0x70});
                if (ctype == kControl) answer = withCode(command, kAccepted);
                break;
            default:
                break;
        }
    } else if (subunit == kTape && d.description.kind != DeviceKind::DvConverter &&
               d.description.kind != DeviceKind::AudioInterface) {
        // Converters and audio interfaces skip this block, so known stays false and every tape
        // command they get is answered NOT IMPLEMENTED, inquiries included.
        switch (opcode) {
            case 0x78:  // OUTPUT SIGNAL MODE
                known = true;
                if (ctype == kStatus) stable({signalMode(d)});
                break;
            case 0xd0: {  // TRANSPORT STATE
                known = true;
                if (ctype != kStatus) break;
                const auto [mode, state] = transportAnswer(d);
                // The reply keeps the type and subunit, puts the mode opcode where the opcode was
                // and the state as the operand; a paused deck answers 0xc3, 0x7d.
                answer.resize(4);
                answer[0] = kImplementedStable;
                answer[2] = mode;
                answer[3] = state;
                break;
            }
            case kPlay:
            case kWind: {
                known = true;
                if (ctype != kControl) break;
                if (isCamcorder(d)) {
                    answer = withCode(command, kRejected);  // no tape transport in camera mode
                    break;
                }
                // For PLAY: 0x75 and 0x31–0x38 play, 0x7d pauses, 0x39–0x3f fast forward,
                // 0x41–0x4f, 0x65 and 0x6d rewind, and 0x30 or 0x40 step one frame; anything else
                // is rejected.
                const std::uint8_t operand = command[3];
                bool accepted = true;
                if (opcode == kWind) {
                    if (operand == 0x60)
                        pressLocked(d, Button::Stop);
                    else if (operand == 0x65 || operand == 0x45)
                        pressLocked(d, Button::Rewind);
                    else if (operand == 0x75)
                        pressLocked(d, Button::FastForward);
                    else
                        accepted = false;
                } else if (operand == 0x75 || (operand >= 0x31 && operand <= 0x38)) {
                    pressLocked(d, Button::Play);
                } else if (operand == 0x7d) {
                    // On a deck that is not playing, the pause operand is still accepted but does
                    // not resume play, unlike the Pause button.
                    if (d.transport == Transport::Playing) pressLocked(d, Button::Pause);
                } else if (operand >= 0x39 && operand <= 0x3f) {
                    pressLocked(d, Button::FastForward);
                } else if ((operand >= 0x41 && operand <= 0x4f) || operand == 0x65 ||
                           operand == 0x6d) {
                    pressLocked(d, Button::Rewind);
                } else if (operand == 0x30 || operand == 0x40) {
                    // 0x30 steps forward and 0x40 steps back, clamped to the range from 0 to
                    // frameCount-1. Stepping back at frame 0 stays at 0, and the deck is left
                    // paused with a new frame started.
                    const std::int64_t step = operand == 0x30 ? 1 : -1;
                    d.position = std::clamp<std::int64_t>(
                        d.position + step, 0, std::max<std::int64_t>(0, d.frameCount() - 1));
                    d.transport = Transport::Paused;
                    d.packetInFrame = 0;
                } else {
                    accepted = false;
                }
                // The command is accepted even when pressLocked changed nothing, such as PLAY at
                // the end of the tape.
                answer = withCode(command, accepted ? kAccepted : kRejected);
                break;
            }
            case kRecord:
                known = true;
                if (ctype == kControl) answer = withCode(command, kRejected);  // tab set: no
                break;
            case 0x51:    // TIME CODE
            case 0x57: {  // RELATIVE TIME COUNTER
                known = true;
                // Only subfunction 0x71 gets an answer; any other keeps NOT IMPLEMENTED.
                if (ctype != kStatus || command[3] != 0x71) break;
                std::vector<std::uint8_t> operands{0x71, 0xff, 0xff, 0xff, 0xff};
                // A camcorder reports all 0xff, that is, no time.
                if (!isCamcorder(d)) {
                    // Frames become frames, seconds, minutes and hours in BCD. NTSC at position
                    // 1834: 1834/30 = 61 s remainder 4, giving 0x04, 0x01, 0x01, 0x00.
                    const std::int64_t fps = d.description.pal ? 25 : 30;
                    const std::int64_t seconds = d.position / fps;
                    operands = {0x71, bcd(d.position % fps), bcd(seconds % 60),
                                bcd(seconds / 60 % 60), bcd(seconds / 3600)};
                }
                stable(operands);
                break;
            }
            case 0xda:  // MEDIUM INFO: a small DV cassette
                known = true;
                // A camcorder keeps NOT IMPLEMENTED here.
                if (ctype == kStatus && !isCamcorder(d)) stable({0x32, 0x30});
                break;
            default:
                break;
        }
    }

    // An inquiry asks only whether the opcode is supported, so the echoed command with
    // IMPLEMENTED/STABLE or NOT IMPLEMENTED replaces any answer built above. Every answer is then
    // padded with zeros to a multiple of four bytes.
    if (inquiry) answer = withCode(command, known ? kImplementedStable : kNotImplemented);
    while (answer.size() % 4) answer.push_back(0);
    reply.final = std::move(answer);
    // InterimFirst sends INTERIM at once and the ACCEPTED final after interimDelay. Only accepted
    // controls get this; rejected ones are answered at once.
    if (d.answers == AvcAnswers::InterimFirst && ctype == kControl && reply.final[0] == kAccepted) {
        reply.interim = withCode(command, kInterim);
        while (reply.interim.size() % 4) reply.interim.push_back(0);
        reply.finalDelay = d.interimDelay;
    }
    return reply;
}

}  // namespace tavrel::testing::vfw::detail
