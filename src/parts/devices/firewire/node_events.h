#pragma once

// Word of the /dev/fw* nodes coming, going or changing hands, as the system gives it: udev's
// own events where libudev and a running udev are there, else an inotify watch on /dev, else
// none (the provider then looks at the ports on a timer alone).

#include <memory>
#include <string>

namespace tavrel::devices::firewire {

// Whether a name in /dev is one of firewire-core's nodes ("fw0", "fw12").
bool isDeviceNodeName(const std::string& name);

class NodeEvents {
  public:
    virtual ~NodeEvents() = default;
    // Readable when an event waits.
    virtual int fd() const = 0;
    // Reads what waits without blocking; whether any of it was about a FireWire node.
    virtual bool take() = 0;
};

// The best the system offers; null when it offers nothing.
std::unique_ptr<NodeEvents> openNodeEvents();

}  // namespace tavrel::devices::firewire
