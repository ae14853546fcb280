#pragma once
// Maps the program's Windows-style paths (code page 932 bytes) to POSIX paths (UTF-8).
//
//   X:\dir\name   ->  $TAVREL_DRIVE_X/dir/name   (drive letter in any case; C defaults to $HOME)
//   X:name        ->  $TAVREL_DRIVE_X/name       (there is no per-drive current directory here)
//   \dir\name     ->  the root of drive C
//   .\name, name  ->  relative to the current directory, "\" turned into "/"
//   /dir/name     ->  a POSIX path, taken as it is
//
// The bytes are converted from code page 932 before "\" is looked at: the second byte of a
// two-byte character may be 0x5C, which is not a separator.

#include <functional>
#include <optional>
#include <string>
#include <string_view>

#include "system/result.h"

namespace tavrel {

// Looks up an environment variable; the default reads the process environment.
using EnvLookup = std::function<std::optional<std::string>(const std::string& name)>;
std::optional<std::string> processEnvironment(const std::string& name);

// Fails for a drive that has no mapping and for a UNC path (\\server\share).
Result<std::string> mapWindowsPath(std::string_view path,
                                   const EnvLookup& env = processEnvironment);

}  // namespace tavrel
