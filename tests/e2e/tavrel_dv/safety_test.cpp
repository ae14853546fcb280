// tavrel-dv never destroys a file, and reads its command line as the tools people know do.

#include "tool_support.h"

#include <sstream>

namespace {

using namespace tavrel_dv_test;

// Every case must leave both in.dv and other.avi byte for byte as they were. The input must be
// recognised whether it is named directly, through a hard link, through a symbolic link or as
// redirected standard input, and -y must not override that refusal.
TEST_F(TavrelDv, RefusesToWriteOverItsInputOrAnExistingFile) {
    ASSERT_EQ(run(tool("generate " + path("in.dv") + " --seconds 0.5")).status, 0);
    const auto source = readBytes(path("in.dv"));
    // hard.dv is a second name for in.dv's bytes and soft.dv a relative link to it; other.avi is
    // an independent copy that stands for an existing output.
    ASSERT_EQ(run("ln " + path("in.dv") + " " + path("hard.dv") + " && ln -s in.dv " +
                  path("soft.dv") + " && cp " + path("in.dv") + " " + path("other.avi"))
                  .status,
              0);
    const auto other = readBytes(path("other.avi"));
    struct Case {
        const char* name;
        std::string command;
        int status;
        const char* message;
    };
    const std::string in = path("in.dv");
    // Refusals end with status 1. -n instead ends with 0 and keeps the existing file. An AVI
    // cannot go to standard output at all.
    const Case cases[] = {
        {"same file", "to-avi " + in + " " + in, 1, "is the input"},
        {"same file even with -y", "to-avi -y " + in + " " + in, 1, "is the input"},
        {"hard link", "to-avi " + in + " " + path("hard.dv") + " -y", 1, "is the input"},
        {"symbolic link", "to-avi " + path("soft.dv") + " " + in + " -y", 1, "is the input"},
        {"standard input", "to-avi - " + in + " -y < " + in, 1, "is the input"},
        {"existing output", "to-avi " + in + " " + path("other.avi"), 1, "already exists (-y"},
        {"existing output, -n", "to-avi -n " + in + " " + path("other.avi"), 0,
         "exists, left as it is"},
        {"generate over an existing file", "generate " + path("other.avi") + " --seconds 1", 1,
         "already exists"},
        {"AVI to standard output", "to-avi " + in + " -", 1, "cannot go to standard output"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const Ran r = run(tool(c.command));
        EXPECT_EQ(r.status, c.status) << r.out;
        EXPECT_NE(r.out.find(c.message), std::string::npos) << r.out;
        // This runs after each case, so a refused run that still wrote part of a file would show
        // here.
        EXPECT_TRUE(readBytes(path("in.dv")) == source) << "the input changed";
        EXPECT_TRUE(readBytes(path("other.avi")) == other) << "an existing file changed";
    }
    // -y replaces what is not the input.
    const Ran replaced = run(tool("to-avi -y " + in + " " + path("other.avi")));
    EXPECT_EQ(replaced.status, 0) << replaced.out;
    // other.avi held a plain copy of the DV input, so new AVI bytes written over it must differ
    // from it. That shows the earlier refusals came from the existence check, not from a file that
    // cannot be written.
    EXPECT_FALSE(readBytes(path("other.avi")) == other);
}

// Each command's --help must exit 0, show a usage line naming the command and describe its exit
// statuses. Every help line must fit 80 columns.
TEST_F(TavrelDv, EveryCommandAnswersHelpAndBadOptionsSayWhichAndWhy) {
    for (const char* command : {"generate", "to-avi", "info", "split", "decode", "capture"}) {
        SCOPED_TRACE(command);
        const Ran help = run(tool(std::string(command) + " --help"));
        EXPECT_EQ(help.status, 0) << help.out;
        EXPECT_NE(help.out.find(std::string("usage: tavrel-dv ") + command), std::string::npos);
        EXPECT_NE(help.out.find("exit status"), std::string::npos) << help.out;
        // Within a terminal's 80 columns.
        std::istringstream lines(help.out);
        for (std::string line; std::getline(lines, line);) EXPECT_LE(line.size(), 80u) << line;
    }
    const Ran version = run(tool("--version"));
    EXPECT_EQ(version.status, 0);
    // rfind with position 0 returns 0 only when the output begins with "tavrel-dv ".
    EXPECT_EQ(version.out.rfind("tavrel-dv ", 0), 0u) << version.out;

    struct Case {
        std::string args;
        const char* message;
    };
    // Each bad value must be named with the reason for refusing it. 1e-300 parses but is shorter
    // than one frame. 1e300 and 100000 parse but are too large. nan is refused as not a number.
    const Case cases[] = {
        {"generate x.dv --seconds abc", "--seconds: \"abc\" is not a number"},
        {"generate x.dv --seconds", "option --seconds needs a value"},
        {"generate x.dv --seconds 1e-300", "less than one frame"},
        {"generate x.dv --seconds 1e300", "out of range"},
        {"generate x.dv --seconds 100000", "out of range"},
        {"generate x.dv --seconds nan", "is not a number"},
        {"generate x.dv --seconds 1 --frobnicate", "unknown option \"--frobnicate\""},
        {"to-avi a.dv", "needs IN.dv and OUT.avi"},
        {"to-avi --pal a.dv b.avi", "unknown option \"--pal\""},
        {"info --json=yes a.dv", "option --json takes no value"},
        {"decode a.dv still.png", "give --frame or --timecode"},
        {"decode a.dv x.png --size huge", "--size: \"huge\""},
        {"split a.dv --size 12", "less than one frame"},
        {"split a.dv --duration -3", "out of range"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.args);
        // Running inside dir_ puts the relative x.dv where the check below looks, so a refused
        // generate that still created its file would fail the test.
        const Ran r = run("cd " + dir_.string() + " && " + tool(c.args));
        EXPECT_EQ(r.status, 2) << r.out;
        EXPECT_NE(r.out.find(c.message), std::string::npos) << r.out;
        EXPECT_FALSE(fs::exists(path("x.dv")));
    }
}

// Both "-" and "/dev/stdin" must read the piped file. At 30 frames a second, as these tests count
// NTSC, 0.5 s gives 15 frames.
TEST_F(TavrelDv, InfoReadsStandardInputByAnyName) {
    ASSERT_EQ(run(tool("generate " + path("in.dv") + " --seconds 0.5")).status, 0);
    for (const char* name : {"-", "/dev/stdin"}) {
        SCOPED_TRACE(name);
        const Ran r = run("cat " + path("in.dv") + " | " + tool(std::string("info ") + name));
        EXPECT_EQ(r.status, 0) << r.out;
        EXPECT_NE(r.out.find("frames:    15"), std::string::npos) << r.out;
    }
}

TEST_F(TavrelDv, DecodeWritesThePicturesAsked) {
    ASSERT_EQ(run(tool("generate " + path("in.dv") + " --seconds 0.2")).status, 0);
    const Ran all = run(tool("decode " + path("in.dv") + " " + path("f%03d.ppm")));
    ASSERT_EQ(all.status, 0) << all.out;
    // With no --frame, decode writes every frame through the %03d pattern. So f000 through f005
    // must exist and f006 must not.
    for (int i = 0; i <= 6; ++i) {  // 0.2 s is 6 frames
        char name[16];
        std::snprintf(name, sizeof name, "f%03d.ppm", i);
        EXPECT_EQ(fs::exists(path(name)), i < 6) << name;
    }
    const auto ppm = readBytes(path("f000.ppm"));
    const std::string header = "P6\n720 480\n255\n";
    ASSERT_GT(ppm.size(), header.size());
    EXPECT_EQ(std::string(ppm.begin(), ppm.begin() + header.size()), header);
    // A binary PPM with an 8-bit maximum has 3 bytes per pixel: 720 × 480 × 3 = 1036800 bytes
    // after the header.
    EXPECT_EQ(ppm.size(), header.size() + 720 * 480 * 3);

    // In time code 00:00:00;03 the NTSC ';' separator marks frame 3. --size half turns 720x480
    // into a 360x240 PNG.
    const Ran one = run(tool("decode --timecode '00:00:00;03' --size half " + path("in.dv") + " " +
                             path("still.png")));
    ASSERT_EQ(one.status, 0) << one.out;
    testsupport::Fields still = testsupport::ffprobe(path("still.png")).stream("v");
    EXPECT_EQ(still["codec_name"] + "," + still["width"] + "," + still["height"], "png,360,240");
    const Ran missing = run(tool("decode --frame 99 " + path("in.dv") + " " + path("x.png")));
    // Asking for a frame the file lacks is a failure (status 1), not bad usage (status 2).
    EXPECT_EQ(missing.status, 1);
    EXPECT_NE(missing.out.find("no frame 99"), std::string::npos) << missing.out;
}

}  // namespace
