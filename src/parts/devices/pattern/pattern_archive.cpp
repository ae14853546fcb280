/*
 * Packs the test pattern's raw DV frames into one zstd frame and unpacks them again.
 * compressPattern reports failure with an empty vector. expandPattern sizes its buffer from the
 * content size recorded in the archive's own header.
 */
#include "devices/pattern/pattern_archive.h"

#include <zstd.h>

namespace tavrel::devices {

std::vector<std::uint8_t> compressPattern(std::span<const std::uint8_t> frames) {
    std::vector<std::uint8_t> archive(ZSTD_compressBound(frames.size()));
    // The level costs only the build's time: the archive is made once, when the program is built.
    const std::size_t size = ZSTD_compress(archive.data(), archive.size(), frames.data(),
                                           frames.size(), ZSTD_maxCLevel());
    if (ZSTD_isError(size)) return {};
    archive.resize(size);
    return archive;
}

Result<std::vector<std::uint8_t>> expandPattern(std::span<const std::uint8_t> archive) {
    const unsigned long long size = ZSTD_getFrameContentSize(archive.data(), archive.size());
    // An archive whose header gives no size, or that is no zstd frame at all, is refused as
    // damaged rather than expanded into a guessed buffer.
    if (size == ZSTD_CONTENTSIZE_ERROR || size == ZSTD_CONTENTSIZE_UNKNOWN)
        return Error{"the built-in test pattern is damaged"};
    std::vector<std::uint8_t> frames(size);
    const std::size_t expanded =
        ZSTD_decompress(frames.data(), frames.size(), archive.data(), archive.size());
    if (ZSTD_isError(expanded) || expanded != size)
        return Error{"the built-in test pattern is damaged"};
    return frames;
}

}  // namespace tavrel::devices
