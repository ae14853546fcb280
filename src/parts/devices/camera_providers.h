#pragma once
// The camera providers TAVREL_CAMERA chooses from, in one table: makeCameraProvider, the
// environment check at start and --help are made from it, so that a provider is added in one
// place and no list of them falls behind.

#include "devices/camera_provider.h"

#include <span>
#include <string>
#include <string_view>

namespace tavrel::devices {

struct CameraProviderKind {
    enum class Options { None, Optional, Required };

    std::string_view name;      // the value, or what comes before its ':'
    Options options;            // whether a ':' and options may or must follow
    std::string_view spelling;  // as --help and the messages write it: "sim[:OPTIONS]"
    std::string_view meaning;   // what it gives, for --help
    std::string_view part;      // a kind a build may leave out, as a message names it
    bool built;                 // false: this build left it out
    // Makes the provider from the text after the ':' ("" without one); called on main's thread.
    Result<std::unique_ptr<CameraProvider>> (*make)(std::string_view options, Clock& clock,
                                                    Notice notice);
    // What is wrong with the options, found without making anything ("" when nothing is), for a
    // mistake to show at start rather than when the camera is first needed.
    std::string (*problem)(std::string_view options);
};

std::span<const CameraProviderKind> cameraProviderKinds();

// The kind a TAVREL_CAMERA value names, and in `options` what follows its ':'; nullptr when it
// names none (a ':' after a kind that takes no options included).
const CameraProviderKind* findCameraProviderKind(std::string_view value, std::string_view& options);

// The spellings of the kinds this build holds, for a message: "none, sim[:OPTIONS], pipe:PATH".
std::string builtCameraProviderSpellings();

}  // namespace tavrel::devices
