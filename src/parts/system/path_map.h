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

// The program's name for a POSIX path, in UTF-8: the drive whose folder holds it most closely
// ("X:\\dir\\name"), the path itself when no drive's folder does. Only what lies below the
// drive's folder then has to fit the program's code page: a home folder named "andré" is C:\\.
std::string windowsPathOf(const std::string& posixPath, const EnvLookup& env = processEnvironment);

// A folder that the program cannot name (its name is not in code page 932, or too long for a
// Windows path) gets a drive letter of its own for the life of the process, as `subst` would
// give it: the first letter from Z down to D that neither the environment nor an earlier alias
// maps, then B and A. Returns the drive's root ("Z:\\"), the same one again for the same
// folder. Any thread.
Result<std::string> aliasFolder(const std::string& posixPath,
                                const EnvLookup& env = processEnvironment);

}  // namespace tavrel
