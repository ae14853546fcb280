/*
 * Converts interleaved 16-bit stereo between two rates through libswresample, loaded at run time.
 * The library, or the error from loading it, is found once per process and kept by every
 * converter. create builds a packed stereo S16 context for the two rates. put converts a batch and
 * appends the result to a waiting buffer, which never holds more than one second at the target
 * rate. take drains a fixed number of sample frames from that buffer and pads any shortfall with
 * silence.
 */
#include "media/audio/rate_converter.h"

#include <dlfcn.h>

#include <algorithm>
#include <cstring>
#include <mutex>
#include <string>

extern "C" {
#include <libavutil/channel_layout.h>
#include <libavutil/macros.h>
#include <libswresample/swresample.h>
#include <libswresample/version.h>
}

namespace tavrel::media {

// The few entry points used, found in the library the build was made against.
struct RateConverter::Library {
    // These pointers have the types of the functions declared in the headers, so calls through
    // them are checked against those headers.
    decltype(&swr_alloc_set_opts2) allocSetOpts = nullptr;
    decltype(&swr_init) init = nullptr;
    decltype(&swr_convert) convert = nullptr;
    decltype(&swr_free) free = nullptr;
    std::string error;

    // Static local initialisation runs once even if several threads call at the same time. A
    // failed load is kept in `error` and is not retried, so every later create returns the same
    // error.
    static const Library& get() {
        static const Library library = [] {
            Library l;
            // The file name uses the library's major version from the headers the build was made
            // against.
            const char* name = "libswresample.so." AV_STRINGIFY(LIBSWRESAMPLE_VERSION_MAJOR);
            void* handle = ::dlopen(name, RTLD_NOW | RTLD_LOCAL);
            if (!handle) {
                l.error = std::string("cannot load ") + name + ": " + ::dlerror();
                return l;
            }
            l.allocSetOpts =
                reinterpret_cast<decltype(l.allocSetOpts)>(::dlsym(handle, "swr_alloc_set_opts2"));
            l.init = reinterpret_cast<decltype(l.init)>(::dlsym(handle, "swr_init"));
            l.convert = reinterpret_cast<decltype(l.convert)>(::dlsym(handle, "swr_convert"));
            l.free = reinterpret_cast<decltype(l.free)>(::dlsym(handle, "swr_free"));
            // Any missing symbol makes the whole library unusable, even if the others were found.
            if (!l.allocSetOpts || !l.init || !l.convert || !l.free)
                l.error = std::string(name) + " lacks the functions it should have";
            return l;
        }();
        return library;
    }
};

Result<std::unique_ptr<RateConverter>> RateConverter::create(int fromRate, int toRate) {
    const Library& library = Library::get();
    if (!library.error.empty()) return Error{library.error};
    AVChannelLayout stereo = AV_CHANNEL_LAYOUT_STEREO;
    SwrContext* context = nullptr;
    // The output layout, format and rate come before the input ones. If either allocation or init
    // fails, the context is freed and an error naming both rates is returned.
    if (library.allocSetOpts(&context, &stereo, AV_SAMPLE_FMT_S16, toRate, &stereo,
                             AV_SAMPLE_FMT_S16, fromRate, 0, nullptr) < 0 ||
        library.init(context) < 0) {
        library.free(&context);
        return Error{"cannot convert sound from " + std::to_string(fromRate) + " to " +
                     std::to_string(toRate) + " Hz"};
    }
    // The constructor is private, so create is the only way to get a converter, and each converter
    // holds a context that init accepted.
    return std::unique_ptr<RateConverter>(new RateConverter(library, context, fromRate, toRate));
}

RateConverter::RateConverter(const Library& library, void* context, int fromRate, int toRate)
    : library_(library), context_(context), fromRate_(fromRate), toRate_(toRate) {}

// Frees the context through the same library it came from.
RateConverter::~RateConverter() {
    auto* context = static_cast<SwrContext*>(context_);
    library_.free(&context);
}

Result<void> RateConverter::put(std::span<const std::int16_t> stereo) {
    // One sample frame is two values (left and right), so `in` counts sample frames, not values.
    const int in = static_cast<int>(stereo.size() / 2);
    // The output of one call: the input at the new rate, and what the filter held back before.
    const int most = static_cast<int>(static_cast<std::int64_t>(in) * toRate_ / fromRate_) + 256;
    const std::size_t before = waiting_.size();
    waiting_.resize(before + static_cast<std::size_t>(most) * 2);
    auto* out = reinterpret_cast<std::uint8_t*>(waiting_.data() + before);
    const auto* input = reinterpret_cast<const std::uint8_t*>(stereo.data());
    // Packed interleaved sound has a single plane, so one pointer each for input and output is
    // enough. The output goes straight into the reserved tail of waiting_.
    const int made = library_.convert(static_cast<SwrContext*>(context_), &out, most, &input, in);
    if (made < 0) {
        waiting_.resize(before);
        return Error{"converting sound from " + std::to_string(fromRate_) + " Hz failed"};
    }
    // Shrinks the reserved room back to what the library actually made.
    waiting_.resize(before + static_cast<std::size_t>(made) * 2);
    // Sound that keeps coming faster than it is taken (audio not locked to the pictures) is let
    // go past a second, so that it never runs away from the pictures.
    const std::size_t most2 = static_cast<std::size_t>(toRate_) * 2;
    // At 48000 Hz the cap is 96000 values; any excess is dropped from the front, i.e. the oldest
    // sound.
    if (waiting_.size() > most2)
        waiting_.erase(waiting_.begin(),
                       waiting_.begin() + static_cast<std::ptrdiff_t>(waiting_.size() - most2));
    return {};
}

// `out` must hold at least 2 * frames values. For example, with 1000 values waiting and 800 frames
// asked, 1000 are copied and the remaining 600 are zeroed.
void RateConverter::take(int frames, std::span<std::int16_t> out) {
    const std::size_t wanted = static_cast<std::size_t>(frames) * 2;
    const std::size_t have = std::min(wanted, waiting_.size());
    std::copy_n(waiting_.begin(), have, out.begin());
    std::fill(out.begin() + static_cast<std::ptrdiff_t>(have),
              out.begin() + static_cast<std::ptrdiff_t>(wanted), std::int16_t{0});
    waiting_.erase(waiting_.begin(), waiting_.begin() + static_cast<std::ptrdiff_t>(have));
}

}  // namespace tavrel::media
