// Passes of one generated tape, each damaged on its own (blocks concealed, frames dropped, time
// code lost, a late start, an early end, blank tape, a frame sent twice), merged: the file holds
// every frame some pass holds, once and in order, and of each frame a clean copy of every block
// some pass read clean, checked block by block against the tape; the report's figures are the
// damage put in. Passes of two tapes are refused; a pass merged with itself is that pass.

#include "media/dv/dv_frame.h"
#include "tool_support.h"

#include <cstring>
#include <map>
#include <random>
#include <set>

namespace {

using namespace tavrel_dv_test;
using namespace tavrel::media;

constexpr int kBlocks = 1500;
constexpr int kTapeFrames = 240;  // two recordings of 120, the second's time code from zero
using Bytes = std::vector<std::uint8_t>;

std::uint8_t* blockAt(Bytes& frame, int i) {
    return frame.data() + static_cast<std::size_t>(i) * kDifBlockSize;
}

// One frame of a pass: the tape frame it reads, its bytes, and which of its blocks differ from
// the tape's (concealed, error samples, subcode lost).
struct PassFrame {
    int tape;  // -1: blank tape the deck sent
    Bytes bytes;
    std::vector<bool> bad;
};

struct PassPlan {
    double concealed;  // the share of picture and sound blocks damaged
    int first, last;   // the tape frames it runs over
    std::set<int> dropped;
    std::pair<int, int> noTimecode{0, 0};  // tape frames [from, to) without subcode
    std::pair<int, int> blank{0, 0};       // tape frames [from, to) read as blank tape
    int repeated = -1;                     // a tape frame the deck sent twice
};

std::vector<PassFrame> makePass(const std::vector<Bytes>& tape, const PassPlan& plan,
                                unsigned seed) {
    std::mt19937 random(seed);
    std::bernoulli_distribution hit(plan.concealed);
    std::vector<PassFrame> pass;
    for (int t = plan.first; t <= plan.last; ++t) {
        if (plan.dropped.count(t)) continue;
        PassFrame f{t, tape[t], std::vector<bool>(kBlocks, false)};
        if (t >= plan.blank.first && t < plan.blank.second) {
            // No subcode, no date, a black picture: nothing the tape recorded.
            for (int i = 0; i < kBlocks; ++i) {
                const DifBlockKind kind = difBlockKind(i % 150);
                std::uint8_t* b = blockAt(f.bytes, i);
                if (kind == DifBlockKind::Subcode || kind == DifBlockKind::Vaux)
                    std::fill(b + 3, b + kDifBlockSize, 0xff);
                if (kind == DifBlockKind::Video) std::fill(b + 3, b + kDifBlockSize, 0);
            }
            f.tape = -1;
            pass.push_back(std::move(f));
            continue;
        }
        for (int i = 0; i < kBlocks; ++i) {
            const DifBlockKind kind = difBlockKind(i % 150);
            std::uint8_t* b = blockAt(f.bytes, i);
            if (kind == DifBlockKind::Subcode && t >= plan.noTimecode.first &&
                t < plan.noTimecode.second) {
                std::fill(b + 3, b + kDifBlockSize, 0xff);
                f.bad[i] = true;
            }
            if ((kind != DifBlockKind::Video && kind != DifBlockKind::Audio) || !hit(random))
                continue;
            f.bad[i] = true;
            if (kind == DifBlockKind::Video) {
                // The status says concealed; what the block holds is whatever the deck made.
                b[3] = static_cast<std::uint8_t>(0x70 | (b[3] & 0x0f));
                for (std::size_t k = 4; k < kDifBlockSize; ++k)
                    b[k] ^= static_cast<std::uint8_t>(1 + random() % 255);
            } else {
                for (std::size_t k = 8; k < kDifBlockSize; k += 2) b[k] = 0x80, b[k + 1] = 0;
            }
        }
        pass.push_back(f);
        if (t == plan.repeated) pass.push_back(f);
    }
    return pass;
}

Bytes joined(const std::vector<PassFrame>& pass) {
    Bytes out;
    for (const PassFrame& f : pass) out.insert(out.end(), f.bytes.begin(), f.bytes.end());
    return out;
}

std::int64_t number(const std::string& text, const std::string& key, std::size_t from = 0) {
    const auto at = text.find("\"" + key + "\": ", from);
    if (at == std::string::npos) return -1;
    return std::stoll(text.substr(at + key.size() + 4));
}

std::string text(const fs::path& file) {
    const Bytes bytes = readBytes(file);
    return {bytes.begin(), bytes.end()};
}

class Merge : public TavrelDv {
  protected:
    // The tape: two recordings of four seconds, the second's time code starting again at zero.
    std::vector<Bytes> tape() {
        EXPECT_EQ(run(tool("generate " + path("tape.dv") + " --seconds 4 --recordings 2")).status,
                  0);
        const Bytes all = readBytes(path("tape.dv"));
        EXPECT_EQ(all.size(), kTapeFrames * kFrame);
        std::vector<Bytes> frames;
        for (int t = 0; t < kTapeFrames; ++t) {
            frames.emplace_back(all.begin() + t * kFrame, all.begin() + (t + 1) * kFrame);
            if (t >= kTapeFrames / 2)
                writeTimecode(frames.back(),
                              advanceTimecode(DvSystem::Ntsc, {0, 0, 0, 0, true}, t - 120));
        }
        return frames;
    }
};

TEST_F(Merge, KeepsEveryFrameOnceAndEveryBlockSomePassReadClean) {
    const std::vector<Bytes> source = tape();
    ASSERT_EQ(source.size(), static_cast<std::size_t>(kTapeFrames));
    // Frame 70 is lost by every pass. Pass 3's frames 130-132 are lost too, which pass 2 reads
    // as blank tape: lost from both when those two are merged.
    const PassPlan plans[] = {
        {0.001, 0, 239, {60, 61, 62, 63, 64, 70}, {150, 180}},
        {0.01, 30, 239, {70}, {}, {100, 140}},
        {0.05, 0, 199, {70, 130, 131, 132}, {}, {}, 90},
    };
    std::vector<std::vector<PassFrame>> passes;
    for (std::size_t p = 0; p < 3; ++p) {
        passes.push_back(makePass(source, plans[p], 7 + static_cast<unsigned>(p)));
        writeBytes(path("pass" + std::to_string(p + 1) + ".dv"), joined(passes.back()));
    }
    ASSERT_EQ(run(tool("to-avi " + path("pass1.dv") + " " + path("pass1.avi"))).status, 3);

    struct Case {
        const char* name;
        std::vector<int> passes;
        const char* out;  // its extension gives the format
        bool firstAsAvi = false;
    };
    const Case cases[] = {
        {"passes 1 and 2", {0, 1}, "12.dv"},
        {"passes 1 and 3", {0, 2}, "13.dv"},
        {"passes 2 and 3, into AVI", {1, 2}, "23.avi"},
        {"all three", {0, 1, 2}, "123.dv"},
        {"all three the other way round", {2, 1, 0}, "321.dv"},
        {"pass 1 as AVI with pass 2", {0, 1}, "12a.dv", true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // What the passes hold: each tape frame's copies, by pass.
        std::map<int, std::vector<const PassFrame*>> held;
        std::vector<std::int64_t> read(c.passes.size()), blank(c.passes.size()),
            repeats(c.passes.size());
        std::string inputs;
        for (std::size_t k = 0; k < c.passes.size(); ++k) {
            const int p = c.passes[k];
            inputs +=
                path("pass" + std::to_string(p + 1) + (k == 0 && c.firstAsAvi ? ".avi " : ".dv "));
            std::set<int> seen;
            for (const PassFrame& f : passes[p]) {
                ++read[k];
                if (f.tape < 0) {
                    ++blank[k];
                } else if (!seen.insert(f.tape).second) {
                    ++repeats[k];
                } else {
                    held[f.tape].push_back(&f);
                }
            }
        }
        const std::string out = path(c.out);
        const Ran merged = run(tool("merge " + inputs + "-o " + out + " --report " +
                                    path(std::string(c.out) + ".json")));
        // Frame 70 is missing from every pass: finished with damage left.
        ASSERT_EQ(merged.status, 3) << merged.out;
        const Bytes file = std::string(c.out).ends_with(".avi")
                               ? testsupport::ffmpegVideoCopy(out).bytes
                               : readBytes(out);

        // Every frame some pass holds, once, in tape order; each block clean where any copy is.
        ASSERT_EQ(file.size(), held.size() * kFrame) << merged.out;
        std::int64_t damagedBlocks = 0, damagedFrames = 0, repaired = 0, wrongBlocks = 0;
        std::size_t k = 0;
        for (const auto& [t, copies] : held) {
            Bytes frame(file.begin() + k * kFrame, file.begin() + (k + 1) * kFrame);
            Bytes clean = source[t];
            int damaged = 0, fewest = kBlocks;
            for (const PassFrame* copy : copies) {
                int n = 0;
                for (int i = 0; i < kBlocks; ++i) n += copy->bad[i] && i % 150 > 5;
                fewest = std::min(fewest, n);
            }
            for (int i = 0; i < kBlocks; ++i) {
                bool everyCopyBad = true;
                for (const PassFrame* copy : copies) everyCopyBad = everyCopyBad && copy->bad[i];
                const bool same = !std::memcmp(blockAt(frame, i), blockAt(clean, i), kDifBlockSize);
                if (same == everyCopyBad) ++wrongBlocks;
                damaged += everyCopyBad;
            }
            damagedBlocks += damaged;
            damagedFrames += damaged > 0;
            repaired += damaged < fewest;
            ++k;
        }
        EXPECT_EQ(wrongBlocks, 0);

        // The report says what was put in.
        const std::string report = text(path(std::string(c.out) + ".json"));
        EXPECT_EQ(report, text(out + ".tavrel.json"));
        std::int64_t missing = 0;
        for (int t = held.begin()->first; t <= held.rbegin()->first; ++t) missing += !held.count(t);
        EXPECT_EQ(number(report, "frames"), static_cast<std::int64_t>(held.size()));
        EXPECT_EQ(number(report, "missing_frames"), missing);
        EXPECT_EQ(number(report, "frames_missing_from_every_pass"), missing);
        EXPECT_EQ(number(report, "blocks_damaged_in_every_pass"), damagedBlocks);
        EXPECT_EQ(number(report, "frames_damaged_in_every_pass"), damagedFrames);
        EXPECT_EQ(number(report, "frames_repaired"), repaired);
        std::int64_t taken = 0;
        std::size_t at = report.find("\"merge\"");
        for (std::size_t p = 0; p < c.passes.size(); ++p) {
            at = report.find("{\"file\": ", at + 1);
            EXPECT_EQ(number(report, "frames", at), read[p]);
            EXPECT_EQ(number(report, "blank_left_out", at), blank[p]);
            EXPECT_EQ(number(report, "repeats_left_out", at), repeats[p]);
            taken += number(report, "blocks_taken", at);
        }
        EXPECT_EQ(taken, static_cast<std::int64_t>(held.size()) * kBlocks);
        auto count = [](std::int64_t n, const char* what) {
            return std::to_string(n) + " " + what + (n == 1 ? "" : "s");
        };
        EXPECT_NE(merged.out.find(count(repaired, "frame") + " repaired, " +
                                  count(damagedBlocks, "block") + " damaged in every pass"),
                  std::string::npos)
            << merged.out;
    }
}

TEST_F(Merge, RefusesPassesOfTwoTapesAndLeavesAPassMergedWithItselfAsItIs) {
    const std::vector<Bytes> source = tape();
    Bytes one;
    for (const Bytes& f : source) one.insert(one.end(), f.begin(), f.end());
    writeBytes(path("one.dv"), one);
    // Another tape with the same time code and dates: its pictures are others.
    struct Other {
        const char* name;
        int frames;
    };
    for (const Other& o : {Other{"long", 200}, Other{"short", 60}}) {
        SCOPED_TRACE(o.name);
        Bytes other;
        for (int t = 0; t < o.frames; ++t) {
            Bytes f = source[(t + 15) % kTapeFrames];
            const auto info = parseFrame(source[t]);
            writeTimecode(f, *info->timecode);
            writeRecordingDateTime(f, *info->recorded);
            other.insert(other.end(), f.begin(), f.end());
        }
        writeBytes(path("other.dv"), other);
        const Ran refused = run(
            tool("merge -y " + path("one.dv") + " " + path("other.dv") + " -o " + path("x.dv")));
        EXPECT_EQ(refused.status, 1) << refused.out;
        EXPECT_NE(refused.out.find("not passes of one tape"), std::string::npos) << refused.out;
        EXPECT_FALSE(fs::exists(path("x.dv")));
        EXPECT_FALSE(fs::exists(path("x.dv.part")));
    }

    PassPlan plan{0.02, 0, 239, {100, 101}, {20, 40}};
    writeBytes(path("pass.dv"), joined(makePass(source, plan, 3)));
    const Ran self =
        run(tool("merge " + path("pass.dv") + " " + path("pass.dv") + " -o " + path("self.dv")));
    EXPECT_EQ(self.status, 3) << self.out;
    EXPECT_TRUE(readBytes(path("self.dv")) == readBytes(path("pass.dv")));
    EXPECT_NE(self.out.find("0 frames repaired"), std::string::npos) << self.out;
}

}  // namespace
