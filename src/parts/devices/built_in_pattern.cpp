/*
 * Expands the pattern compressed into the program for that system into its bytes.
 */
#include "devices/built_in_pattern.h"

#include "devices/pattern/pattern_archive.h"

namespace tavrel::devices {

Result<std::vector<std::uint8_t>> builtInTestPattern(media::DvSystem system) {
    return expandPattern(builtInPatternArchive(system));
}

}  // namespace tavrel::devices
