// tavrel-dv-av built without FireWire: a FireWire source or deck is refused with the reason, the
// other commands work as in a full build.

#include "capture_input.h"
#include "commands.h"

#include "args.h"

int runDeck(int argc, char** argv) {
    return failure("deck", "this tavrel-dv was built without FireWire cameras");
}

tavrel::Result<FirewireCapture> openFirewireCapture(std::optional<std::uint64_t>, tavrel::Clock&,
                                                    bool) {
    return tavrel::Error{"this tavrel-dv was built without FireWire cameras"};
}
