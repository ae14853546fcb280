#pragma once

// Interleaved 16-bit stereo from one sampling rate to another, through libswresample. The
// library is loaded at the first conversion: most recordings never change their rate, and the
// command-line tool starts faster without FFmpeg's libraries.

#include "system/result.h"

#include <cstdint>
#include <memory>
#include <span>
#include <vector>

namespace tavrel::media {

class RateConverter {
  public:
    static Result<std::unique_ptr<RateConverter>> create(int fromRate, int toRate);
    ~RateConverter();
    RateConverter(const RateConverter&) = delete;
    RateConverter& operator=(const RateConverter&) = delete;

    int fromRate() const { return fromRate_; }
    // Converts `stereo` (whole sample frames) and appends the result to what is waiting.
    Result<void> put(std::span<const std::int16_t> stereo);
    // Takes `frames` sample frames of what is waiting into `out` (2 * frames values); silence
    // stands in for any the converter has not given yet (its filter's delay, at the start).
    void take(int frames, std::span<std::int16_t> out);

  private:
    struct Library;
    RateConverter(const Library& library, void* context, int fromRate, int toRate);
    const Library& library_;
    void* context_;
    int fromRate_;
    int toRate_;
    std::vector<std::int16_t> waiting_;
};

}  // namespace tavrel::media
