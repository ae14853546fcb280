#include "win/session.h"

#include <vector>

#include "win/desktop.h"

namespace tavrel::win {
namespace {

std::vector<std::function<void()>>& handlers() {
    static std::vector<std::function<void()>> registered;
    return registered;
}

}  // namespace

void addSessionEndHandler(std::function<void()> handler) {
    handlers().push_back(std::move(handler));
}

void endSession() {
    for (const auto& handler : handlers()) handler();
    Desktop::current().endSession();
}

}  // namespace tavrel::win
