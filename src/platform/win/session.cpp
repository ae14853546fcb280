/*
 * Keeps the session-end handlers in the process state. endSession runs them in the order they were
 * added, then ends the desktop queue.
 */
#include "win/session.h"

#include "win/desktop.h"
#include "win/process.h"

namespace tavrel::win {

void addSessionEndHandler(std::function<void()> handler) {
    process().sessionEndHandlers.push_back(std::move(handler));
}

void endSession() {
    for (const auto& handler : process().sessionEndHandlers) handler();
    Desktop::current().queue().endSession();
}

}  // namespace tavrel::win
