/*
 * The front-end table: headless is always built, the GTK window only when build::kGtk is true.
 */
#include "startup/front_ends.h"

#include "tavrel_build.h"

namespace tavrel::startup {
namespace {

constexpr FrontEndKind kKinds[] = {
    {"gtk", "a window", "the GTK window", build::kGtk},
    {"headless", "lines of text, commands on standard input", "", true},
};

}  // namespace

std::span<const FrontEndKind> frontEndKinds() {
    return kKinds;
}

}  // namespace tavrel::startup
