#pragma once

// Where a command may write: never over its own input, over an existing file only when asked.

#include "system/result.h"

#include <cstdint>
#include <span>
#include <string>
#include <vector>

enum class Overwrite {
    Refuse,  // the default: an existing output is an error
    Never,   // -n: an existing output is left alone and the command does nothing
    Allow,   // -y
};

enum class OutputCheck { Write, Skip };

// Whether `output` may be written. Refuses, whatever `overwrite` says, when it is one of
// `inputs` (the same file by device and inode: through symbolic or hard links too; "-" is
// standard input). Returns Skip for an existing file under Overwrite::Never.
tavrel::Result<OutputCheck> checkOutput(const std::string& output,
                                        const std::vector<std::string>& inputs,
                                        Overwrite overwrite);

// `wanted` if no file has that name, else the first free of NAME_2.EXT, NAME_3.EXT...
std::string freeName(const std::string& wanted);

// Writes all of `bytes` to `fd`, through short writes and signals. False, with errno set, when
// the system refuses.
bool writeWhole(int fd, std::span<const std::uint8_t> bytes);
