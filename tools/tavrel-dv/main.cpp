// tavrel-dv: the DV parts of Tavrel on the command line, for users and for benchmarks.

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

#ifndef TAVREL_HAVE_TO_AVI
int toAviNotBuilt(int, char**) {
    std::fputs("tavrel-dv: to-avi is not built in this version\n", stderr);
    return 2;
}
#endif

}  // namespace

int main(int argc, char** argv) {
    struct Command {
        const char* name;
        int (*run)(int, char**);
    };
    static const Command commands[] = {
        {"generate", runGenerate},
        {"info", runInfo},
        {"decode", runDecode},
#ifdef TAVREL_HAVE_TO_AVI
        {"to-avi", runToAvi},
#else
        {"to-avi", toAviNotBuilt},
#endif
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
