#pragma once

// The subcommands of tavrel-dv. Each takes the arguments from its own name on (argv[0] is
// "generate", "info"...), prints its result on standard output and its errors on standard error,
// and returns the process exit status.

int runGenerate(int argc, char** argv);
int runInfo(int argc, char** argv);
int runToAvi(int argc, char** argv);
int runDecode(int argc, char** argv);
