#pragma once

// Tapes made frame by frame for the capture's tests: recordings of the test pattern with their
// own time code and recording date, blank stretches, dropouts, and a source that plays them.

#include "capture_run.h"
#include "dv_sound_fixture.h"
#include "media/dv/dv_frame.h"

#include <functional>
#include <vector>

namespace tape {

using namespace tavrel::media;

using Frame = std::vector<std::uint8_t>;

struct Recording {
    int frames;
    DvDateTime recorded;
    DvTimecode start;
    DvSystem system = DvSystem::Ntsc;
};

// The frames of a recording as a camcorder writes them: time code counting on, the clock
// ticking once a second.
inline std::vector<Frame> record(const Recording& r) {
    const auto bytes =
        tavrel::dvfixture::makeDvWithSound(r.system, tavrel::dvfixture::steadySound(r.frames));
    const std::size_t size = frameSize(r.system);
    const int fps = r.system == DvSystem::Ntsc ? 30 : 25;
    std::vector<Frame> out;
    for (int i = 0; i < r.frames; ++i) {
        Frame f(bytes.begin() + i * size, bytes.begin() + (i + 1) * size);
        writeTimecode(f, advanceTimecode(r.system, r.start, i));
        DvDateTime d = r.recorded;
        d.second += i / fps;  // the tests keep within a minute
        writeRecordingDateTime(f, d);
        out.push_back(std::move(f));
    }
    return out;
}

// Unrecorded tape as a deck plays it: frames without time code or recording date.
inline std::vector<Frame> blank(int frames, DvSystem system = DvSystem::Ntsc) {
    auto bytes = tavrel::dvfixture::makeDvWithSound(system, tavrel::dvfixture::steadySound(frames));
    const std::size_t size = frameSize(system);
    std::vector<Frame> out;
    for (int i = 0; i < frames; ++i) {
        Frame f(bytes.begin() + i * size, bytes.begin() + (i + 1) * size);
        for (int seq = 0; seq < difSequences(system); ++seq) {
            std::uint8_t* s = f.data() + seq * kDifSequenceSize;
            for (int block = 1; block <= 2; ++block)  // subcode packs
                for (int slot = 0; slot < 6; ++slot)
                    std::fill_n(s + block * kDifBlockSize + 6 + 8 * slot, 5, 0xff);
            for (int block = 3; block <= 5; ++block)  // VAUX packs
                for (int k = 0; k < 15; ++k) {
                    std::uint8_t* pack = s + block * kDifBlockSize + 3 + 5 * k;
                    if (pack[0] == 0x62 || pack[0] == 0x63) std::fill_n(pack, 5, 0xff);
                }
        }
        out.push_back(std::move(f));
    }
    return out;
}

// Marks `blocks` video DIF blocks of the frame as lost by the tape.
inline void dropout(Frame& f, int blocks) {
    for (int seq = 0; seq < blocks; ++seq)
        f[seq * kDifSequenceSize + 7 * kDifBlockSize + 3] |= 0xf0;
}

inline void append(std::vector<Frame>& to, const std::vector<Frame>& more) {
    to.insert(to.end(), more.begin(), more.end());
}

// Plays frames to the capture: while `flowing` says so (a deck in play), Nothing otherwise, and
// after the last one End or, like a deck past the end of the tape, Nothing for ever.
class TapeInput final : public FrameInput {
  public:
    explicit TapeInput(std::vector<Frame> frames) : frames_(std::move(frames)) {}
    std::function<bool()> flowing = [] { return true; };
    std::function<void()> atEnd = [] {};
    bool endsWithEnd = true;
    std::vector<std::int64_t> lostBefore;  // by frame index, when given

    tavrel::Result<Got> next(std::span<const std::uint8_t>& frame, std::int64_t& lost) override {
        if (!flowing()) return ++idle_ > 10000 ? Got::End : Got::Nothing;
        if (next_ >= frames_.size()) {
            atEnd();
            return endsWithEnd || ++idle_ > 10000 ? Got::End : Got::Nothing;
        }
        lost = next_ < lostBefore.size() ? lostBefore[next_] : 0;
        frame = frames_[next_++];
        return Got::Frame;
    }
    std::int64_t dropped() const override { return 0; }
    std::string endReason() const override { return "the end of the test tape"; }
    std::size_t played() const { return next_; }

  private:
    std::vector<Frame> frames_;
    std::size_t next_ = 0;
    int idle_ = 0;
};

}  // namespace tape
