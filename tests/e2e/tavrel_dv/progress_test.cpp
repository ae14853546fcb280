// A person watching a terminal sees the work go on while a long run of bytes that are not DV
// (a blank stretch read as zeros) is skipped, not a line that stands still until the next frame.

#include "tool_support.h"

#include <chrono>
#include <csignal>
#include <fcntl.h>
#include <poll.h>
#include <spawn.h>

extern char** environ;

namespace {

using namespace tavrel_dv_test;

// What `command` writes to a terminal (script gives it one) until `wanted` appears or a minute
// passes; it is then ended with everything it started.
std::string terminalUntil(const std::string& command, const std::string& wanted) {
    int out[2];
    if (::pipe(out) != 0) return "no pipe";
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addopen(&actions, 0, "/dev/null", O_RDONLY, 0);
    posix_spawn_file_actions_adddup2(&actions, out[1], 1);
    posix_spawn_file_actions_adddup2(&actions, out[1], 2);
    posix_spawn_file_actions_addclose(&actions, out[0]);
    posix_spawnattr_t attributes;
    posix_spawnattr_init(&attributes);
    posix_spawnattr_setflags(&attributes, POSIX_SPAWN_SETPGROUP);
    const char* argv[] = {"script", "-qfec", command.c_str(), "/dev/null", nullptr};
    pid_t pid = 0;
    const int spawned = posix_spawnp(&pid, "script", &actions, &attributes,
                                     const_cast<char* const*>(argv), environ);
    posix_spawn_file_actions_destroy(&actions);
    posix_spawnattr_destroy(&attributes);
    ::close(out[1]);
    if (spawned != 0) {
        ::close(out[0]);
        return "cannot start script";
    }
    std::string text;
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::minutes(1);
    while (text.find(wanted) == std::string::npos && std::chrono::steady_clock::now() < deadline) {
        pollfd ready{out[0], POLLIN, 0};
        if (::poll(&ready, 1, 1000) <= 0) continue;
        char chunk[4096];
        const ssize_t n = ::read(out[0], chunk, sizeof chunk);
        if (n <= 0) break;
        text.append(chunk, static_cast<std::size_t>(n));
    }
    ::kill(-pid, SIGKILL);
    int status = 0;
    ::waitpid(pid, &status, 0);
    ::close(out[0]);
    return text;
}

struct ProgressCommand {
    const char* name;
    const char* command;  // after `cat /dev/zero |`; OUT is a folder of the test's
    const char* shown;
};

TEST_F(TavrelDv, ProgressGoesOnWhileBytesThatAreNotDvAreSkipped) {
    const ProgressCommand cases[] = {
        {"info", "info -", "MB read (skipping bytes that are not DV)"},
        {"to-avi", "to-avi - OUT/out.avi", "MB read (skipping bytes that are not DV)"},
        {"capture", "capture - OUT", " MB not DV"},
    };
    for (const ProgressCommand& c : cases) {
        SCOPED_TRACE(c.name);
        const fs::path out = dir_ / c.name;
        fs::create_directories(out);
        std::string command = tool(c.command);
        if (const auto at = command.find("OUT"); at != std::string::npos)
            command.replace(at, 3, out.string());
        const std::string shown = terminalUntil("cat /dev/zero | " + command, c.shown);
        EXPECT_NE(shown.find(c.shown), std::string::npos) << shown;
    }
}

}  // namespace
