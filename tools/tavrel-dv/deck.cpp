// tavrel-dv deck: the transport of a DV deck on the FireWire bus, one command at a time.

#include "args.h"
#include "commands.h"
#include "devices/firewire/avc_deck.h"

#include <cinttypes>
#include <cstdio>
#include <chrono>
#include <cstring>
#include <thread>

using namespace tavrel;
using namespace tavrel::devices;

namespace {

// The only option beyond --help: with no --device, AvcDeck::open gets an empty optional GUID.
const OptionDef kDeckOptions[] = {
    {"device", 'D', "GUID", "the device with this GUID (16 hex digits; default: the first)"},
};

const CommandHelp kDeckHelp{
    "deck", "COMMAND",
    "Drives the tape of a DV deck or camcorder in VCR mode over AV/C. COMMAND: play,\n"
    "pause, stop, rewind, ff (fast forward), or status (the transport's state and the\n"
    "time code).",
    nullptr, kDeckOptions};

}  // namespace

int runDeck(int argc, char** argv) {
    auto args = Args::parse(kDeckHelp, argc, argv);
    if (!args) return usageError(kDeckHelp, args.error().message);
    if (args->has("help")) return printHelp(kDeckHelp), kExitOk;
    if (args->operands().size() != 1)
        return usageError(kDeckHelp,
                          args->operands().empty() ? "needs COMMAND" : "too many operands");
    // Exactly one operand is allowed, so operands()[0] exists here.
    const std::string command = args->operands()[0];
    using Action = Result<void> (TapeDeck::*)();
    struct Known {
        const char* name;
        Action action;
    };
    // Each command name maps to a TapeDeck member function pointer. "status" has no action; it is
    // handled after the deck is open, at the end of this function.
    static const Known known[] = {
        {"play", &TapeDeck::play},     {"pause", &TapeDeck::pause},    {"stop", &TapeDeck::stop},
        {"rewind", &TapeDeck::rewind}, {"ff", &TapeDeck::fastForward}, {"status", nullptr},
    };
    const Known* chosen = nullptr;
    // A linear scan of six distinct names; no match leaves chosen null.
    for (const Known& k : known)
        if (command == k.name) chosen = &k;
    if (!chosen) return usageError(kDeckHelp, "unknown deck command \"" + command + "\"");
    std::optional<std::uint64_t> guid;
    if (auto v = args->value("device")) {
        std::uint64_t id = 0;
        int used = 0;
        // The length check and %n work together. For example, "0123456789abcdeg" converts, but
        // sscanf stops after 15 characters, so used is 15 and the value is rejected.
        if (v->size() != 16 || std::sscanf(v->c_str(), "%" SCNx64 "%n", &id, &used) != 1 ||
            used != 16)
            return usageError(kDeckHelp, "--device: \"" + *v + "\" is not 16 hex digits");
        guid = id;
    }
    // A deck just switched on has its node given to the user's group a moment after it appears:
    // it is looked for again for a second and a half before the command gives up.
    auto deck = firewire::AvcDeck::open(firewire::makeSystemIeee1394(), guid);
    // The first open above plus one retry every 100 ms until 1.5 s have passed. Each retry builds
    // a fresh IEEE 1394 handle.
    const auto giveUp = std::chrono::steady_clock::now() + std::chrono::milliseconds(1500);
    while (!deck && std::chrono::steady_clock::now() < giveUp) {
        std::this_thread::sleep_for(std::chrono::milliseconds(100));
        deck = firewire::AvcDeck::open(firewire::makeSystemIeee1394(), guid);
    }
    if (!deck) return failure("deck", deck.error().message);
    if (chosen->action) {
        // deck is a Result holding a pointer, so **deck is the AvcDeck that the member pointer is
        // called on.
        if (auto done = ((**deck).*(chosen->action))(); !done)
            return failure("deck", done.error().message);
        return kExitOk;
    }
    // Status: the GUID is printed as 16 zero-padded hex digits, the same form --device takes.
    std::printf("device %016" PRIx64 " (%s)\n", (*deck)->guid(), deviceTypeName((*deck)->type()));
    // With no transport there is nothing to query, and the command succeeds.
    if (!(*deck)->hasTransport()) {
        std::printf("transport: none (camera mode)\n");
        return kExitOk;
    }
    auto state = (*deck)->state();
    if (!state) return failure("deck", state.error().message);
    std::printf("transport: %s\n", transportStateName(*state));
    // Having no time code is not an error; it prints as "none".
    const auto tc = (*deck)->timecode();
    std::printf("time code: %s\n", tc ? media::formatTimecode(*tc).c_str() : "none");
    return kExitOk;
}
