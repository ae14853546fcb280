#pragma once

// A merge of passes of one tape from the files to the merged file and its report: what
// `tavrel-dv merge` does, and what `capture --passes` does after every pass.

#include "report.h"

#include <functional>
#include <string>
#include <vector>

class Progress;

struct MergeRunOptions {
    bool avi = false;  // type-2 DV AVI out, else raw DV
    ReportBuilder::Options report{.checksums = false, .rows = false};
    // The MD5 of the merged file as it is written (raw DV), for the manifest.
    bool fileMd5 = false;
    Progress* progress = nullptr;
};

// One frame of the merged file as it is written, in order.
struct MergedFrameNote {
    std::int64_t index = 0;                           // in the merged file
    const std::vector<std::int64_t>* from = nullptr;  // per pass, its copy's frame number or -1
    // Per DIF block, the pass (0-based) its copy came from.
    const std::vector<std::uint8_t>* blockFrom = nullptr;
    int damagedBlocks = 0;  // damaged in every copy
    bool repaired = false;  // fewer damaged blocks than the best copy
    const tavrel::media::DvFrameInfo* info = nullptr;
};

struct MergeRunResult {
    Report report;                   // its merge section filled
    std::int64_t otherSystem = 0;    // frames an AVI file could not take, left out
    bool regular = true;             // OUT is a regular file (it gets a sidecar), not a device
    std::string describe;            // "NTSC, 48000 Hz audio" of an AVI file
    std::optional<std::string> md5;  // of the file, when hashed as it was written
};

// Merges `inputs` (two or more) into `out`, written under OUT.part and renamed once whole.
// Fails, writing nothing, on passes that are not of one tape ("refused: ...").
tavrel::Result<MergeRunResult> mergePasses(
    const std::vector<std::string>& inputs, const std::string& out, const MergeRunOptions& options,
    const std::function<void(const MergedFrameNote&)>& onFrame = {});
