/*
 * Opens FFmpeg's util, codec and scaling libraries by their major-version file names and looks up
 * each listed function into one FfmpegLibrary, once per process. load() stops at the first library
 * or symbol it cannot find and keeps the message. get() holds that outcome in a function-local
 * static, so a failure is reported the same way on every later call and loading is never retried.
 */
#include "media/ffmpeg/ffmpeg_library.h"

#include <dlfcn.h>

#include <string>

extern "C" {
#include <libavcodec/version.h>
#include <libavutil/macros.h>
#include <libavutil/version.h>
#include <libswscale/version.h>
}

namespace tavrel::media {

namespace {

struct Loaded {
    FfmpegLibrary library;
    std::string error;
};

Loaded load() {
    Loaded loaded;
    // libavcodec and libswscale need libavutil's symbols: it comes first, and the others find
    // it by their own dependencies.
    void* avutil = nullptr;
    void* avcodec = nullptr;
    void* swscale = nullptr;
    const struct {
        const char* name;
        void** handle;
    } libraries[] = {
        {"libavutil.so." AV_STRINGIFY(LIBAVUTIL_VERSION_MAJOR), &avutil},
        {"libavcodec.so." AV_STRINGIFY(LIBAVCODEC_VERSION_MAJOR), &avcodec},
        {"libswscale.so." AV_STRINGIFY(LIBSWSCALE_VERSION_MAJOR), &swscale},
    };
    for (const auto& library : libraries) {
        *library.handle = ::dlopen(library.name, RTLD_NOW | RTLD_LOCAL);
        if (!*library.handle) {
            loaded.error = std::string("cannot load ") + library.name + ": " + ::dlerror();
            return loaded;
        }
    }
// Each expansion casts the symbol to the type of the declared FFmpeg function, and the error names
// the library from the macro's first argument.
#define TAVREL_FFMPEG_LOAD(from, name)                                               \
    loaded.library.name = reinterpret_cast<decltype(&::name)>(::dlsym(from, #name)); \
    if (!loaded.library.name) {                                                      \
        loaded.error = std::string("FFmpeg's lib" #from " has no ") + #name;         \
        return loaded;                                                               \
    }
    TAVREL_FFMPEG_FUNCTIONS(TAVREL_FFMPEG_LOAD)
#undef TAVREL_FFMPEG_LOAD
    return loaded;
}

}  // namespace

Result<const FfmpegLibrary*> FfmpegLibrary::get() {
    static const Loaded loaded = load();
    if (!loaded.error.empty()) return Error{loaded.error};
    return &loaded.library;
}

}  // namespace tavrel::media
