// tavrel-dv decode: every frame through the decoder the preview uses, timing decode and colour
// conversion apart, for the decoding benchmark.

#include "commands.h"
#include "media/decode/dv_decoder.h"
#include "media/dv/dv_frame.h"

#include <cstdio>
#include <ctime>
#include <string>

namespace {

double threadCpuSeconds() {
    timespec t{};
    clock_gettime(CLOCK_THREAD_CPUTIME_ID, &t);
    return static_cast<double>(t.tv_sec) + static_cast<double>(t.tv_nsec) * 1e-9;
}

}  // namespace

int runDecode(int argc, char** argv) {
    using namespace tavrel::media;
    std::string in;
    DvDecodeSize size = DvDecodeSize::Half;
    bool rgb = false;
    for (int i = 1; i < argc; ++i) {
        const std::string arg = argv[i];
        if (arg == "--size" && i + 1 < argc) {
            const std::string v = argv[++i];
            if (v == "full")
                size = DvDecodeSize::Full;
            else if (v == "half")
                size = DvDecodeSize::Half;
            else if (v == "quarter")
                size = DvDecodeSize::Quarter;
            else if (v == "dc")
                size = DvDecodeSize::Dc;
            else
                in.clear(), argc = 0;
        } else if (arg == "--rgb") {
            rgb = true;
        } else if (in.empty()) {
            in = arg;
        } else {
            argc = 0;
        }
    }
    if (in.empty() || argc == 0) {
        std::fputs("usage: tavrel-dv decode IN.dv [--size full|half|quarter|dc] [--rgb]\n", stderr);
        return 2;
    }
    auto reader = DvStreamReader::open(in);
    auto decoder = DvDecoder::create(size);
    if (!reader || !decoder) {
        std::fprintf(stderr, "tavrel-dv decode: %s\n",
                     (!reader ? reader.error() : decoder.error()).message.c_str());
        return 1;
    }
    double decodeCpu = 0, convertCpu = 0;
    long long frames = 0;
    for (;;) {
        auto frame = (*reader)->next();
        if (!frame) {
            std::fprintf(stderr, "tavrel-dv decode: %s\n", frame.error().message.c_str());
            return 1;
        }
        if (frame->empty()) break;
        const double t0 = threadCpuSeconds();
        if (auto decoded = (*decoder)->decode(*frame); !decoded) {
            std::fprintf(stderr, "tavrel-dv decode: %s: frame %lld: %s\n",
                         (*reader)->name().c_str(), frames, decoded.error().message.c_str());
            return 1;
        }
        const double t1 = threadCpuSeconds();
        decodeCpu += t1 - t0;
        if (rgb) {
            if (auto picture = (*decoder)->convert(); !picture) {
                std::fprintf(stderr, "tavrel-dv decode: %s\n", picture.error().message.c_str());
                return 1;
            }
            convertCpu += threadCpuSeconds() - t1;
        }
        ++frames;
    }
    const double n = frames ? static_cast<double>(frames) : 1.0;
    std::printf("frames: %lld\ndecode CPU per frame: %.1f us\n", frames, decodeCpu / n * 1e6);
    if (rgb) std::printf("RGB conversion CPU per frame: %.1f us\n", convertCpu / n * 1e6);
    return 0;
}
