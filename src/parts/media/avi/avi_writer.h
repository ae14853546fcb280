#pragma once

// The type-2 DV AVI writer: a 'vids' stream of whole DV frames ('dvsd') and a 16-bit PCM 'auds'
// stream, one chunk per frame each, written in the order they arrive (no interleaving).
//
// The file, as written:
//
//   RIFF 'AVI '                      the first segment, at most Options::segmentLimit bytes
//     LIST 'hdrl'
//       avih                         dwTotalFrames: the frames of this first segment only
//       LIST 'strl'  strh 'vids' 'dvsd', strf BITMAPINFOHEADER, indx (super index)
//       LIST 'strl'  strh 'auds', strf WAVEFORMATEX PCM, indx          (when there is audio)
//       LIST 'odml'  dmlh            dwTotalFrames: every frame of the file
//     LIST 'movi'
//       ix00 ix01                    standard indexes of this segment, space reserved up front
//       00dc 01wb 00dc 01wb ...      the chunks
//     idx1                           the AVI 1.0 index over this segment
//   RIFF 'AVIX'                      further segments, as many as the super indexes can list
//     LIST 'movi'  ix00 ix01 00dc 01wb ...
//
// Crash safety (Durability::PowerLoss): at every checkpoint (at most Options::checkpointInterval
// apart while there is something new, on the writer's own alarm when the frames stop coming) the
// chunks and the new index entries are synced first, then the headers, sizes and entry counts are
// rewritten in place and synced. A file cut off at any moment, by SIGKILL or by power loss, reads
// as a complete AVI holding every chunk up to its last checkpoint. Durability::ProcessKill makes
// the same writes in the same order without the syncs: the page cache a killed process leaves
// behind holds the same complete file; after a power loss it is whole only once the kernel has
// written it back.
//
// Errors: a failed write (disk full, file too large) finishes the file with the chunks that made
// it whole, and that write and every later call return the error. The file is never left
// unreadable, except when the very first header cannot be written.

#include "media/avi/avi_file.h"
#include "system/clock.h"
#include "system/result.h"

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <memory>
#include <span>

namespace tavrel::media {

struct AviStreamFormat {
    int rateNum = 30000;  // frames per second as rateNum / rateDen: 30000/1001 or 25/1
    int rateDen = 1001;
    int width = 720;
    int height = 480;  // 480 (NTSC, 120000-byte frames) or 576 (PAL, 144000-byte frames)
    int audioSampleRate = 48000;
    int audioChannels = 2;  // of 16-bit samples; 0 = no audio stream
};

class AviWriter {
  public:
    struct Options {
        // Times the checkpoints; a MonotonicClock of the writer's own when null.
        Clock* clock = nullptr;
        Clock::Duration checkpointInterval = std::chrono::seconds(1);
        // What a checkpoint survives. The syncs of PowerLoss make the kernel write the file back
        // on the writer's own time (and CPU); ProcessKill leaves that to the kernel's flusher, as
        // cp and ffmpeg do, for work that can be run again (a conversion), never a recording.
        enum class Durability { PowerLoss, ProcessKill };
        Durability durability = Durability::PowerLoss;
        // The most bytes of one RIFF segment, its headers and indexes included.
        std::uint64_t segmentLimit = std::uint64_t{1} << 30;
        // The AVI 1.0 'idx1' over the first segment, for players that know nothing of OpenDML.
        bool compatibilityIndex = true;
        // Entries reserved in each super index, one per segment: 1024 segments of 1 GiB hold
        // 80 hours of NTSC DV. The header grows by 16 bytes per entry and stream.
        int maxSegments = 1024;
    };

    // Creates (or empties) the file and writes its headers. Errors name the file.
    static Result<std::unique_ptr<AviWriter>> create(const std::filesystem::path& path,
                                                     const AviStreamFormat& format,
                                                     Options options);
    // The same over a file of the caller's; `name` is used in error messages.
    static Result<std::unique_ptr<AviWriter>> create(std::unique_ptr<AviFile> file,
                                                     std::string name,
                                                     const AviStreamFormat& format,
                                                     Options options);

    // Closes the file if close() was not called; an error then is lost.
    ~AviWriter();
    AviWriter(const AviWriter&) = delete;
    AviWriter& operator=(const AviWriter&) = delete;

    // Each call appends one chunk. They may come from different threads (the recorder's video and
    // audio inputs); the writer serialises them. A DV frame must have the size of the format's
    // system; audio must be whole sample frames (channels * 2 bytes each).
    Result<void> writeVideo(std::span<const std::uint8_t> dvFrame);
    Result<void> writeAudio(std::span<const std::uint8_t> pcmS16le);

    // Writes what is buffered, the compatibility index and the final headers, and syncs. Returns
    // the first error the writer met, if any, even one already returned by a write.
    Result<void> close();

    std::int64_t videoFramesWritten() const;
    std::int64_t audioBytesWritten() const;
    int segments() const;

    class Impl;

  private:
    explicit AviWriter(std::unique_ptr<Clock> ownClock, std::shared_ptr<Impl> impl);

    std::unique_ptr<Clock> ownClock_;  // outlives impl_: a checkpoint alarm may still be running
    std::shared_ptr<Impl> impl_;
};

}  // namespace tavrel::media
