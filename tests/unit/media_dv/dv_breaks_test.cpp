#include "media/dv/dv_splitter.h"

#include <gtest/gtest.h>

#include <functional>

namespace tavrel::media {
namespace {

// A recording of `n` NTSC frames as a camcorder writes it: time code counting, the clock ticking
// every 30 frames.
std::vector<DvFrameInfo> recording(int n) {
    std::vector<DvFrameInfo> frames;
    const DvTimecode start{0, 0, 58, 0, true};
    for (int i = 0; i < n; ++i) {
        DvFrameInfo f{DvSystem::Ntsc, DvAudioInfo{48000, 2, 16, 1600}, std::nullopt, std::nullopt};
        f.timecode = advanceTimecode(DvSystem::Ntsc, start, i);
        f.recorded = DvDateTime{2024, 12, 31, 23, 59, 58 + i / 30};
        if (f.recorded->second > 59)
            f.recorded = DvDateTime{2025, 1, 1, 0, 0, f.recorded->second - 60};
        frames.push_back(f);
    }
    return frames;
}

TEST(DvBreakDetector, FindsEachKindOfBreakAtItsFrameAndNothingInACleanRecording) {
    struct Case {
        const char* name;
        std::function<void(std::vector<DvFrameInfo>&)> edit;  // of 120 frames
        std::vector<std::pair<int, DvBreakKind>> breaks;
        std::vector<int> missing, repeated;
    };
    const Case cases[] = {
        {"clean, across a minute and the new year", [](auto&) {}, {}, {}, {}},
        {"time code restart",
         [](auto& f) {
             for (int i = 50; i < 120; ++i)
                 f[i].timecode = advanceTimecode(DvSystem::Ntsc, {0, 0, 0, 0, true}, i - 50);
         },
         {{50, DvBreakKind::TimecodeRestart}},
         {},
         {}},
        {"time code jump",
         [](auto& f) {
             for (int i = 70; i < 120; ++i)
                 f[i].timecode = advanceTimecode(DvSystem::Ntsc, *f[i].timecode, 300);
         },
         {{70, DvBreakKind::TimecodeJump}},
         {},
         {}},
        {"recording date jump, forward and back",
         [](auto& f) {
             for (int i = 40; i < 60; ++i) f[i].recorded->hour = 10;
         },
         {{40, DvBreakKind::RecordingDate}, {60, DvBreakKind::RecordingDate}},
         {},
         {}},
        {"system and audio mode",
         [](auto& f) {
             for (int i = 30; i < 120; ++i) f[i].audio = DvAudioInfo{32000, 2, 12, 1067};
             f[100].system = DvSystem::Pal;
         },
         {{30, DvBreakKind::AudioMode}, {100, DvBreakKind::System}, {101, DvBreakKind::System}},
         {},
         {}},
        {"missing and repeated time codes are no break",
         [](auto& f) {
             f[20].timecode.reset();
             f[21].timecode.reset();
             f[60].timecode = f[59].timecode;
         },
         {},
         {20, 21},
         {60}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        auto frames = recording(120);
        c.edit(frames);
        DvBreakDetector detector;
        std::vector<std::pair<int, DvBreakKind>> breaks;
        std::vector<int> missing, repeated;
        for (int i = 0; i < 120; ++i) {
            const DvFrameVerdict v = detector.feed(frames[i]);
            for (const DvBreak& b : v.breaks) breaks.emplace_back(i, b.kind);
            if (v.timecodeMissing) missing.push_back(i);
            if (v.timecodeRepeated) repeated.push_back(i);
        }
        EXPECT_EQ(breaks, c.breaks);
        EXPECT_EQ(missing, c.missing);
        EXPECT_EQ(repeated, c.repeated);
    }
}

TEST(DvBreakDetector, FramesLostToDamageExcuseAGapOfTheirSize) {
    auto frames = recording(120);
    DvBreakDetector detector;
    for (int i = 0; i < 120; ++i) {
        if (i >= 40 && i < 75) continue;  // 35 frames skipped as damage
        const DvFrameVerdict v = detector.feed(frames[i], i == 75 ? 35 : 0);
        EXPECT_TRUE(v.breaks.empty()) << "frame " << i << ": " << breakKindName(v.breaks[0].kind);
    }
}

TEST(DvSplitter, StartsPartsAtBreaksOrBySizeAndDurationAndAlwaysAtASystemChange) {
    struct Case {
        const char* name;
        DvSplitter::Options options;
        std::vector<int> starts;
    };
    const Case cases[] = {
        {"at breaks", {true, 0, 0}, {0, 50, 100}},
        {"by size alone", {false, 40 * kNtscFrameSize, 0}, {0, 40, 80, 100}},
        {"by duration and at breaks", {true, 0, 45}, {0, 45, 50, 95, 100}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        auto frames = recording(120);
        for (int i = 50; i < 120; ++i)
            frames[i].timecode = advanceTimecode(DvSystem::Ntsc, {1, 0, 0, 0, true}, i);
        for (int i = 100; i < 120; ++i) frames[i].system = DvSystem::Pal;
        DvSplitter splitter(c.options);
        std::vector<int> starts;
        for (int i = 0; i < 120; ++i)
            if (splitter.feed(frames[i], frameSize(frames[i].system)).newPart) starts.push_back(i);
        EXPECT_EQ(starts, c.starts);
    }
}

}  // namespace
}  // namespace tavrel::media
