// tavrel-dv: the DV parts of Tavrel on the command line, for users and for benchmarks.
//
// Built twice from this file. tavrel-dv itself links only the DV and AVI parts, so that to-avi
// and info of raw DV start without loading FFmpeg and the hundred-odd libraries it pulls in;
// the commands that need FFmpeg (generate, decode, info of an AVI file) it hands on to
// tavrel-dv-av beside it, which is the same program with FFmpeg linked in.

#include "commands.h"

#include <cstdio>
#include <cstring>

namespace {

void usage(std::FILE* to) {
    std::fputs(
        "usage: tavrel-dv COMMAND ...\n"
        "  generate OUT.dv --seconds N [--pal] [--realtime]\n"
        "                        the simulated camera's stream as a raw DV file (- for standard "
        "output)\n"
        "  to-avi IN.dv OUT.avi  raw DV (- for standard input) to a type-2 DV AVI file\n"
        "  info FILE             what a raw DV or DV AVI file holds\n"
        "  decode IN.dv [--size full|half|quarter|dc] [--rgb]\n"
        "                        decode every frame and report the CPU time per frame\n",
        to);
}

#ifdef TAVREL_DV_WITH_AV
int (*const generate)(int, char**) = runGenerate;
int (*const decode)(int, char**) = runDecode;
#else
int (*const generate)(int, char**) = runWithAv;
int (*const decode)(int, char**) = runWithAv;
#endif

}  // namespace

int main(int argc, char** argv) {
    struct Command {
        const char* name;
        int (*run)(int, char**);
    };
    static const Command commands[] = {
        {"generate", generate},
        {"info", runInfo},
        {"decode", decode},
        {"to-avi", runToAvi},
    };
    if (argc < 2 || !std::strcmp(argv[1], "--help") || !std::strcmp(argv[1], "-h")) {
        usage(argc < 2 ? stderr : stdout);
        return argc < 2 ? 2 : 0;
    }
    for (const Command& c : commands)
        if (!std::strcmp(argv[1], c.name)) return c.run(argc - 1, argv + 1);
    std::fprintf(stderr, "tavrel-dv: unknown command \"%s\"\n", argv[1]);
    usage(stderr);
    return 2;
}
