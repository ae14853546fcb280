#pragma once

// What an archive keeps beside every file to-avi, split and capture write: NAME.tavrel.json, the
// report of its frames (info --json's form), and a line for each of the two in MD5SUMS in the
// same folder, which `md5sum -c MD5SUMS` checks there.

#include "report.h"

#include <optional>
#include <string>

inline constexpr const char* kSidecarSuffix = ".tavrel.json";
inline constexpr const char* kManifestName = "MD5SUMS";

struct SidecarOptions {
    // Lines in the folder's manifest for the file, its WAV and the sidecar.
    bool manifest = true;
    // The file's MD5 when its writer had it as it wrote; else it is read back.
    std::optional<std::string> fileMd5;
};

// Writes the sidecar of `file` (closed, complete) and adds both to the folder's manifest, with
// the report's WAV of channels 3 and 4 when there is one.
tavrel::Result<void> writeSidecar(const std::string& file, const Report& report,
                                  const SidecarOptions& options = {});

// The MD5 of a whole file, read back from the disk.
tavrel::Result<std::string> fileMd5(const std::string& path);
