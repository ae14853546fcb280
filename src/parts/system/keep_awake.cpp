/*
 * Takes a logind "block" inhibitor on sleep:idle in hold() and closes it in release(); only the
 * first failure to take it reaches the report callback.
 */
#include "system/keep_awake.h"

#include <utility>

namespace tavrel {

KeepAwake::KeepAwake(std::function<void(const std::string&)> report) : report_(std::move(report)) {}

logind::Inhibition KeepAwake::inhibition() {
    return {"sleep:idle", "Tavrel", "DV capture and recording", "block"};
}

void KeepAwake::hold() {
    if (lock_.held()) return;
    auto taken = logind::inhibit(inhibition());
    if (taken) {
        // lock_ is empty here because of the check above, so the move assignment has nothing to
        // close first.
        lock_ = std::move(taken).value();
        return;
    }
    if (reported_) return;
    reported_ = true;
    if (report_)
        report_("keep awake: " + taken.error().message +
                "; the system may go to sleep during a recording");
}

void KeepAwake::release() {
    lock_.release();
}

}  // namespace tavrel
