/*
 * Forwards each public reader to a table of functions loaded from a separate shared module on
 * first use. The table is looked up by the name tavrel_ffmpeg_reader_functions. When the module or
 * symbol cannot be loaded, every call returns a default result whose `ok` is false and whose
 * `errors` holds dlerror's text. ProbeResult::stream picks a probed stream by an ffprobe-style
 * specifier.
 */
#include "ffmpeg_reader.h"

#include "ffmpeg_reader_module.h"

#include <dlfcn.h>

namespace tavrel::testsupport {
namespace {

struct Module {
    const ReaderFunctions* functions = nullptr;
    std::string problem;
};

const Module& module() {
    // Loaded once per process by the static's initialiser. RTLD_LOCAL keeps the module's symbols
    // out of the global namespace, and RTLD_NOW resolves them all at load.
    static const Module loaded = [] {
        Module m;
        void* handle = ::dlopen(TAVREL_FFMPEG_READER_MODULE, RTLD_NOW | RTLD_LOCAL);
        if (handle)
            m.functions = static_cast<const ReaderFunctions*>(
                ::dlsym(handle, "tavrel_ffmpeg_reader_functions"));
        // Reached when either dlopen or dlsym failed; dlerror reports the latest failure.
        if (!m.functions) m.problem = std::string(::dlerror()) + "\n";
        return m;
    }();
    return loaded;
}

template <typename Result, typename Call>
Result call(Call&& function) {
    const Module& m = module();
    if (!m.functions) {
        // Default-constructed, so `ok` stays false.
        Result refused;
        refused.errors = m.problem;
        return refused;
    }
    return function(*m.functions);
}

// Specifier "a" matches the first audio stream, and "a:N" matches the Nth (from 0) among audio
// streams only, since nth advances only on streams of that type. With streams video, audio, audio,
// "a:1" skips index 1 (nth 0) and matches index 2 (nth 1). Any other specifier is compared to the
// stream's index text. `at` throws when a stream lacks a field.
bool matches(const Fields& stream, const std::string& specifier, int& nth) {
    const auto colon = specifier.find(':');
    const std::string type = specifier.substr(0, colon);
    if (type != "v" && type != "a") return stream.at("index") == specifier;
    if (stream.at("codec_type") != (type == "v" ? "video" : "audio")) return false;
    const int wanted = colon == std::string::npos ? -1 : std::stoi(specifier.substr(colon + 1));
    return wanted < 0 || nth++ == wanted;
}

}  // namespace

Fields ProbeResult::stream(const std::string& specifier) const {
    int nth = 0;
    for (const Fields& s : streams)
        if (matches(s, specifier, nth)) return s;
    return {};
}

ProbeResult ffprobe(const std::filesystem::path& file, ProbeOptions options) {
    return call<ProbeResult>([&](const ReaderFunctions& f) { return f.ffprobe(file, options); });
}

Extracted ffmpegAudioS16le(const std::filesystem::path& file, AudioMap map) {
    return call<Extracted>([&](const ReaderFunctions& f) { return f.ffmpegAudioS16le(file, map); });
}

Extracted ffmpegVideoCopy(const std::filesystem::path& file) {
    return call<Extracted>([&](const ReaderFunctions& f) { return f.ffmpegVideoCopy(file); });
}

Extracted ffmpegFirstPictureBgr0(const std::filesystem::path& file, int lowres) {
    return call<Extracted>(
        [&](const ReaderFunctions& f) { return f.ffmpegFirstPictureBgr0(file, lowres); });
}

}  // namespace tavrel::testsupport
