// Each kind of damage a tape or a cable does, fed through info, to-avi, split and capture (a
// file, and a pipe filled in random chunk sizes): the frames kept, the frames missing, the
// breaks, the files, what --lockstep fills, and the sidecar with its checksums, against what was
// put in and against what FFmpeg keeps of the same bytes.

#include "media/dv/dv_frame.h"
#include "tool_support.h"
#include "text_pattern.h"

#include <random>
#include <set>
#include <sstream>

namespace {

using namespace tavrel_dv_test;
using namespace tavrel::media;

using Bytes = std::vector<std::uint8_t>;

// The input as pieces: whole frames, and what is not a frame (garbage, a frame cut short).
struct Piece {
    Bytes bytes;
    bool frame;
};
using Tape = std::vector<Piece>;

Bytes join(const Tape& tape) {
    Bytes out;
    for (const Piece& p : tape) out.insert(out.end(), p.bytes.begin(), p.bytes.end());
    return out;
}

std::uint8_t* block(Piece& p, int seq, int b) {
    return p.bytes.data() + seq * kDifSequenceSize + b * kDifBlockSize;
}

// The first AAUX pack of `slot` (0 source, 1 source control) of sequence `seq`.
std::uint8_t* aaux(Piece& p, int seq, int slot) {
    return block(p, seq, 6 + 16 * ((seq % 2 == 0 ? 3 : 0) + slot)) + 3;
}

void withoutSubcode(Piece& p) {
    for (int seq = 0; seq < 10; ++seq) {
        for (int b = 1; b <= 2; ++b)
            for (int k = 0; k < 6; ++k) std::fill_n(block(p, seq, b) + 6 + 8 * k, 5, 0xff);
        for (int b = 3; b <= 5; ++b)
            for (int k = 0; k < 15; ++k) {
                std::uint8_t* pack = block(p, seq, b) + 3 + 5 * k;
                if (pack[0] == 0x62 || pack[0] == 0x63) std::fill_n(pack, 5, 0xff);
            }
    }
}

struct Expect {
    std::int64_t kept, missing, breaks, files, lockstep;
    int status;  // of to-avi, split and capture: 0 clean, 3 frames missing or damaged
};

struct DamageCase {
    const char* name;
    std::function<void(Tape&)> damage;
    Expect expect;
    bool alignedForFfmpeg = true;  // FFmpeg's packets are the frames put in
};

std::int64_t number(const std::string& text, const std::string& key) {
    const auto at = text.find("\"" + key + "\": ");
    if (at == std::string::npos) return -1;
    return std::stoll(text.substr(at + key.size() + 4));
}

std::int64_t occurrences(const std::string& text, const std::string& what) {
    std::int64_t n = 0;
    for (auto at = text.find(what); at != std::string::npos; at = text.find(what, at + 1)) ++n;
    return n;
}

// "3 files, 120 frames, 0 damaged, 1 missing": the capture's summary, its counts.
std::string summary(const std::string& out) {
    const auto m = tavrel::testsupport::firstMatch(
        out, R"((\d+) files?, (\d+) frames?, (\d+) damaged, (\d+) missing)");
    return m ? (*m)[0] : "no summary in: " + out;
}

// The MD5s ffmpeg's framemd5 muxer gives the video packets of a raw DV file.
std::vector<std::string> ffmpegFrameMd5(const std::string& file) {
    const Ran r = run("ffmpeg -v error -i " + file + " -map 0:v -c copy -f framemd5 -");
    std::vector<std::string> md5s;
    std::istringstream lines(r.out);
    for (std::string line; std::getline(lines, line);)
        if (!line.empty() && line[0] != '#') md5s.push_back(line.substr(line.rfind(' ') + 1));
    return md5s;
}

std::vector<std::string> sidecarMd5(const std::string& json) {
    std::vector<std::string> md5s;
    for (const auto& hex : tavrel::testsupport::everyMatch(json, "\"([0-9a-f]{32})\""))
        md5s.push_back(hex[1]);
    return md5s;
}

class Damage : public TavrelDv {
  protected:
    // Captures `bytes` from standard input, written in chunks of random size.
    Ran captureInChunks(const Bytes& bytes, const std::string& dir, unsigned seed) {
        fs::create_directories(dir);
        const std::string out = dir + ".out";
        std::FILE* pipe = ::popen(
            (tool("capture --lockstep --format dv - " + dir) + " > " + out + " 2>&1").c_str(), "w");
        std::mt19937 random(seed);
        for (std::size_t at = 0; at < bytes.size();) {
            const std::size_t n = std::min<std::size_t>(1 + random() % 250000, bytes.size() - at);
            std::fwrite(bytes.data() + at, 1, n, pipe);
            std::fflush(pipe);
            at += n;
        }
        const int status = ::pclose(pipe);
        return {WIFEXITED(status) ? WEXITSTATUS(status) : -1, testsupport::readText(out)};
    }
};

TEST_F(Damage, EveryKindOfDamageIsCountedAlikeByEveryCommandWhateverTheChunking) {
    ASSERT_EQ(run(tool("generate " + path("clean.dv") + " --seconds 4")).status, 0);
    const Bytes clean = readBytes(path("clean.dv"));
    ASSERT_EQ(clean.size(), 120 * kFrame);
    Tape source;
    for (int i = 0; i < 120; ++i)
        source.push_back(
            {Bytes(clean.begin() + i * kFrame, clean.begin() + (i + 1) * kFrame), true});

    const DamageCase cases[] = {
        {"bit errors in block IDs",
         [](Tape& t) {
             for (int f : {30, 60})
                 for (int seq = 0; seq < 10; ++seq) block(t[f], seq, 50 + seq)[1] ^= 0x40;
         },
         {120, 0, 0, 1, 120, 3}},
        {"a frame without subcode", [](Tape& t) { withoutSubcode(t[60]); }, {120, 0, 0, 1, 120, 0}},
        {"garbage between frames",
         [](Tape& t) {
             Bytes garbage(3333);
             std::mt19937 random(3);
             for (auto& b : garbage) b = static_cast<std::uint8_t>(random());
             t.insert(t.begin() + 60, Piece{garbage, false});
         },
         {120, 0, 0, 1, 120, 0},
         false},
        {"a bit error in the header block's ID",
         [](Tape& t) { t[60].bytes[0] ^= 0x80; },
         {120, 0, 0, 1, 120, 3}},
        {"a header destroyed",
         [](Tape& t) {
             for (int b = 0; b < 3; ++b) block(t[60], 0, b)[1] ^= 0x50;
             t[60].frame = false;
         },
         {119, 1, 0, 1, 120, 3},
         false},
        {"a truncated tail",
         [](Tape& t) {
             t.back().bytes.resize(kFrame - 5000);
             t.back().frame = false;
         },
         {119, 0, 0, 1, 119, 3},
         false},
        {"five frames dropped",
         [](Tape& t) { t.erase(t.begin() + 60, t.begin() + 65); },
         {115, 5, 0, 1, 120, 3}},
        {"a one-frame gap", [](Tape& t) { t.erase(t.begin() + 60); }, {119, 1, 0, 1, 120, 3}},
        {"a glitched pack copy",
         [](Tape& t) {
             aaux(t[60], 0, 0)[4] ^= 0x08;           // the first AAUX source pack: 32 kHz
             block(t[90], 0, 1)[6 + 8 + 2] ^= 0x01;  // one copy of the date: the next day
         },
         {120, 0, 0, 1, 120, 0}},
        {"a REC START flag",
         [](Tape& t) {
             for (int seq = 0; seq < 10; ++seq) aaux(t[60], seq, 1)[2] &= 0x7f;
         },
         {120, 0, 1, 2, 120, 0}},
    };
    for (const DamageCase& c : cases) {
        SCOPED_TRACE(c.name);
        const std::string name = std::to_string(&c - cases);
        Tape tape = source;
        c.damage(tape);
        const Bytes bytes = join(tape);
        const std::string in = path(name + ".dv");
        writeBytes(in, bytes);

        // info: the frames, the missing ones, the breaks.
        const Ran info = run(tool("info --json " + in));
        ASSERT_EQ(info.status, 0) << info.out;
        EXPECT_EQ(number(info.out, "frames"), c.expect.kept);
        EXPECT_EQ(number(info.out, "missing_frames"), c.expect.missing);
        EXPECT_EQ(occurrences(info.out, "\"kind\": \""), c.expect.breaks) << info.out;

        // FFmpeg never keeps more of the frames put in.
        std::set<Bytes> putIn;
        for (const Piece& p : tape)
            if (p.frame) putIn.insert(p.bytes);
        const Bytes ffmpeg = testsupport::ffmpegVideoCopy(in).bytes;
        std::int64_t ffmpegKept = 0;
        for (std::size_t at = 0; at + kFrame <= ffmpeg.size(); at += kFrame)
            ffmpegKept += putIn.count(Bytes(ffmpeg.begin() + at, ffmpeg.begin() + at + kFrame));
        EXPECT_GE(c.expect.kept, ffmpegKept);

        // to-avi: every frame kept in the file; the sidecar says what the file holds, its frame
        // MD5s are framemd5's of the input, MD5SUMS checks.
        const std::string aviDir = path(name + "-avi");
        fs::create_directories(aviDir);
        const std::string avi = aviDir + "/out.avi";
        const Ran toAvi = run(tool("to-avi " + in + " " + avi));
        EXPECT_EQ(toAvi.status, c.expect.status) << toAvi.out;
        const auto probed = testsupport::ffprobe(avi, {.countFrames = true});
        EXPECT_EQ(probed.stream("v").at("nb_read_frames"), std::to_string(c.expect.kept));
        const auto sidecarBytes = readBytes(avi + ".tavrel.json");
        const std::string sidecar(sidecarBytes.begin(), sidecarBytes.end());
        EXPECT_EQ(number(sidecar, "frames"), c.expect.kept);
        EXPECT_EQ(number(sidecar, "missing_frames"), c.expect.missing);
        if (c.alignedForFfmpeg) {
            EXPECT_EQ(sidecarMd5(sidecar), ffmpegFrameMd5(in));
        }
        EXPECT_EQ(run("cd " + aviDir + " && md5sum -c --quiet MD5SUMS").status, 0);

        // split: the files, each frame in one of them.
        const std::string splitDir = path(name + "-split");
        fs::create_directories(splitDir);
        const Ran split = run(tool("split --dir " + splitDir + " " + in));
        EXPECT_EQ(split.status, c.expect.status) << split.out;
        std::int64_t parts = 0;
        std::uintmax_t partBytes = 0;
        for (const auto& e : fs::directory_iterator(splitDir))
            if (e.path().extension() == ".dv") ++parts, partBytes += fs::file_size(e.path());
        EXPECT_EQ(parts, c.expect.files);
        EXPECT_EQ(partBytes, static_cast<std::uintmax_t>(c.expect.kept) * kFrame);
        EXPECT_EQ(run("cd " + splitDir + " && md5sum -c --quiet MD5SUMS").status, 0);

        // capture from the file, then with --lockstep from the file and from a pipe filled in
        // random chunks: the same counts every time.
        const std::string capDir = path(name + "-cap");
        fs::create_directories(capDir);
        const Ran captured = run(tool("capture --format dv " + in + " " + capDir));
        EXPECT_EQ(captured.status, c.expect.status) << captured.out;
        EXPECT_EQ(summary(captured.out),
                  std::to_string(c.expect.files) + (c.expect.files == 1 ? " file, " : " files, ") +
                      std::to_string(c.expect.kept) + " frames, " +
                      summary(captured.out)
                          .substr(summary(captured.out).find("frames, ") + 8,
                                  summary(captured.out).find(" damaged") -
                                      summary(captured.out).find("frames, ") - 8) +
                      " damaged, " + std::to_string(c.expect.missing) + " missing");
        const std::string lockDir = path(name + "-lock");
        fs::create_directories(lockDir);
        const Ran lockstep = run(tool("capture --lockstep --format dv " + in + " " + lockDir));
        const std::string whole = summary(lockstep.out);
        EXPECT_NE(whole.find(", " + std::to_string(c.expect.lockstep) + " frames,"),
                  std::string::npos)
            << lockstep.out;
        for (unsigned seed : {1u, 2u}) {
            SCOPED_TRACE("chunks, seed " + std::to_string(seed));
            const Ran chunked =
                captureInChunks(bytes, path(name + "-chunks" + std::to_string(seed)), seed);
            EXPECT_EQ(chunked.status, c.expect.status) << chunked.out;
            EXPECT_EQ(summary(chunked.out), whole);
        }
    }
}

// The per-frame table compares two transfers frame by frame: one line a frame, its MD5 the one
// FFmpeg's framemd5 gives the same frame.
TEST_F(Damage, InfoFramesListsEveryFrameWithItsMd5) {
    ASSERT_EQ(run(tool("generate " + path("in.dv") + " --seconds 1")).status, 0);
    const Ran csv = run(tool("info --frames csv " + path("in.dv")));
    ASSERT_EQ(csv.status, 0) << csv.out;
    std::istringstream lines(csv.out);
    std::string line;
    std::getline(lines, line);
    EXPECT_EQ(line.rfind("frame,timecode,recorded,", 0), 0u) << line;
    std::vector<std::string> md5s;
    while (std::getline(lines, line)) md5s.push_back(line.substr(line.rfind(',') + 1));
    EXPECT_EQ(md5s, ffmpegFrameMd5(path("in.dv")));
    const Ran json = run(tool("info --frames json " + path("in.dv")));
    EXPECT_EQ(occurrences(json.out, "\"md5\": \""), 30) << json.out;
    if (run("command -v python3").status == 0) {
        EXPECT_EQ(
            run(tool("info --frames json " + path("in.dv")) + " | python3 -m json.tool").status, 0);
    }
}

// A size limit holds for AVI files too, their headers and indexes included; no frame is lost
// across the files.
TEST_F(Damage, SizeIsAHardLimitForEveryFormat) {
    ASSERT_EQ(run(tool("generate " + path("in.dv") + " --seconds 4")).status, 0);
    for (const char* format : {"avi", "dv"}) {
        SCOPED_TRACE(format);
        const std::string dir = path(std::string("out-") + format);
        fs::create_directories(dir);
        const Ran r = run(tool("capture --size 5M --format " + std::string(format) + " " +
                               path("in.dv") + " " + dir));
        ASSERT_EQ(r.status, 0) << r.out;
        EXPECT_NE(r.out.find(", 120 frames,"), std::string::npos) << r.out;
        std::vector<std::uintmax_t> sizes;
        for (const auto& e : fs::directory_iterator(dir))
            if (e.path().extension() == std::string(".") + format)
                sizes.push_back(fs::file_size(e.path()));
        std::sort(sizes.begin(), sizes.end());
        ASSERT_GE(sizes.size(), 3u) << r.out;
        EXPECT_LE(sizes.back(), 5u << 20);
        // Full up to the limit, but for the last.
        EXPECT_GT(sizes[1], 4u << 20);
    }
}

}  // namespace
