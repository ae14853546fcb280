/*
 * Runs the tavrel-dv program on files it generates, and on copies that are cut short, mixed
 * between systems, damaged in one block or pure noise, then checks its exit status and the exact
 * wording of its output. ffprobe and FFmpeg serve as an outside reader: generated DV must probe as
 * DV video with 48 kHz PCM sound, and an AVI that FFmpeg wraps around the same frames must read
 * back with the same count and time code. Status 2 is expected for bad usage and status 1 for a
 * run that cannot do its work, such as no frames, a missing file or a full device. Counts of one
 * must be printed in the singular.
 */
#include "media/dv/dv_frame.h"
#include "tool_support.h"
#include "text_pattern.h"

namespace {

using namespace tavrel_dv_test;

// NTSC gives 120 frames in 4 s, lasting 4.004 s at 29.97 frames a second, with its last time code
// ending ;29. PAL gives 100 frames at 25 a second, lasting exactly 4.000 s, with its last time
// code ending :24.
TEST_F(TavrelDv, GeneratesDvThatFfprobeAndInfoRead) {
    struct Case {
        const char* flags;
        const char* system;
        int frames;  // in 4 seconds
        const char* duration;
        const char* lastTimecode;
    };
    for (const Case& c : {Case{"", "NTSC", 120, "4.004", "00:00:03;29"},
                          Case{"--pal", "PAL", 100, "4.000", "00:00:03:24"}}) {
        SCOPED_TRACE(c.system);
        const std::string dv = path("out.dv");
        const Ran generated = run(tool("generate -y " + dv + " --seconds 4 " + c.flags));
        ASSERT_EQ(generated.status, 0) << generated.out;

        // countFrames makes ffprobe read every frame, so nb_read_frames is the count a reader
        // actually finds.
        const testsupport::ProbeResult probe = testsupport::ffprobe(dv, {.countFrames = true});
        ASSERT_TRUE(probe.ok) << probe.errors;
        ASSERT_EQ(probe.streams.size(), 2u);
        EXPECT_EQ(probe.streams[0].at("codec_name"), "dvvideo");
        EXPECT_EQ(probe.streams[0].at("nb_read_frames"), std::to_string(c.frames));
        EXPECT_EQ(probe.streams[1].at("codec_name"), "pcm_s16le");
        EXPECT_EQ(probe.streams[1].at("sample_rate"), "48000");
        EXPECT_TRUE(probe.format.at("duration").starts_with(c.duration))
            << probe.format.at("duration");

        const Ran info = run(tool("info " + dv));
        ASSERT_EQ(info.status, 0) << info.out;
        // The time code line's separator is chosen by the system's first letter: ';' for NTSC, ':'
        // for PAL.
        for (const std::string& line :
             {std::string("system:    ") + c.system,
              std::string("audio:     48000 Hz, 16-bit, 2 channels"),
              "frames:    " + std::to_string(c.frames),
              "duration:  " + std::string(c.duration) + " s",
              "timecode:  00:00:00" + std::string(c.system[0] == 'N' ? ";" : ":") + "00 - " +
                  c.lastTimecode}) {
            EXPECT_NE(info.out.find(line), std::string::npos) << line << "\n" << info.out;
        }
        // Only the leading digit of the recording date is checked.
        EXPECT_NE(info.out.find("recorded:  2"), std::string::npos) << info.out;

        // The same frames inside an AVI that FFmpeg wrapped.
        const std::string avi = path("out.avi");
        // -c:v copy puts the same DV frames unchanged into the AVI, so the count and last time
        // code must match the raw file.
        ASSERT_EQ(run("ffmpeg -v error -y -i " + dv + " -c:v copy -c:a pcm_s16le " + avi).status,
                  0);
        const Ran aviInfo = run(tool("info " + avi));
        ASSERT_EQ(aviInfo.status, 0) << aviInfo.out;
        EXPECT_NE(aviInfo.out.find("(DV AVI)"), std::string::npos);
        EXPECT_NE(aviInfo.out.find("frames:    " + std::to_string(c.frames)), std::string::npos)
            << aviInfo.out;
        EXPECT_NE(aviInfo.out.find(c.lastTimecode), std::string::npos);
    }
}

TEST_F(TavrelDv, InfoCountsDamageAndFailsOnlyWithoutFrames) {
    ASSERT_EQ(run(tool("generate " + path("ntsc.dv") + " --seconds 0.2")).status, 0);
    ASSERT_EQ(run(tool("generate " + path("pal.dv") + " --seconds 0.2 --pal")).status, 0);
    const std::string ntsc = path("ntsc.dv"), pal = path("pal.dv");
    // 120000-byte NTSC frames: cut inside frame 3, a PAL frame after frame 2, a block ID of
    // frame 4 damaged (damage inside a frame kept).
    ASSERT_EQ(run("head -c 365000 " + ntsc + " > " + path("cut.dv")).status, 0);
    // 240000 bytes are two NTSC frames. The 0.2 s PAL file then adds 5 frames at 25 a second,
    // giving the 7 expected.
    ASSERT_EQ(run("head -c 240000 " + ntsc + " > " + path("mixed.dv") + " && cat " + pal + " >> " +
                  path("mixed.dv"))
                  .status,
              0);
    // Each DIF sequence is 150 blocks × 80 bytes = 12000 bytes. So the offset falls in frame 4,
    // block 20 of sequence 1, which is block 170. The three 0xff bytes overwrite that block's ID.
    ASSERT_EQ(run("cp " + ntsc + " " + path("damaged.dv") +
                  " && printf '\\377\\377\\377' | dd of=" + path("damaged.dv") +
                  " bs=1 seek=$((4*120000+12000+80*20)) conv=notrunc status=none")
                  .status,
              0);
    ASSERT_EQ(run("head -c 300000 /dev/urandom > " + path("noise.dv")).status, 0);

    struct Case {
        const char* file;
        int status;
        std::vector<std::string> lines;
    };
    // 365000 = 3 × 120000 + 5000, so the cut file holds 3 whole frames and 5000 trailing bytes are
    // skipped at the end.
    const Case cases[] = {
        {"cut.dv", 0, {"frames:    3", "skipped:   5000 bytes in 1 place", "at the end"}},
        {"mixed.dv", 0, {"frames:    7", "frame 2: system NTSC -> PAL"}},
        {"damaged.dv",
         0,
         {"frames:    6", "bad block IDs: 1 frame, 1 DIF block, kept: frame 4 (1 from block 170)",
          "skipped:   none"}},
        {"noise.dv", 1, {"no DV frames (skipped 300000 bytes"}},
        {"missing.dv", 1, {"cannot open"}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.file);
        const Ran info = run(tool("info " + path(c.file)));
        EXPECT_EQ(info.status, c.status) << info.out;
        // The file's path must appear in the output even when it cannot be opened.
        EXPECT_NE(info.out.find(path(c.file)), std::string::npos) << info.out;
        for (const std::string& line : c.lines)
            EXPECT_NE(info.out.find(line), std::string::npos) << line << "\n" << info.out;
    }
}

TEST_F(TavrelDv, RejectsBadArgumentsAndUnwritableOutput) {
    for (const char* args : {"", "frobnicate", "generate out.dv", "generate out.dv --seconds -1",
                             "generate --seconds 2", "info"}) {
        SCOPED_TRACE(args);
        const Ran r = run("cd " + dir_.string() + " && " + tool(args));
        EXPECT_EQ(r.status, 2) << r.out;
        EXPECT_NE(r.out.find("usage"), std::string::npos) << r.out;
    }
    const Ran r = run(tool("generate " + path("no/such/dir/out.dv") + " --seconds 1"));
    EXPECT_EQ(r.status, 1);
    EXPECT_NE(r.out.find("no/such/dir/out.dv"), std::string::npos) << r.out;
    // Writes to /dev/full fail with ENOSPC, so this is checked only where that device exists.
    if (fs::exists("/dev/full")) {
        const Ran full = run(tool("generate /dev/full --seconds 1"));
        EXPECT_EQ(full.status, 1);
        EXPECT_NE(full.out.find("No space left"), std::string::npos) << full.out;
    }
}

// One of a thing is said in the singular: "1 frame", "1 picture", "1 place", never "1 frames".
TEST_F(TavrelDv, OneOfAThingIsSaidInTheSingular) {
    // Keeping one NTSC frame and putting a single 0x55 byte in front means every command meets
    // exactly one frame and one skipped byte.
    ASSERT_EQ(run(tool("generate " + path("in.dv") + " --seconds 1")).status, 0);
    // One stray byte, then one frame.
    auto bytes = readBytes(path("in.dv"));
    bytes.resize(tavrel::media::kNtscFrameSize);
    bytes.insert(bytes.begin(), 0x55);
    writeBytes(path("one.dv"), bytes);
    const std::string one = path("one.dv");
    fs::create_directories(path("parts"));
    fs::create_directories(path("captured"));
    struct Case {
        std::string command, said;
    };
    const Case cases[] = {
        {"info " + one, "frames:    1"},
        {"to-avi " + one + " " + path("one.avi"), "one.avi: 1 frame ("},
        {"split --dir " + path("parts") + " " + one, "(1 frame)"},
        {"capture - " + path("captured") + " < " + one, "1 file, 1 frame,"},
        {"decode --frame 0 " + one + " " + path("one.png"), "1 picture written"},
    };
    // The \b before 1 stops "11 frames" or "21 frames" from matching. Only a count of exactly one
    // followed by a plural word is caught.
    const std::string plural = R"(\b1 (frames|pictures|places|files|bytes|channels)\b)";
    for (const Case& c : cases) {
        SCOPED_TRACE(c.command);
        const Ran r = run(tool(c.command));
        EXPECT_NE(r.out.find(c.said), std::string::npos) << r.out;
        EXPECT_FALSE(tavrel::testsupport::matchesSomewhere(r.out, plural)) << r.out;
        // Capture counts what it skips as missing frames, none here.
        if (c.command.starts_with("info") || c.command.starts_with("capture")) continue;
        // This check runs for to-avi, split and decode, each of which must name the stray byte in
        // the singular.
        EXPECT_NE(r.out.find("skipped 1 byte in 1 place"), std::string::npos) << r.out;
    }
}

}  // namespace
