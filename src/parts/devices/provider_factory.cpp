/*
 * Turns a provider specification such as "pipe:PATH" or "sim:ntsc,schedule=0-5" into a
 * CameraProvider. The text before the first colon names an entry of the kKinds table, and the rest
 * goes as options to that entry's make function. An entry's problem function, where it has one,
 * checks the options and returns a message, empty when they are fine. makeDefaultCameraProvider
 * uses the TAVREL_CAMERA environment variable when it is set. Otherwise it tries FireWire when
 * that is built and its stack is present, and falls back to none.
 */
#include "devices/camera_providers.h"
#include "devices/pipe/pipe_camera.h"
#include "devices/sim/sim_camera.h"
#include "tavrel_build.h"

#if TAVREL_WITH_FIREWIRE_BUILT
#include "devices/firewire/firewire_provider.h"
#endif

#include <charconv>
#include <cstdlib>
#include <filesystem>

namespace tavrel::devices {

std::unique_ptr<CameraProvider> makeNoneProvider();

const char* deviceTypeName(DeviceType type) {
    switch (type) {
        case DeviceType::Unknown:
            return "unknown";
        case DeviceType::Vcr:
            return "VCR";
        case DeviceType::Camera:
            return "camera";
        case DeviceType::MediaController:
            return "media controller";
    }
    return "unknown";
}

namespace {

// The whole text must be a number from 0 to 1e8; trailing characters, negatives and NaN (which
// fails both comparisons) are refused. strtod needs a terminated string, so the view is copied.
std::optional<double> parseSeconds(std::string_view text) {
    if (text.empty()) return std::nullopt;
    const std::string copy(text);
    char* end = nullptr;
    const double v = std::strtod(copy.c_str(), &end);
    // Beyond about three years a schedule means nothing, and the clock could not hold it.
    constexpr double kMostSeconds = 1e8;
    if (end != copy.c_str() + copy.size() || !(v >= 0 && v <= kMostSeconds)) return std::nullopt;
    return v;
}

// "A-B" gives A to B with B above A; "A-" leaves `to` as Interval sets it. "2-5" gives 2 to 5,
// while "5-2", "-5" and "25" are refused.
std::optional<SimCameraOptions::Interval> parseInterval(std::string_view text) {
    const auto dash = text.find('-');
    if (dash == std::string_view::npos) return std::nullopt;
    const auto from = parseSeconds(text.substr(0, dash));
    if (!from) return std::nullopt;
    SimCameraOptions::Interval interval{*from};
    if (dash + 1 < text.size()) {
        const auto to = parseSeconds(text.substr(dash + 1));
        if (!to || *to <= *from) return std::nullopt;
        interval.to = *to;
    }
    return interval;
}

}  // namespace

// Items are separated by commas; each is a bare word, a key=value pair, or, right after a schedule
// item, a further A-B interval.
Result<SimCameraOptions> parseSimCameraOptions(std::string_view options) {
    SimCameraOptions out;
    bool inSchedule = false;
    while (!options.empty()) {
        const auto comma = options.find(',');
        const std::string_view item = options.substr(0, comma);
        options = comma == std::string_view::npos ? std::string_view{} : options.substr(comma + 1);
        const auto eq = item.find('=');
        const std::string_view key = item.substr(0, eq);
        const std::string_view value =
            eq == std::string_view::npos ? std::string_view{} : item.substr(eq + 1);
        auto bad = [&] {
            return Error{"bad simulated camera option \"" + std::string(item) + "\""};
        };
        // Further intervals follow schedule= as their own items, each starting no earlier than the
        // previous one ends: "schedule=0-5,10-20" gives two intervals, while "schedule=0-5,3-8"
        // fails because 3 is less than 5.
        if (eq == std::string_view::npos && inSchedule &&
            item.find('-') != std::string_view::npos) {
            const auto interval = parseInterval(item);
            if (!interval || interval->from < out.schedule.back().to) return bad();
            out.schedule.push_back(*interval);
            continue;
        }
        // Any other item ends the schedule, so a later bare interval is refused.
        inSchedule = false;
        if (item == "ntsc") {
            out.system = media::DvSystem::Ntsc;
        } else if (item == "pal") {
            out.system = media::DvSystem::Pal;
        } else if (item == "off") {
            out.startOff = true;
        } else if (key == "type") {
            if (value == "camera")
                out.type = DeviceType::Camera;
            else if (value == "vcr")
                out.type = DeviceType::Vcr;
            else if (value == "unknown")
                out.type = DeviceType::Unknown;
            else if (value == "media")
                out.type = DeviceType::MediaController;
            else
                return bad();
        } else if (key == "file" && !value.empty()) {
            out.file = std::string(value);
        } else if (key == "schedule") {
            const auto interval = parseInterval(value);
            // A second schedule= is refused rather than merged.
            if (!interval || !out.schedule.empty()) return bad();
            out.schedule.push_back(*interval);
            inSchedule = true;
        } else {
            return bad();
        }
    }
    return out;
}

namespace {

using Kind = CameraProviderKind;

Result<std::unique_ptr<CameraProvider>> makeNone(std::string_view, Clock&, Notice) {
    return makeNoneProvider();
}

Result<std::unique_ptr<CameraProvider>> makeSim(std::string_view options, Clock& clock, Notice) {
    const auto parsed = parseSimCameraOptions(options);
    if (!parsed) return parsed.error();
    auto camera = SimulatedCamera::create(parsed.value(), clock);
    if (!camera) return camera.error();
    return std::unique_ptr<CameraProvider>(std::move(camera).value());
}

// Returns an empty string when the options parse and any file option names an existing regular
// file.
std::string simProblem(std::string_view options) {
    const auto parsed = parseSimCameraOptions(options);
    if (!parsed)
        return parsed.error().message +
               "; the options are ntsc, pal, type=camera|vcr|unknown|media, file=PATH, "
               "schedule=A-B[,C-D...], off";
    std::error_code error;
    if (!parsed.value().file.empty() &&
        !std::filesystem::is_regular_file(parsed.value().file, error))
        return "file " + parsed.value().file.string() + " is not a file that can be read";
    return "";
}

Result<std::unique_ptr<CameraProvider>> makePipe(std::string_view path, Clock& clock,
                                                 Notice notice) {
    // An empty PATH ("pipe" or "pipe:") is refused here, as pipeProblem also reports.
    if (path.empty()) return Error{"the pipe has no PATH"};
    auto camera = PipeCamera::create(std::string(path), clock, std::move(notice));
    if (!camera) return camera.error();
    return std::unique_ptr<CameraProvider>(std::move(camera).value());
}

// The pipe may be made after the start: a missing PATH is waited for.
std::string pipeProblem(std::string_view path) {
    if (!path.empty()) return "";
    return "the pipe has no PATH; it may be: " + builtCameraProviderSpellings();
}

#if TAVREL_WITH_FIREWIRE_BUILT
Result<std::unique_ptr<CameraProvider>> makeFirewire(std::string_view options, Clock& clock,
                                                     Notice notice) {
    const auto parsed = parseFirewireOptions(options);
    if (!parsed) return parsed.error();
    return std::unique_ptr<CameraProvider>(FirewireProvider::create(
        firewire::makeSystemIeee1394(), clock, std::move(notice), parsed.value()));
}

std::string firewireProblem(std::string_view options) {
    const auto parsed = parseFirewireOptions(options);
    if (parsed) return "";
    return parsed.error().message +
           "; the options are GUID (16 hexadecimal digits) and signal=SECONDS";
}
#else
// Null here so the firewire entry of kKinds still compiles; makeCameraProvider calls make only for
// a kind whose `built` flag is set.
constexpr auto makeFirewire = nullptr;
constexpr auto firewireProblem = nullptr;
#endif

// In the order the messages list them.
constexpr Kind kKinds[] = {
    {"none", Kind::Options::None, "none", "no camera", "", true, makeNone, nullptr},
    {"firewire", Kind::Options::Optional, "firewire[:GUID][,signal=SECONDS]",
     "DV camcorders and VCRs on the FireWire ports", "FireWire cameras", build::kFirewire,
     makeFirewire, firewireProblem},
    {"sim", Kind::Options::Optional, "sim[:OPTIONS]", "the simulated camera", "", true, makeSim,
     simProblem},
    {"pipe", Kind::Options::Required, "pipe:PATH", "raw DV from the named pipe or file PATH", "",
     true, makePipe, pipeProblem},
};

}  // namespace

std::span<const CameraProviderKind> cameraProviderKinds() {
    return kKinds;
}

const CameraProviderKind* findCameraProviderKind(std::string_view value,
                                                 std::string_view& options) {
    // The name is matched exactly against the text before the first colon, and `options` is
    // written only on a match.
    const auto colon = value.find(':');
    const std::string_view name = value.substr(0, colon);
    for (const Kind& kind : kKinds) {
        if (kind.name != name) continue;
        // A kind that takes no options refuses any colon, even "none:" with nothing after it.
        if (colon != std::string_view::npos && kind.options == Kind::Options::None) return nullptr;
        options = colon == std::string_view::npos ? std::string_view{} : value.substr(colon + 1);
        return &kind;
    }
    return nullptr;
}

// Joins the spellings of the built kinds in table order with ", ".
std::string builtCameraProviderSpellings() {
    std::string spellings;
    for (const Kind& kind : kKinds) {
        if (!kind.built) continue;
        if (!spellings.empty()) spellings += ", ";
        spellings += kind.spelling;
    }
    return spellings;
}

Result<std::unique_ptr<CameraProvider>> makeCameraProvider(std::string_view value, Clock& clock,
                                                           Notice notice) {
    std::string_view options;
    const Kind* kind = findCameraProviderKind(value, options);
    if (!kind)
        return Error{"unknown camera provider \"" + std::string(value) + "\" (" +
                     builtCameraProviderSpellings() + ")"};
    // A known kind left out of this build gets its own message, apart from an unknown name.
    if (!kind->built)
        return Error{"this tavrel was built without " + std::string(kind->part) + "; it holds " +
                     build::kBuiltParts};
    return kind->make(options, clock, std::move(notice));
}

Result<std::unique_ptr<CameraProvider>> makeDefaultCameraProvider(Clock& clock, Notice notice) {
    // A TAVREL_CAMERA that is set but empty counts as unset.
    if (const char* chosen = std::getenv("TAVREL_CAMERA"); chosen && *chosen)
        return makeCameraProvider(chosen, clock, std::move(notice));
#if TAVREL_WITH_FIREWIRE_BUILT
    if (firewireStackPresent()) return makeCameraProvider("firewire", clock, std::move(notice));
    // A camcorder plugged into a machine without the stack would otherwise be met with silence;
    // told only where a front end shows it, as most machines without the stack have no camera.
    if (notice) notice(noFirewireStackMessage());
#else
    if (notice)
        notice(
            "this tavrel was built without FireWire cameras: a camcorder plugged in is not seen");
#endif
    // The notice is not passed on to the none provider.
    return makeCameraProvider("none", clock);
}

}  // namespace tavrel::devices
