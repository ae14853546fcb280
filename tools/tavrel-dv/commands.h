#pragma once

// The subcommands of tavrel-dv. Each takes the arguments from its own name on (argv[0] is
// "generate", "info"...), prints its result on standard output and its errors on standard error,
// and returns the process exit status (args.h: 0 done, 1 failed, 2 bad command line).

int runGenerate(int argc, char** argv);  // needs FFmpeg: tavrel-dv-av only
int runInfo(int argc, char** argv);      // an AVI file goes to tavrel-dv-av
int runToAvi(int argc, char** argv);
int runSplit(int argc, char** argv);    // an AVI file goes to tavrel-dv-av
int runDecode(int argc, char** argv);   // needs FFmpeg: tavrel-dv-av only
int runCapture(int argc, char** argv);  // a FireWire source goes to tavrel-dv-av
int runDeck(int argc, char** argv);     // FireWire: tavrel-dv-av only
int runMerge(int argc, char** argv);    // an AVI pass goes to tavrel-dv-av

// Replaces this process with tavrel-dv-av, from the folder this executable is in, running the
// same command with the same arguments. Returns only when that fails, with the exit status.
int runWithAv(int argc, char** argv);
