#pragma once
// The front ends TAVREL_FRONTEND chooses from, in one table: the environment check at start and
// --help are made from it, and main builds the one chosen.

#include <span>
#include <string_view>

namespace tavrel::startup {

struct FrontEndKind {
    std::string_view name;
    std::string_view meaning;  // what it shows, for --help
    std::string_view part;     // a front end a build may leave out, as a message names it
    bool built;                // false: this build left it out
};

std::span<const FrontEndKind> frontEndKinds();

}  // namespace tavrel::startup
