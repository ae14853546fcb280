#include "devices/firewire/node_events.h"

#include <algorithm>
#include <cctype>
#include <sys/inotify.h>
#include <unistd.h>

#ifdef TAVREL_HAVE_LIBUDEV
#include <libudev.h>
#endif

namespace tavrel::devices::firewire {

bool isDeviceNodeName(const std::string& name) {
    return name.size() >= 3 && name.compare(0, 2, "fw") == 0 &&
           std::all_of(name.begin() + 2, name.end(),
                       [](unsigned char c) { return std::isdigit(c); });
}

namespace {

#ifdef TAVREL_HAVE_LIBUDEV
// udev's events for the firewire subsystem: sent once udev has made, removed or set the
// permissions of the node, so a look at the nodes then finds them as they will stay.
class UdevEvents final : public NodeEvents {
  public:
    static std::unique_ptr<NodeEvents> open() {
        udev* context = udev_new();
        if (!context) return nullptr;
        auto events = std::unique_ptr<UdevEvents>(new UdevEvents(context));
        // With no udev running no event ever comes (a container, say): the /dev watch then.
        if (!udevRunning(context)) return nullptr;
        events->monitor_ = udev_monitor_new_from_netlink(context, "udev");
        if (!events->monitor_ ||
            udev_monitor_filter_add_match_subsystem_devtype(events->monitor_, "firewire", nullptr) <
                0 ||
            udev_monitor_enable_receiving(events->monitor_) < 0 ||
            udev_monitor_get_fd(events->monitor_) < 0)
            return nullptr;
        return events;
    }
    ~UdevEvents() override {
        if (monitor_) udev_monitor_unref(monitor_);
        udev_unref(context_);
    }

    int fd() const override { return udev_monitor_get_fd(monitor_); }

    // The monitor's socket does not block: receiving stops when nothing is left.
    bool take() override {
        bool any = false;
        while (udev_device* device = udev_monitor_receive_device(monitor_)) {
            any = true;
            udev_device_unref(device);
        }
        return any;
    }

  private:
    explicit UdevEvents(udev* context) : context_(context) {}

    static bool udevRunning(udev* context) {
        udev_queue* queue = udev_queue_new(context);
        if (!queue) return false;
        const bool active = udev_queue_get_udev_is_active(queue) == 1;
        udev_queue_unref(queue);
        return active;
    }

    udev* context_;
    udev_monitor* monitor_ = nullptr;
};
#endif

// inotify on /dev: udev (or whatever manages /dev) makes and removes the nodes and sets their
// permissions there.
class DevWatch final : public NodeEvents {
  public:
    static std::unique_ptr<NodeEvents> open() {
        const int fd = ::inotify_init1(IN_NONBLOCK | IN_CLOEXEC);
        if (fd < 0) return nullptr;
        auto watch = std::unique_ptr<DevWatch>(new DevWatch(fd));
        if (::inotify_add_watch(fd, "/dev", IN_CREATE | IN_DELETE | IN_ATTRIB) < 0) return nullptr;
        return watch;
    }
    ~DevWatch() override { ::close(fd_); }

    int fd() const override { return fd_; }

    bool take() override {
        bool any = false;
        alignas(inotify_event) char buffer[4096];
        for (;;) {
            const ssize_t got = ::read(fd_, buffer, sizeof buffer);
            if (got <= 0) break;
            for (ssize_t at = 0; at < got;) {
                const auto* event = reinterpret_cast<const inotify_event*>(buffer + at);
                if (event->len > 0 && isDeviceNodeName(event->name)) any = true;
                at += static_cast<ssize_t>(sizeof(inotify_event) + event->len);
            }
        }
        return any;
    }

  private:
    explicit DevWatch(int fd) : fd_(fd) {}
    int fd_;
};

}  // namespace

std::unique_ptr<NodeEvents> openNodeEvents() {
#ifdef TAVREL_HAVE_LIBUDEV
    if (auto events = UdevEvents::open()) return events;
#endif
    return DevWatch::open();
}

}  // namespace tavrel::devices::firewire
