#pragma once
// Keeps the machine from sleeping, whether asked to or idle, while the program wants it awake:
// a systemd-logind "block" inhibitor on "sleep:idle", held from hold() to release().

#include <functional>
#include <string>

#include "system/logind.h"

namespace tavrel {

class KeepAwake {
  public:
    // `report` runs on the thread that called hold(), at most once in the object's life: the
    // first time the inhibitor cannot be had, with the reason. Later failures stay quiet, since
    // the person already knows and nothing new can be done about it.
    explicit KeepAwake(std::function<void(const std::string&)> report);

    // Takes the inhibitor unless it is held already; a failure leaves the program running.
    void hold();
    void release();
    bool held() const { return lock_.held(); }

    // What logind is told; the inhibitor lists of systemd-inhibit and the desktop show it.
    static logind::Inhibition inhibition();

  private:
    std::function<void(const std::string&)> report_;
    logind::InhibitorLock lock_;
    bool reported_ = false;
};

}  // namespace tavrel
