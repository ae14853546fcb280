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
        "usage: tavrel-dv COMMAND [OPTIONS] ...\n"
        "  generate OUT.dv --seconds N [--pal] [--realtime]\n"
        "                        the simulated camera's stream as raw DV (- for stdout)\n"
        "  to-avi IN.dv OUT.avi  raw DV (- for standard input) to a type-2 DV AVI file\n"
        "  info [--json|--frames csv|json] FILE\n"
        "                        what a raw DV or DV AVI file holds, damage included\n"
        "  split IN              one file per recording, cut at the recording breaks\n"
        "  decode IN OUT         frames to PNG or PPM pictures; --bench times the decoder\n"
        "  capture SOURCE [OUT]  a tape archived: a file per recording, named by its date\n"
        "  merge PASS... -o OUT  passes of one tape made one file of the best copies\n"
        "  deck COMMAND          play, pause, stop, rewind, ff or status of a deck\n"
        "\n"
        "tavrel-dv COMMAND --help tells more of each; tavrel-dv --version the version.\n"
        "exit status: 0 done (warnings name any bytes skipped), 1 failed or refused,\n"
        "  2 bad command line, 3 (to-avi, split, capture, merge) written, but frames\n"
        "  were missing or damaged\n",
        to);
}

#ifdef TAVREL_DV_WITH_AV
int (*const generate)(int, char**) = runGenerate;
int (*const decode)(int, char**) = runDecode;
int (*const deck)(int, char**) = runDeck;
#else
int (*const generate)(int, char**) = runWithAv;
int (*const decode)(int, char**) = runWithAv;
int (*const deck)(int, char**) = runWithAv;
#endif

}  // namespace

int main(int argc, char** argv) {
    struct Command {
        const char* name;
        int (*run)(int, char**);
    };
    static const Command commands[] = {
        {"generate", generate}, {"info", runInfo},       {"decode", decode}, {"to-avi", runToAvi},
        {"split", runSplit},    {"capture", runCapture}, {"deck", deck},     {"merge", runMerge},
    };
    if (argc < 2) {
        usage(stderr);
        return 2;
    }
    if (!std::strcmp(argv[1], "--help") || !std::strcmp(argv[1], "-h")) {
        usage(stdout);
        return 0;
    }
    if (!std::strcmp(argv[1], "--version")) {
        std::printf("tavrel-dv %s\n", TAVREL_VERSION);
        return 0;
    }
    for (const Command& c : commands)
        if (!std::strcmp(argv[1], c.name)) return c.run(argc - 1, argv + 1);
    std::fprintf(stderr, "tavrel-dv: unknown command \"%s\"\n", argv[1]);
    usage(stderr);
    return 2;
}
