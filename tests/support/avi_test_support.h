#pragma once

// What the AVI tests share: a temporary folder, running ffmpeg and friends, and a reader of AVI
// files written from the format's description, apart from the writer, so that a test checks the
// file the writer made and not the writer's own idea of it.

#include <gtest/gtest.h>

#include "ffmpeg_fixture.h"
#include "ffmpeg_reader.h"
#include "file_contents.h"
#include "scratch_folder.h"

#include <array>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <map>
#include <optional>
#include <random>
#include <string>
#include <sys/wait.h>
#include <vector>

namespace tavrel::media::avitest {

using TempDir = testsupport::ScratchFolder;

struct CommandResult {
    int status = -1;     // exit code; 128 + signal when killed
    std::string output;  // standard output
};

inline CommandResult run(const std::string& command) {
    CommandResult result;
    FILE* pipe = ::popen(command.c_str(), "r");
    if (!pipe) return result;
    char buffer[65536];
    std::size_t n;
    while ((n = std::fread(buffer, 1, sizeof buffer, pipe)) > 0) result.output.append(buffer, n);
    const int status = ::pclose(pipe);
    result.status = WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
    return result;
}

inline std::string quote(const std::filesystem::path& p) {
    return "'" + p.string() + "'";
}

using testsupport::readBytes;

// A DV file of `seconds` made by ffmpeg's own encoder: a test pattern and a 1 kHz tone.
inline std::filesystem::path makeDv(const std::filesystem::path& dir, bool pal, double seconds) {
    const auto path = dir / (pal ? "pal.dv" : "ntsc.dv");
    testsupport::ffmpegFile(
        path, "-f lavfi -i testsrc=size=720x" +
                  std::string(pal ? "576:rate=25" : "480:rate=30000/1001") +
                  " -f lavfi -i sine=frequency=1000:sample_rate=48000 -ac 2 -t " +
                  std::to_string(seconds) + " -target " + (pal ? "pal-dv" : "ntsc-dv"));
    return path;
}

// What `ffprobe -v error -count_packets -select_streams STREAM` prints of one stream
// ("v:0", "a:0"), read in this process by ffprobe's own libraries.
inline std::map<std::string, std::string> readStream(const std::filesystem::path& file,
                                                     const std::string& stream) {
    return testsupport::ffprobe(file, {.countPackets = true}).stream(stream);
}

inline std::uint16_t le16(const std::uint8_t* p) {
    return static_cast<std::uint16_t>(p[0] | p[1] << 8);
}
inline std::uint32_t le32(const std::uint8_t* p) {
    return le16(p) | static_cast<std::uint32_t>(le16(p + 2)) << 16;
}
inline std::uint64_t le64(const std::uint8_t* p) {
    return le32(p) | static_cast<std::uint64_t>(le32(p + 4)) << 32;
}

// The chunks of a RIFF file as a tree, read with positioned reads so that files of many
// gigabytes need no more memory than their chunk headers.
struct Chunk {
    std::string id;  // fourcc; "RIFF" and "LIST" have their type in `type`
    std::string type;
    std::uint64_t at = 0;  // of the fourcc
    std::uint32_t size = 0;
    std::vector<Chunk> children;

    std::uint64_t dataAt() const { return at + (type.empty() ? 8 : 12); }
    const Chunk* find(const std::string& name) const {  // a child by id, or by list type
        for (const Chunk& c : children)
            if (c.id == name || c.type == name) return &c;
        return nullptr;
    }
    std::vector<const Chunk*> all(const std::string& name) const {
        std::vector<const Chunk*> found;
        for (const Chunk& c : children)
            if (c.id == name || c.type == name) found.push_back(&c);
        return found;
    }
};

class RiffFile {
  public:
    explicit RiffFile(const std::filesystem::path& path) : in_(path, std::ios::binary) {
        in_.seekg(0, std::ios::end);
        fileSize_ = static_cast<std::uint64_t>(in_.tellg());
        std::uint64_t at = 0;
        // Whole RIFF chunks only: a file cut off mid-write may trail a partial one, or one begun
        // whose size is not written yet.
        while (at + 12 <= fileSize_) {
            Chunk riff = readChunk(at);
            if (riff.id != "RIFF" || riff.size < 4 || riff.dataAt() - 4 + riff.size > fileSize_)
                break;
            at += 8 + riff.size + (riff.size & 1);
            segments.push_back(std::move(riff));
        }
        riffEnd = at;
    }

    std::vector<std::uint8_t> bytes(std::uint64_t at, std::size_t n) {
        std::vector<std::uint8_t> out(n);
        in_.clear();
        in_.seekg(static_cast<std::streamoff>(at));
        in_.read(reinterpret_cast<char*>(out.data()), static_cast<std::streamsize>(n));
        out.resize(static_cast<std::size_t>(in_.gcount()));
        return out;
    }
    std::vector<std::uint8_t> data(const Chunk& c) {
        return bytes(c.dataAt(), c.size - (c.dataAt() - c.at - 8));
    }

    std::uint64_t fileSize() const { return fileSize_; }
    std::vector<Chunk> segments;  // the RIFF chunks
    std::uint64_t riffEnd = 0;    // past the last whole one

    // "RIFF AVI  [LIST hdrl [avih LIST strl [...]]] ..." with runs of repeated chunks as "00dc 01wb
    // *N".
    static std::string outline(const Chunk& c) {
        std::string s = c.id + (c.type.empty() ? "" : " " + c.type);
        if (c.children.empty()) return s;
        std::vector<std::string> parts;
        for (const Chunk& child : c.children) parts.push_back(outline(child));
        s += " [";
        std::size_t i = 0;
        while (i < parts.size()) {
            bool collapsed = false;
            for (std::size_t period = 1; period <= 2 && !collapsed; ++period) {
                std::size_t reps = 1;
                while (i + (reps + 1) * period <= parts.size() &&
                       std::equal(parts.begin() + i, parts.begin() + i + period,
                                  parts.begin() + i + reps * period))
                    ++reps;
                if (reps >= 3) {
                    for (std::size_t k = 0; k < period; ++k) s += parts[i + k] + " ";
                    s += "*" + std::to_string(reps) + " ";
                    i += reps * period;
                    collapsed = true;
                }
            }
            if (!collapsed) s += parts[i++] + " ";
        }
        s.back() = ']';
        return s;
    }

  private:
    Chunk readChunk(std::uint64_t at) {
        const auto head = bytes(at, 12);
        Chunk c;
        if (head.size() < 8) return c;
        c.at = at;
        c.id.assign(head.begin(), head.begin() + 4);
        c.size = le32(head.data() + 4);
        if ((c.id == "RIFF" || c.id == "LIST") && head.size() == 12) {
            c.type.assign(head.begin() + 8, head.end());
            const std::uint64_t end = std::min<std::uint64_t>(at + 8 + c.size, fileSize_);
            std::uint64_t child = at + 12;
            while (child + 8 <= end) {
                Chunk sub = readChunk(child);
                child += 8 + sub.size + (sub.size & 1);
                if (child > end) break;
                c.children.push_back(std::move(sub));
            }
        }
        return c;
    }

    std::ifstream in_;
    std::uint64_t fileSize_ = 0;
};

// A stream's chunks, found through its 'indx' super index and the 'ix##' standard indexes.
struct IndexedChunk {
    std::uint64_t dataAt;
    std::uint32_t size;
    bool keyFrame;
};

struct OdmlIndex {
    std::string chunkId;
    std::vector<std::uint64_t> segmentDurations;  // dwDuration of each super index entry
    std::vector<IndexedChunk> chunks;
    std::string problem;  // empty when every index entry points where it should
};

inline OdmlIndex readOdmlIndex(RiffFile& file, const Chunk& strl) {
    OdmlIndex index;
    const Chunk* indx = strl.find("indx");
    if (!indx) {
        index.problem = "no indx";
        return index;
    }
    const auto super = file.data(*indx);
    index.chunkId.assign(super.begin() + 8, super.begin() + 12);
    if (le16(super.data()) != 4 || super[3] != 0x00)
        index.problem = "indx is not an index of indexes";
    const std::uint32_t used = le32(super.data() + 4);
    for (std::uint32_t i = 0; i < used && index.problem.empty(); ++i) {
        const std::uint8_t* e = super.data() + 24 + 16 * i;
        const std::uint64_t ixAt = le64(e);
        index.segmentDurations.push_back(le32(e + 12));
        const auto head = file.bytes(ixAt, 32);
        const std::uint32_t entries = le32(head.data() + 12);
        const std::uint64_t base = le64(head.data() + 20);
        if (le32(e + 8) != le32(head.data() + 4) + 8) index.problem = "super index entry size";
        if (le16(head.data() + 8) != 2 || head[11] != 0x01)
            index.problem = "ix is not an index of chunks";
        if (std::string(head.begin() + 16, head.begin() + 20) != index.chunkId)
            index.problem = "ix chunk id";
        const auto body = file.bytes(ixAt + 32, 8 * entries);
        for (std::uint32_t k = 0; k < entries; ++k) {
            const std::uint64_t dataAt = base + le32(body.data() + 8 * k);
            const std::uint32_t size = le32(body.data() + 8 * k + 4);
            index.chunks.push_back({dataAt, size & 0x7FFFFFFF, !(size & 0x80000000)});
            const auto chunkHead = file.bytes(dataAt - 8, 8);
            if (std::string(chunkHead.begin(), chunkHead.begin() + 4) != index.chunkId ||
                le32(chunkHead.data() + 4) != (size & 0x7FFFFFFF))
                index.problem = "index entry " + std::to_string(index.chunks.size() - 1) +
                                " points at no chunk of its own";
        }
    }
    return index;
}

// The frame number stamped into a DV frame's first subcode block, in bytes the format keeps
// reserved, so that a test can tell frames apart and check their order without decoding them.
inline constexpr std::size_t kStampAt = 80 + 56;
inline void stamp(std::vector<std::uint8_t>& frame, std::uint32_t number) {
    for (int i = 0; i < 4; ++i) frame[kStampAt + i] = static_cast<std::uint8_t>(number >> (8 * i));
}
inline std::uint32_t stampOf(const std::vector<std::uint8_t>& chunkData) {
    return le32(chunkData.data() + kStampAt);
}

}  // namespace tavrel::media::avitest
