#pragma once
// systemd-logind's manager on the system bus (DBUS_SYSTEM_BUS_ADDRESS, or the standard socket).
// Every call opens a connection of its own, so that nothing outlives the call but an inhibitor
// lock, and blocks its caller for at most five seconds in all, however the bus behaves.

#include <string>

#include "system/result.h"

namespace tavrel::logind {

// logind keeps an inhibitor for as long as the descriptor it handed out stays open.
class InhibitorLock {
  public:
    InhibitorLock() = default;
    explicit InhibitorLock(int fd) : fd_(fd) {}
    InhibitorLock(InhibitorLock&& other) noexcept;
    InhibitorLock& operator=(InhibitorLock&& other) noexcept;
    InhibitorLock(const InhibitorLock&) = delete;
    InhibitorLock& operator=(const InhibitorLock&) = delete;
    ~InhibitorLock();

    bool held() const { return fd_ >= 0; }
    void release();

  private:
    int fd_ = -1;
};

// The arguments of Inhibit, in its order: what ("sleep:idle"), who, why, mode ("block").
struct Inhibition {
    std::string what;
    std::string who;
    std::string why;
    std::string mode;
};

Result<InhibitorLock> inhibit(const Inhibition& inhibition);

// Suspend and PowerOff with interactive false: a request that needs a password is refused
// rather than left waiting for someone at the screen.
Result<void> suspend();
Result<void> powerOff();

}  // namespace tavrel::logind
