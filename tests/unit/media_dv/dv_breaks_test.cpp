/*
 * Tests break detection over sequences of DvFrameInfo. DvBreakDetector::feed compares each frame
 * with those before it. It returns a verdict of breaks, each with a kind, plus flags for a missing
 * or repeated time code and a count of frames missing before. DvRecordingTracker takes frames by
 * push and hands them back in order through pop, with verdicts; end() releases the frames it still
 * holds. DvSplitter turns breaks and frame sizes into the starts of parts. Every case edits a
 * synthetic 120-frame NTSC recording and compares what comes out at each frame index.
 */
#include "media/dv/dv_splitter.h"

#include <gtest/gtest.h>

#include <functional>

namespace tavrel::media {
namespace {

// A recording of `n` NTSC frames as a camcorder writes it: time code counting, the clock ticking
// every 30 frames.
std::vector<DvFrameInfo> recording(int n) {
    // The time code starts at 00:00:58;00 drop-frame and advances one per frame. The date's second
    // is 58 + i / 30, so frames 0–29 read :58 and 30–59 read :59. Frames 60–89 give 60, which
    // wraps to second 0 of the first minute of the next year, and frames 90–119 give second 1.
    std::vector<DvFrameInfo> frames;
    const DvTimecode start{0, 0, 58, 0, true};
    for (int i = 0; i < n; ++i) {
        // Every frame starts as NTSC with the same audio mode: 48 kHz, 2 channels, 16 bits, 1600
        // samples.
        DvFrameInfo f{DvSystem::Ntsc, DvAudioInfo{48000, 2, 16, 1600}, std::nullopt, std::nullopt};
        f.timecode = advanceTimecode(DvSystem::Ntsc, start, i);
        f.recorded = DvDateTime{2024, 12, 31, 23, 59, 58 + i / 30};
        if (f.recorded->second > 59)
            f.recorded = DvDateTime{2025, 1, 1, 0, 0, f.recorded->second - 60};
        frames.push_back(f);
    }
    return frames;
}

// Such a recording with a case's changes made to it.
std::vector<DvFrameInfo> recording(int n,
                                   const std::function<void(std::vector<DvFrameInfo>&)>& edit) {
    auto frames = recording(n);
    edit(frames);
    return frames;
}

TEST(DvBreakDetector, FindsEachKindOfBreakAtItsFrameAndNothingInACleanRecording) {
    struct Case {
        const char* name;
        // This is applied to the 120 frames before feeding; breaks are expected as (frame index,
        // kind) pairs in feed order.
        std::function<void(std::vector<DvFrameInfo>&)> edit;  // of 120 frames
        std::vector<std::pair<int, DvBreakKind>> breaks;
        std::vector<int> missing, repeated;
    };
    const Case cases[] = {
        {"clean, across a minute and the new year", [](auto&) {}, {}, {}, {}},
        {"time code restart",
         [](auto& f) {
             // From frame 50 the time code starts over at zero and counts on. Only frame 50 is a
             // break, since the date is left as it was.
             for (int i = 50; i < 120; ++i)
                 f[i].timecode = advanceTimecode(DvSystem::Ntsc, {0, 0, 0, 0, true}, i - 50);
         },
         {{50, DvBreakKind::TimecodeRestart}},
         {},
         {}},
        {"time code jump",
         [](auto& f) {
             // From frame 70 every code is 300 frames ahead: one jump at 70, then steady counting
             // again.
             for (int i = 70; i < 120; ++i)
                 f[i].timecode = advanceTimecode(DvSystem::Ntsc, *f[i].timecode, 300);
         },
         {{70, DvBreakKind::TimecodeJump}},
         {},
         {}},
        {"recording date jump, forward and back",
         [](auto& f) {
             // Frames 40–59 claim hour 10. Both the change at 40 and the return at 60 are breaks.
             for (int i = 40; i < 60; ++i) f[i].recorded->hour = 10;
         },
         {{40, DvBreakKind::RecordingDate}, {60, DvBreakKind::RecordingDate}},
         {},
         {}},
        {"system and audio mode",
         [](auto& f) {
             // The audio change at 30 lasts to the end, so it is one break. The single PAL frame
             // at 100 breaks both going in and coming back at 101.
             for (int i = 30; i < 120; ++i) f[i].audio = DvAudioInfo{32000, 2, 12, 1067};
             f[100].system = DvSystem::Pal;
         },
         {{30, DvBreakKind::AudioMode}, {100, DvBreakKind::System}, {101, DvBreakKind::System}},
         {},
         {}},
        {"missing and repeated time codes are no break",
         [](auto& f) {
             // Two frames without a code are only flagged as missing. Frame 60 repeating frame
             // 59's code is flagged as repeated, and neither frame 61 after it nor either case
             // counts as a break.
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
        const auto frames = recording(120, c.edit);
        DvBreakDetector detector;
        std::vector<std::pair<int, DvBreakKind>> breaks;
        std::vector<int> missing, repeated;
        // Every frame is fed in order; one verdict may hold several breaks, each recorded at the
        // same index.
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
        // Frames 40–74 are never fed. At frame 75 the second argument gives the bytes lost, 35
        // NTSC frames' worth, which matches the 35-frame time code gap and so excuses it.
        if (i >= 40 && i < 75) continue;  // 35 frames skipped as damage
        const DvFrameVerdict v = detector.feed(frames[i], i == 75 ? 35 * kNtscFrameSize : 0);
        EXPECT_TRUE(v.breaks.empty()) << "frame " << i << ": " << breakKindName(v.breaks[0].kind);
    }
}

// A live source that heard nothing for a moment (a bus reset) may have missed that moment's
// frames: a time code skipping over no more than them is a loss; further, still a new recording.
TEST(DvBreakDetector, ASilenceInReceptionExcusesAGapNoLongerThanItself) {
    struct Case {
        const char* name;
        // This is the third feed argument at frame 90, after frames 30–89 were skipped; every
        // other frame passes 1. From frame 29 to frame 90 the time code steps 61. With 61 or 90
        // the 60 frames count as missing; with 20 or 0 there is a time code jump, plus a date
        // break, since the date moved from the old year to the new.
        std::int64_t unheard;  // before the frame after 60 lost
        bool isBreak;
    };
    const Case cases[] = {
        {"silent as long as the gap", 61, false},
        {"silent a little longer", 90, false},
        {"silent far shorter", 20, true},
        {"not silent", 0, true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        auto frames = recording(120);
        DvBreakDetector detector;
        std::vector<DvBreakKind> breaks;
        std::int64_t missing = 0;
        for (int i = 0; i < 120; ++i) {
            if (i >= 30 && i < 90) continue;
            const DvFrameVerdict v = detector.feed(frames[i], 0, i == 90 ? c.unheard : 1);
            for (const DvBreak& b : v.breaks) breaks.push_back(b.kind);
            // missingBefore is summed over all frames, so the 60 may be reported at one frame or
            // spread over several.
            missing += v.missingBefore;
        }
        if (c.isBreak) {
            EXPECT_EQ(breaks, (std::vector{DvBreakKind::TimecodeJump, DvBreakKind::RecordingDate}));
            EXPECT_EQ(missing, 0);
        } else {
            EXPECT_TRUE(breaks.empty());
            EXPECT_EQ(missing, 60);
        }
    }
}

// What the tracker decides of each frame, with the patience of an archive: one glitched frame is
// damage, a dropped frame is missing, a break needs evidence that lasts.
TEST(DvRecordingTracker, LossesAreCountedInsideARecordingAndOnlyLastingChangesBreak) {
    struct Case {
        const char* name;
        std::function<void(std::vector<DvFrameInfo>&)> edit;  // of 120 frames
        // Indices are among the frames left after the edit, since drop erases frames and shifts
        // later ones down.
        std::vector<std::pair<int, DvBreakKind>> breaks;      // by index among those kept
        std::vector<std::pair<int, std::int64_t>> missing;    // before frame, how many
        std::vector<int> blank;
    };
    // Erased frames leave a time code and date gap with no damage announced, which the tracker has
    // to judge by the gap's size alone.
    auto drop = [](std::vector<DvFrameInfo>& f, int from, int n) {
        f.erase(f.begin() + from, f.begin() + from + n);
    };
    // One or five frames dropped count as missing before index 60, while sixty dropped is a jump
    // with a date break. A single frame's odd date or audio mode is ignored, but a lasting audio
    // change breaks where it begins. REC START set on frames 70 and 71 gives one break at 70. A
    // single frame with no time code or date is nothing. Frames 40–74 without them are each marked
    // blank, with a BlankTape break at 75 where the codes return.
    const Case cases[] = {
        {"one frame dropped", [&](auto& f) { drop(f, 60, 1); }, {}, {{60, 1}}, {}},
        {"five frames dropped", [&](auto& f) { drop(f, 60, 5); }, {}, {{60, 5}}, {}},
        {"two seconds dropped is a jump",
         [&](auto& f) { drop(f, 30, 60); },
         {{30, DvBreakKind::TimecodeJump}, {30, DvBreakKind::RecordingDate}},
         {},
         {}},
        {"one frame's date glitched", [](auto& f) { f[50].recorded->day = 2; }, {}, {}, {}},
        {"one frame's audio mode glitched",
         [](auto& f) {
             f[50].audio = DvAudioInfo{32000, 2, 12, 1067};
         },
         {},
         {},
         {}},
        {"the audio mode changes for good",
         [](auto& f) {
             for (int i = 50; i < 120; ++i) f[i].audio = DvAudioInfo{32000, 2, 12, 1067};
         },
         {{50, DvBreakKind::AudioMode}},
         {},
         {}},
        {"REC START",
         [](auto& f) { f[70].recordingStart = f[71].recordingStart = true; },
         {{70, DvBreakKind::RecStart}},
         {},
         {}},
        {"one frame without time code or date is no blank tape",
         [](auto& f) { f[40].timecode.reset(), f[40].recorded.reset(); },
         {},
         {},
         {}},
        {"a second and more without them is",
         [](auto& f) {
             for (int i = 40; i < 75; ++i) f[i].timecode.reset(), f[i].recorded.reset();
         },
         {{75, DvBreakKind::BlankTape}},
         {},
         [] {
             std::vector<int> b;
             for (int i = 40; i < 75; ++i) b.push_back(i);
             return b;
         }()},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const auto frames = recording(120, c.edit);
        DvRecordingTracker tracker;
        std::vector<std::pair<int, DvBreakKind>> breaks;
        std::vector<std::pair<int, std::int64_t>> missing;
        std::vector<int> blank;
        // Each popped frame's index must equal the running count. That checks frames leave in
        // order with none lost or doubled, and the final count checks that end() lets the rest
        // out.
        int popped = 0;
        auto take = [&] {
            while (auto f = tracker.pop()) {
                EXPECT_EQ(f->index, popped);
                for (const DvBreak& b : f->verdict.breaks) breaks.emplace_back(popped, b.kind);
                if (f->verdict.missingBefore)
                    missing.emplace_back(popped, f->verdict.missingBefore);
                if (f->blank) blank.push_back(popped);
                ++popped;
            }
        };
        for (const DvFrameInfo& f : frames) {
            // The first argument is left default-constructed. Frames are taken after every push,
            // because the tracker may hold frames until later ones settle their verdict.
            tracker.push({}, f);
            take();
        }
        // Releases whatever the tracker still holds; without it trailing frames would never be
        // popped.
        tracker.end();
        take();
        EXPECT_EQ(popped, static_cast<int>(frames.size()));
        EXPECT_EQ(breaks, c.breaks);
        EXPECT_EQ(missing, c.missing);
        EXPECT_EQ(blank, c.blank);
    }
}

// The third option field starts a part every 45 frames from the last start: 0 and 45, then the
// break at 50, then 95. The size case gives 0, 40 and 80 from a 40-frame byte limit with breaks
// off. Every case starts a part at 100, where the system changes.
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
        // From frame 50 the time code runs from 01:00:00;00 + i, far from frame 49's, which makes
        // a break at 50; frames 100 on are PAL.
        for (int i = 50; i < 120; ++i)
            frames[i].timecode = advanceTimecode(DvSystem::Ntsc, {1, 0, 0, 0, true}, i);
        for (int i = 100; i < 120; ++i) frames[i].system = DvSystem::Pal;
        DvSplitter splitter(c.options);
        DvBreakDetector detector;
        std::vector<int> starts;
        // The detector's breaks go to the splitter together with each frame's byte size; newPart
        // marks the frame that begins a part, frame 0 included.
        for (int i = 0; i < 120; ++i)
            if (splitter.feed(detector.feed(frames[i]).breaks, frameSize(frames[i].system)).newPart)
                starts.push_back(i);
        EXPECT_EQ(starts, c.starts);
    }
}

}  // namespace
}  // namespace tavrel::media
