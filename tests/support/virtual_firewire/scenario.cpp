// A bus described by a file (TAVREL_VFW_SCENARIO) and driven at run time through a FIFO
// (TAVREL_VFW_CONTROL), for programs started with the library preloaded. The syntax is in
// README.md beside this file.

#include "bus.h"
#include "../file_contents.h"

#include "real_libc.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <map>
#include <mutex>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

namespace tavrel::testing::vfw::detail {
namespace {

// A device the scenario named, with the id the bus gave it; the id is -1 while the device is not
// plugged in.
struct Declared {
    DeviceDescription description;
    DeviceId id = -1;
};

// Guards declared() and each id; plug() holds it across bus().add, so a lookup of that name waits
// for the id.
std::mutex scenarioMutex;
// Made on first use and never freed, so the load-time constructor, the detached control thread and
// timeline tasks can all reach it.
std::map<std::string, Declared>& declared() {
    static auto* devices = new std::map<std::string, Declared>;
    return *devices;
}

// Splits on spaces and tabs; double quotes join words and are dropped, and an unquoted # ends the
// line: device cam dv-deck model="A B" # x gives device, cam, dv-deck and model=A B. A bare pair
// of quotes makes an empty word.
std::vector<std::string> tokens(const std::string& line) {
    std::vector<std::string> out;
    std::string current;
    bool quoted = false, any = false;
    for (char c : line) {
        if (c == '"') {
            quoted = !quoted;
            any = true;
        } else if (!quoted && (c == ' ' || c == '\t')) {
            if (any) out.push_back(current);
            current.clear();
            any = false;
        } else if (!quoted && c == '#') {
            break;
        } else {
            current += c;
            any = true;
        }
    }
    if (any) out.push_back(current);
    return out;
}

// In one read: a tape of a few seconds is tens of megabytes, which a byte at a time takes
// seconds to read in a sanitized build, in every process that loads the bus.
std::vector<std::uint8_t> readFile(const std::string& path) {
    auto bytes = testsupport::readBytesIfThere(path);
    if (!bytes) throw std::runtime_error("cannot read " + path);
    return std::move(*bytes);
}

// Throws both for an undeclared name and for a declared device off the bus (id -1), so a command
// on an unplugged device is reported, not sent.
DeviceId idOf(const std::string& name) {
    std::lock_guard lock(scenarioMutex);
    auto found = declared().find(name);
    if (found == declared().end() || found->second.id < 0)
        throw std::runtime_error("no device " + name + " on the bus");
    return found->second.id;
}

bool onOff(const std::string& word) {
    if (word == "on") return true;
    if (word == "off") return false;
    throw std::runtime_error("on or off, not " + word);
}

void plug(const std::string& name) {
    // Held while the device joins, so that a command naming it waits for its id.
    std::lock_guard lock(scenarioMutex);
    auto found = declared().find(name);
    if (found == declared().end()) throw std::runtime_error("no device " + name);
    if (found->second.id >= 0) return;
    found->second.id = bus().add(found->second.description);
}

// Parses device NAME KIND [options] into a fresh description, stores it under NAME (replacing any
// earlier entry with that name), then plugs it unless the unplugged option was given.
void declare(const std::vector<std::string>& t) {
    if (t.size() < 3) throw std::runtime_error("device NAME KIND [options]");
    Declared d;
    if (t[2] == "dv-camcorder")
        d.description.kind = DeviceKind::DvCamcorder;
    else if (t[2] == "dv-deck")
        d.description.kind = DeviceKind::DvDeck;
    else if (t[2] == "hdv-camcorder")
        d.description.kind = DeviceKind::HdvCamcorder;
    else if (t[2] == "dv-converter")
        d.description.kind = DeviceKind::DvConverter;
    else
        throw std::runtime_error("unknown kind " + t[2]);
    bool plugged = true;
    int frames = 0;
    // Options are KEY or KEY=VALUE, read left to right, so a later one wins (pal ntsc ends as
    // NTSC); a missing or non-numeric number throws, and guid, vendor-id and model-id take base 0,
    // so guid=0x10 equals guid=16.
    for (std::size_t i = 3; i < t.size(); ++i) {
        const std::string& option = t[i];
        const auto eq = option.find('=');
        const std::string key = option.substr(0, eq);
        const std::string value = eq == std::string::npos ? "" : option.substr(eq + 1);
        if (key == "pal")
            d.description.pal = true;
        else if (key == "ntsc")
            d.description.pal = false;
        else if (key == "off")
            d.description.powered = false;
        else if (key == "unplugged")
            plugged = false;
        else if (key == "guid")
            d.description.guid = std::stoull(value, nullptr, 0);
        else if (key == "vendor")
            d.description.vendor = value;
        else if (key == "model")
            d.description.model = value;
        else if (key == "vendor-id")
            d.description.vendorId = static_cast<std::uint32_t>(std::stoul(value, nullptr, 0));
        else if (key == "model-id")
            d.description.modelId = static_cast<std::uint32_t>(std::stoul(value, nullptr, 0));
        else if (key == "dv" || key == "ts")
            d.description.stream = readFile(value);
        else if (key == "frames")
            frames = std::stoi(value);
        else if (key == "position")
            d.description.tapePosition = std::stoll(value);
        else if (key == "wind-speed")
            d.description.windSpeed = std::stoi(value);
        else if (key == "worn") {
            // FIRST-LAST:SHARE
            const auto dash = value.find('-'), colon = value.find(':');
            // Both separators must be present, with the colon after the dash: worn=100-200:0.25
            // gives first 100, last 200 and share 0.25.
            if (dash == std::string::npos || colon == std::string::npos || colon < dash)
                throw std::runtime_error("worn=FIRST-LAST:SHARE, not " + value);
            d.description.worn.first = std::stoll(value.substr(0, dash));
            d.description.worn.last = std::stoll(value.substr(dash + 1, colon - dash - 1));
            d.description.worn.share = std::stod(value.substr(colon + 1));
        } else if (key == "bitrate")
            d.description.hdvBitRate = std::stoll(value);
        else
            throw std::runtime_error("unknown option " + option);
    }
    // Frames are made only when no dv= or ts= file gave a stream, and only after all options are
    // read, so the system is the last pal or ntsc wherever frames= stood.
    if (frames > 0 && d.description.stream.empty())
        d.description.stream = syntheticDvFrames(d.description.pal, frames);
    {
        std::lock_guard lock(scenarioMutex);
        declared()[t[1]] = d;
    }
    if (plugged) plug(t[1]);
}

// Runs one command at once, whether it came from the file, the FIFO or an at task; failures are
// thrown for the caller to report.
void command(const std::vector<std::string>& t) {
    const std::string& verb = t[0];
    auto arg = [&](std::size_t i) -> const std::string& {
        if (i >= t.size()) throw std::runtime_error(verb + ": too few words");
        return t[i];
    };
    if (verb == "device") {
        declare(t);
    } else if (verb == "user") {
        const std::string& who = arg(1);
        bus().setUser(
            who == "root"      ? User::Root
            : who == "video"   ? User::VideoMember
            : who == "nogroup" ? User::NoGroup
            : who == "video-since-login"
                ? User::VideoSinceLogin
                : throw std::runtime_error("user root, video, nogroup or video-since-login"));
    } else if (verb == "stack") {
        bus().setStackLoaded(onOff(arg(1)));
    } else if (verb == "udev-delay") {
        bus().setUdevDelay(std::chrono::milliseconds(std::stoll(arg(1))));
    } else if (verb == "plug") {
        plug(arg(1));
    } else if (verb == "unplug") {
        // The name is resolved before the bus is touched, so an unknown name changes nothing; the
        // id then returns to -1, so plug NAME adds the kept description again.
        const DeviceId id = idOf(arg(1));
        bus().unplug(id);
        std::lock_guard lock(scenarioMutex);
        declared()[t[1]].id = -1;
    } else if (verb == "power") {
        bus().setPowered(idOf(arg(1)), onOff(arg(2)));
    } else if (verb == "reset") {
        // Only reset renumber renumbers; any other second word, or none, gives a plain reset with
        // the default options (controller 0).
        bus().busReset({.renumber = t.size() > 1 && t[1] == "renumber"});
    } else if (verb == "lose") {
        bus().loseNextPackets(idOf(arg(1)), std::stoi(arg(2)));
    } else if (verb == "avc") {
        const std::string& mode = arg(2);
        const AvcAnswers answers = mode == "normal"            ? AvcAnswers::Normal
                                   : mode == "interim"         ? AvcAnswers::InterimFirst
                                   : mode == "rejected"        ? AvcAnswers::Rejected
                                   : mode == "not-implemented" ? AvcAnswers::NotImplemented
                                   : mode == "silent"
                                       ? AvcAnswers::Silent
                                       : throw std::runtime_error("unknown AV/C mode " + mode);
        // An optional fourth word is the interim delay in milliseconds, 100 when absent: avc cam
        // interim 250 waits 250 ms before the final answer.
        const auto delay = std::chrono::milliseconds(t.size() > 3 ? std::stoll(t[3]) : 100);
        bus().setAvcAnswers(idOf(arg(1)), answers, delay);
    } else if (verb == "press") {
        const std::string& button = arg(2);
        const Button b = button == "play"    ? Button::Play
                         : button == "stop"  ? Button::Stop
                         : button == "pause" ? Button::Pause
                         : button == "ff"    ? Button::FastForward
                         : button == "rewind"
                             ? Button::Rewind
                             : throw std::runtime_error("unknown button " + button);
        bus().press(idOf(arg(1)), b);
    } else if (verb == "send-while-stopped") {
        bus().sendWhileStopped(idOf(arg(1)), onOff(arg(2)));
    } else if (verb == "feed") {
        bus().feed(idOf(arg(1)), onOff(arg(2)));
    } else {
        throw std::runtime_error("unknown command " + verb);
    }
}

// at SECONDS COMMAND... goes to the bus's timeline, and anything else runs now. Errors are printed
// with where (file:line or the FIFO path), and only that line is skipped.
void applyLine(const std::string& line, const std::string& where) {
    try {
        std::vector<std::string> t = tokens(line);
        if (t.empty()) return;
        if (t[0] == "at") {
            if (t.size() < 3) throw std::runtime_error("at SECONDS COMMAND");
            const double seconds = std::stod(t[1]);
            std::vector<std::string> rest(t.begin() + 2, t.end());
            const auto when =
                std::chrono::duration_cast<Nanos>(std::chrono::duration<double>(seconds));
            // The task copies the words and the label, as it runs after this call returns, and it
            // reports its own errors since no caller is left to catch them.
            theBus().at(when, [rest, where] {
                try {
                    command(rest);
                } catch (const std::exception& error) {
                    std::fprintf(stderr, "virtual firewire: %s: %s\n", where.c_str(), error.what());
                }
            });
            return;
        }
        command(t);
    } catch (const std::exception& error) {
        std::fprintf(stderr, "virtual firewire: %s: %s\n", where.c_str(), error.what());
    }
}

// Opened read-write so the process is a writer itself: open does not wait for a writer, and read
// blocks instead of ending when an outside writer closes.
void controlThread(std::string path) {
    const int fd = vfw_real()->open(path.c_str(), O_RDWR | O_CLOEXEC);
    if (fd < 0) {
        std::fprintf(stderr, "virtual firewire: cannot open %s: %s\n", path.c_str(),
                     std::strerror(errno));
        return;
    }
    std::string pending;
    char buffer[512];
    for (;;) {
        const ssize_t got = vfw_real()->read(fd, buffer, sizeof buffer);
        // EINTR is retried; end-of-file or any other error ends the thread, dropping any
        // unfinished line left in pending.
        if (got < 0 && errno == EINTR) continue;
        if (got <= 0) break;
        pending.append(buffer, static_cast<std::size_t>(got));
        // Every complete line in pending is applied and erased; a line split across reads waits
        // there for its newline.
        for (auto end = pending.find('\n'); end != std::string::npos; end = pending.find('\n')) {
            applyLine(pending.substr(0, end), path);
            pending.erase(0, end + 1);
        }
    }
}

// Runs at load time, before main: applies the scenario file line by line, labelled file:line,
// then, when a control path is set, makes the FIFO and starts a detached reader. A file that
// cannot be opened is reported and reads as empty.
__attribute__((constructor)) void loadScenario() {
    if (const char* file = std::getenv("TAVREL_VFW_SCENARIO"); file && *file) {
        std::ifstream in(file);
        if (!in) std::fprintf(stderr, "virtual firewire: cannot read %s\n", file);
        std::string line;
        for (int number = 1; std::getline(in, line); ++number)
            applyLine(line, std::string(file) + ":" + std::to_string(number));
    }
    if (const char* control = std::getenv("TAVREL_VFW_CONTROL"); control && *control) {
        // %p stands for the process id: each process of a test run has a FIFO of its own.
        std::string fifo = control;
        // Every %p is replaced: /tmp/vfw-%p in process 4242 becomes /tmp/vfw-4242.
        for (auto at = fifo.find("%p"); at != std::string::npos; at = fifo.find("%p"))
            fifo.replace(at, 2, std::to_string(::getpid()));
        // Only a FIFO made here is unlinked at exit; one that already existed is used and left in
        // place. made is static so the capture-free atexit lambda can reach it.
        if (::mkfifo(fifo.c_str(), 0600) == 0) {
            static std::string made;
            made = fifo;
            std::atexit([] { ::unlink(made.c_str()); });
        } else if (errno != EEXIST) {
            std::fprintf(stderr, "virtual firewire: cannot make %s: %s\n", fifo.c_str(),
                         std::strerror(errno));
        }
        std::thread(controlThread, fifo).detach();
    }
}

}  // namespace
}  // namespace tavrel::testing::vfw::detail
