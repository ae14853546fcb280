#include "report.h"

#include "progress.h"

using namespace tavrel;
using namespace tavrel::media;

Result<Report> analyse(FrameSource& source, Progress& progress) {
    Report r;
    r.name = source.name();
    r.kind = source.kind();
    r.skipUnit = r.kind == std::string("raw DV") ? "bytes" : "bytes of AVI packets";
    DvBreakDetector detector;
    std::size_t skipsSeen = 0;
    for (;;) {
        auto frame = source.next();
        if (!frame) return frame.error();
        if (frame->empty()) break;
        const std::int64_t index = r.frames;
        auto info = parseFrame(*frame);
        if (!info)
            return Error{r.name + ": frame " + std::to_string(index) + ": " + info.error().message};
        std::int64_t lost = 0;
        for (; skipsSeen < source.skips().size(); ++skipsSeen)
            lost += framesLost(source.skips()[skipsSeen]);

        if (!r.system) r.system = info->system;
        if (info->system == DvSystem::Pal) ++r.palFrames;
        if (!r.audio && info->audio) r.audio = info->audio;
        if (info->timecode) {
            if (!r.firstTimecode) r.firstTimecode = info->timecode;
            r.lastTimecode = info->timecode;
        }
        if (info->recorded) {
            if (!r.firstRecorded) r.firstRecorded = info->recorded;
            r.lastRecorded = info->recorded;
        }

        const DvFrameVerdict verdict = detector.feed(*info, lost);
        for (const DvBreak& b : verdict.breaks) r.breaks.push_back({index, b});
        if (verdict.timecodeMissing) r.timecodeMissing.push_back(index);
        if (verdict.timecodeRepeated) r.timecodeRepeated.push_back(index);
        const DvFrameDamage damage = inspectDamage(*frame);
        if (damage.videoErrorBlocks) r.videoDropouts.push_back({index, damage});
        if (damage.audioErrorSamples) r.audioErrors.push_back({index, damage});
        ++r.frames;
        progress.update(source.position(), r.frames);
    }
    progress.finish();
    r.skips = source.skips();
    r.audioNote = source.audioNote();
    return r;
}
