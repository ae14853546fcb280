#pragma once
// A D-Bus daemon of the test's own, with python-dbusmock's logind (standing in for the system
// bus) or the desktop's screen saver (for the session bus) on it. Nothing here can reach the
// machine's real logind or desktop.

#include <chrono>
#include <string>
#include <vector>

#include <sys/types.h>

namespace tavrel::testing {

// A message bus that lives as long as the object: dbus-daemon with the session configuration.
class PrivateBus {
  public:
    PrivateBus();
    ~PrivateBus();
    PrivateBus(const PrivateBus&) = delete;
    PrivateBus& operator=(const PrivateBus&) = delete;

    const std::string& address() const { return address_; }

  private:
    pid_t pid_ = -1;
    std::string address_;
};

// Sets an environment variable for the object's life and puts back what was there.
class ScopedVariable {
  public:
    ScopedVariable(std::string name, const std::string& value);
    ~ScopedVariable();
    ScopedVariable(const ScopedVariable&) = delete;
    ScopedVariable& operator=(const ScopedVariable&) = delete;

  private:
    std::string name_;
    bool had_ = false;
    std::string previous_;
};

// dbusmock's logind template on `bus`; the constructor returns once the mock answers there.
class MockLogind {
  public:
    explicit MockLogind(const PrivateBus& bus);
    ~MockLogind();
    MockLogind(const MockLogind&) = delete;
    MockLogind& operator=(const MockLogind&) = delete;

    struct Inhibitor {
        std::string what;
        std::string who;
        std::string why;
        std::string mode;
        bool operator==(const Inhibitor&) const = default;
    };
    // The inhibitors logind holds now (ListInhibitors).
    std::vector<Inhibitor> inhibitors();
    // Asks ListInhibitors until it lists `count`, for up to `timeout` in real time: the mock
    // drops an inhibitor only when its main loop sees the descriptor closed.
    bool waitForInhibitors(std::size_t count,
                           std::chrono::milliseconds timeout = std::chrono::seconds(10));

    // Every call the mock has logged, oldest first, as the method and its arguments:
    // "Suspend [<false>]". The mock logs the tests' own ListInhibitors too.
    std::vector<std::string> calls();
    void clearCalls();

  private:
    std::string address_;
    pid_t pid_ = -1;
};

// dbusmock as the desktop's org.freedesktop.ScreenSaver on `bus`, taken as the session bus:
// Inhibit answers with the cookie 7.
class MockScreenSaver {
  public:
    explicit MockScreenSaver(const PrivateBus& bus);
    ~MockScreenSaver();
    MockScreenSaver(const MockScreenSaver&) = delete;
    MockScreenSaver& operator=(const MockScreenSaver&) = delete;

    // As MockLogind::calls: "Inhibit [<'Tavrel'>, <'why'>]".
    std::vector<std::string> calls();
    // Asks for the call log until it holds `count` calls, for up to `timeout` in real time: the
    // GTK window does not wait for the screen saver's answers.
    bool waitForCalls(std::size_t count,
                      std::chrono::milliseconds timeout = std::chrono::seconds(10));

  private:
    std::string address_;
    pid_t pid_ = -1;
};

}  // namespace tavrel::testing
