/*
 * Opens an input as a frame source and turns what was skipped while reading it into a warning. Raw
 * DV is read through a DvStreamReader wrapped in RawDvSource. In builds with TAVREL_DV_WITH_AV, a
 * regular file whose first twelve bytes read as a RIFF AVI header goes to openAviSource. Any other
 * input is opened as raw DV and checked once more for an AVI header, because a pipe cannot be
 * reopened or handed over. framesLost and describeSkips both work on the DvSkip records a source
 * collects.
 */
#include "frame_source.h"
#include "counted.h"

#include <cstring>
#include <fstream>
#include <sys/stat.h>

using namespace tavrel;
using namespace tavrel::media;

// The name is copied before the reader is moved into the source.
Result<std::unique_ptr<RawDvSource>> RawDvSource::open(const std::string& path) {
    auto reader = TAVREL_TRY(DvStreamReader::open(path));
    auto source = std::unique_ptr<RawDvSource>(new RawDvSource);
    source->name_ = reader->name();
    source->reader_ = std::move(reader);
    return source;
}

Result<bool> RawDvSource::looksLikeAvi() {
    // An input shorter than twelve bytes is not taken as AVI.
    const auto head = TAVREL_TRY(reader_->peek(12));
    return head.size() == 12 && !std::memcmp(head.data(), "RIFF", 4) &&
           !std::memcmp(head.data() + 8, "AVI ", 4);
}

bool isAviFile(const std::string& path) {
    struct stat st {};
    // Only regular files are examined. "-", pipes, devices and paths that stat cannot reach return
    // false.
    if (path == "-" || ::stat(path.c_str(), &st) != 0 || !S_ISREG(st.st_mode)) return false;
    std::ifstream in(path, std::ios::binary);
    char head[12] = {};
    in.read(head, sizeof head);
    return in && !std::memcmp(head, "RIFF", 4) && !std::memcmp(head + 8, "AVI ", 4);
}

std::int64_t framesLost(const DvSkip& skip) {
    // Rounds up, using the NTSC frame size for either system. One byte more than a frame counts as
    // two frames lost.
    return static_cast<std::int64_t>((skip.bytes + kNtscFrameSize - 1) / kNtscFrameSize);
}

#ifdef TAVREL_DV_WITH_AV
Result<std::unique_ptr<FrameSource>> openAviSource(const std::string& path);
#endif

Result<std::unique_ptr<FrameSource>> openFrameSource(const std::string& path) {
#ifdef TAVREL_DV_WITH_AV
    if (isAviFile(path)) return openAviSource(path);
#endif
    auto raw = TAVREL_TRY(RawDvSource::open(path));
    // A stream that still looks like AVI at this point is one that isAviFile did not hand over,
    // such as a pipe.
    if (TAVREL_TRY(raw->looksLikeAvi()))
        return Error{raw->name() + ": an AVI file can be read from a file only, not a pipe"};
    return std::unique_ptr<FrameSource>(std::move(raw));
}

std::string describeSkips(const std::vector<DvSkip>& skips, const char* unit) {
    if (skips.empty()) return {};
    std::uint64_t total = 0;
    for (const DvSkip& s : skips) total += s.bytes;
    // "bytes", "bytes of AVI packets": one byte takes the singular.
    std::string units = unit;
    // The 's' at index 4 is dropped: "bytes" becomes "byte", and "bytes of AVI packets" becomes
    // "byte of AVI packets".
    if (total == 1 && units.starts_with("bytes")) units.erase(4, 1);
    std::string text = "skipped " + std::to_string(total) + " " + units + " in " +
                       counted(static_cast<long long>(skips.size()), "place", "places") +
                       " that could not be a whole frame (";
    // At most five places are listed, followed by "; ..." when there are more.
    const std::size_t shown = std::min<std::size_t>(skips.size(), 5);
    for (std::size_t i = 0; i < shown; ++i) {
        if (i) text += "; ";
        text += std::to_string(skips[i].bytes) + " at byte " + std::to_string(skips[i].offset) +
                (skips[i].tail ? ", at the end"
                               : ", before frame " + std::to_string(skips[i].beforeFrame));
    }
    if (shown < skips.size()) text += "; ...";
    return text + ")";
}
