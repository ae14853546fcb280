// The AVI Mux and the File Writer: DV video and PCM audio into a type-2 DV AVI file through the
// media part's writer. The writer works behind a queue of a few seconds, so that the device
// never waits for the disk and the file gets every frame the disk can take. The queue holds the
// capture filter's own frames, shared: queueing a frame copies nothing.

#include <cstring>
#include <filesystem>
#include <mutex>
#include <utility>

#include "media/avi/avi_writer.h"
#include "media/dv/dv_frame.h"
#include "dshow/classes.h"
#include "dshow/dshow_platform.h"
#include "dshow/filter_base.h"
#include "dshow/worker.h"
#include "system/codepage.h"
#include "system/path_map.h"

namespace tavrel::dshow {
namespace {

// Three seconds of NTSC frames (3.6 of PAL), each followed by its sound: a disk or a machine
// that holds the writer up for that long loses nothing. Past it, the frames the queue refuses
// are counted as dropped by the capture pin that sent them.
constexpr std::size_t kQueuedFrames = 90;
constexpr std::size_t kVideoLimit = 2 * kQueuedFrames;
constexpr std::size_t kAudioLimit = kVideoLimit + 2;
// A file's sound rate when no sound came with its frames.
constexpr int kUsualRate = 48000;

const MediaKind kAviStream{MEDIATYPE_Stream, MEDIASUBTYPE_Avi};

class FileWriter final : public Filter<IFileSinkFilter> {
  public:
    FileWriter() : Filter(CLSID_FileWriter), input_(addPin(u"in", PINDIR_INPUT, {kAviStream})) {}

    HRESULT SetFileName(LPCOLESTR fileName, const AM_MEDIA_TYPE*) override {
        if (!fileName) return E_POINTER;
        std::lock_guard lock(mutex_);
        fileName_ = fileName;
        return S_OK;
    }
    HRESULT GetCurFile(LPOLESTR* fileName, AM_MEDIA_TYPE* type) override {
        if (!fileName) return E_POINTER;
        std::lock_guard lock(mutex_);
        if (fileName_.empty()) {
            *fileName = nullptr;
            return E_FAIL;
        }
        *fileName = com::taskString(fileName_.c_str());
        if (type) *type = {};
        return S_OK;
    }

    // The file's name as the program gave it: Windows style, in the ANSI code page.
    std::string programName() const {
        std::u16string name;
        {
            std::lock_guard lock(mutex_);
            name = fileName_;
        }
        if (name.empty()) return {};
        const int size =
            WideCharToMultiByte(CP_ACP, 0, name.c_str(), -1, nullptr, 0, nullptr, nullptr);
        std::string ansi(static_cast<std::size_t>(std::max(size, 1)), '\0');
        WideCharToMultiByte(CP_ACP, 0, name.c_str(), -1, ansi.data(), size, nullptr, nullptr);
        ansi.resize(std::strlen(ansi.c_str()));
        return ansi;
    }

  private:
    Pin& input_;
    mutable std::mutex mutex_;
    std::u16string fileName_;
};

class AviMux final : public Filter<IConfigAviMux, IConfigInterleaving> {
  public:
    AviMux() : Filter(CLSID_AviDest), output_(addPin(u"AVI Out", PINDIR_OUTPUT, {kAviStream})) {
        addInput();
    }

    ~AviMux() override { stopping(); }

    // Every connected input brings a new free one, as a multiplexer takes any number of streams.
    void connected(Pin& pin) override {
        if (pin.direction() == PINDIR_INPUT && !findFreeInput()) addInput();
    }

    // The file is made here, not at the first frame, so that a folder that is missing or cannot
    // be written fails the start, before any frame is counted as recorded.
    HRESULT starting() override {
        auto* writer =
            output_.peer() ? dynamic_cast<FileWriter*>(&output_.peer()->filter()) : nullptr;
        if (!writer) return VFW_E_NOT_CONNECTED;
        hasAudio_ = false;
        for (const auto& pin : pins())
            if (pin->direction() == PINDIR_INPUT && pin->isConnected() &&
                pin->connectedKind().major == MEDIATYPE_Audio)
                hasAudio_ = true;
        file_.reset();
        failed_ = false;
        pendingVideo_ = {};
        programName_ = writer->programName();
        auto created = createFile(programName_);
        if (!created) {
            reportError(created.error());
            return E_FAIL;
        }
        reserved_ = std::move(created).value();
        worker_.start(!streamingClock().isVirtual() || testDisk());
        return S_OK;
    }

    void stopping() override {
        worker_.finish();
        // A frame still waiting for its sound goes in with the sound's usual rate.
        if (!pendingVideo_.data.empty()) writeAudio({}, kUsualRate);
        if (file_) {
            auto closed = file_->close();
            if (!closed) reportError(closed.error());
        }
        finishFile();
    }

    Delivery receive(Pin& pin, const Sample& sample) override {
        const bool video = pin.connectedKind().major == MEDIATYPE_Video;
        const bool queued = worker_.push(
            [this, kept = sample.kept(), video] {
                if (video)
                    writeVideo(kept);
                else
                    writeAudio(kept.data, kept.sampleRate);
            },
            video ? kVideoLimit : kAudioLimit);
        return queued ? Delivery::Accepted : Delivery::Refused;
    }

    // ---- IConfigAviMux ----

    HRESULT SetMasterStream(LONG stream) override {
        masterStream_ = stream;
        return S_OK;
    }
    HRESULT GetMasterStream(LONG* stream) override { return com::copyOut(stream, masterStream_); }
    HRESULT SetOutputCompatibilityIndex(BOOL oldIndex) override {
        compatibilityIndex_ = oldIndex != FALSE;
        return S_OK;
    }
    HRESULT GetOutputCompatibilityIndex(BOOL* oldIndex) override {
        return com::copyOut(oldIndex, compatibilityIndex_ ? TRUE : FALSE);
    }

    // ---- IConfigInterleaving ----

    HRESULT put_Mode(InterleavingMode mode) override {
        if (mode < INTERLEAVE_NONE || mode > INTERLEAVE_NONE_BUFFERED) return E_INVALIDARG;
        mode_ = mode;
        return S_OK;
    }
    HRESULT get_Mode(InterleavingMode* mode) override { return com::copyOut(mode, mode_); }

  private:
    void addInput() {
        const int n = static_cast<int>(pins().size());
        const std::string name = "Input " + std::string(n < 10 ? "0" : "") + std::to_string(n);
        addPin(std::u16string(name.begin(), name.end()), PINDIR_INPUT,
               {{MEDIATYPE_Video, MEDIASUBTYPE_dvsd}, {MEDIATYPE_Audio, MEDIASUBTYPE_PCM}});
    }

    Pin* findFreeInput() const {
        for (const auto& pin : pins())
            if (pin->direction() == PINDIR_INPUT && !pin->isConnected()) return pin.get();
        return nullptr;
    }

    // A new file under the program's name, or a numbered one beside it when that is taken:
    // a recording never overwrites another. Errors name the file as the user knows it.
    Result<std::unique_ptr<media::AviFile>> createFile(const std::string& programName) {
        name_ = utf8Name(programName);
        if (programName.empty()) return Error{"no output file name"};
        auto mapped = mapWindowsPath(programName);
        if (!mapped) return Error{name_ + ": " + mapped.error().message};
        auto created = media::PosixAviFile::createNew(mapped.value());
        if (!created) return Error{name_ + ": " + created.error().message};
        name_ = utf8Name(media::numberedName(programName, created->number));
        path_ = created->path;
        if (const auto& disk = testDisk()) return disk(std::move(created->file));
        return std::move(created->file);
    }

    static std::string utf8Name(const std::string& ansi) {
        codepage::Lossy lossy;
        return codepage::cp932ToUtf8(ansi, lossy);
    }

    // ---- The writer's thread ----

    void open(media::DvSystem system, int sampleRate) {
        media::AviStreamFormat format;
        const auto rate = media::frameRate(system);
        format.rateNum = rate.num;
        format.rateDen = rate.den;
        format.width = media::pictureWidth(system);
        format.height = media::pictureHeight(system);
        format.audioSampleRate = sampleRate;
        format.audioChannels = hasAudio_ ? 2 : 0;
        media::AviWriter::Options options;
        options.clock = &streamingClock();
        options.compatibilityIndex = compatibilityIndex_;
        auto writer = media::AviWriter::create(std::move(reserved_), name_, format, options);
        if (!writer) {
            reportError(writer.error());
            return;
        }
        file_ = std::move(writer).value();
        system_ = system;
    }

    void writeVideo(const Sample& sample) {
        if (failed_) return;
        const auto frame = sample.data;
        auto system = media::detectSystem(frame);
        if (!system) return;
        if (file_ && *system != system_) continueInNewFile(*system);
        if (!file_) {
            // The file's sound takes the rate of the sound that comes with this frame.
            if (hasAudio_) {
                pendingVideo_ = sample;
                return;
            }
            open(*system, kUsualRate);
            if (!file_) return;
        }
        if (auto written = file_->writeVideo(frame); !written) reportError(written.error());
    }

    void writeAudio(std::span<const std::uint8_t> pcm, int sampleRate) {
        if (failed_ || !hasAudio_) return;
        if (!file_) {
            if (pendingVideo_.data.empty()) return;
            const Sample pending = std::exchange(pendingVideo_, Sample{});
            const auto frame = pending.data;
            if (!reserved_) return;
            open(*media::detectSystem(frame), sampleRate);
            if (!file_) return;
            if (auto written = file_->writeVideo(frame); !written) {
                reportError(written.error());
                return;
            }
        }
        if (pcm.empty()) return;
        if (auto written = file_->writeAudio(pcm); !written) reportError(written.error());
    }

    // A file without a frame is no recording: a camera that went before its first frame (or a
    // disk that could not take it) leaves nothing behind, rather than a file of headers alone.
    void finishFile() {
        const bool empty = !file_ || file_->videoFramesWritten() == 0;
        file_.reset();
        reserved_.reset();
        if (empty && !path_.empty()) {
            std::error_code ignored;
            std::filesystem::remove(path_, ignored);
        }
        path_.clear();
    }

    // No one file holds both NTSC and PAL: the camera's change of system finishes this file,
    // and the recording goes on in the next free name, so that nothing the camera sends is lost.
    void continueInNewFile(media::DvSystem system) {
        auto closed = file_->close();
        if (!closed) {
            reportError(closed.error());
            finishFile();
            return;
        }
        finishFile();
        auto created = createFile(programName_);
        if (!created) {
            reportError(created.error());
            return;
        }
        reserved_ = std::move(created).value();
        notifyText(EC_OUTPUT_CONTINUED, S_OK,
                   "Recording goes on in " + name_ + ": the camera changed to " +
                       media::systemName(system));
    }

    // The file cannot take more: the recording ends, and the program hears why with the abort,
    // and what the file holds, which may be less than the frames counted as recorded.
    void reportError(const Error& error) {
        if (failed_) return;
        failed_ = true;
        std::string text = error.message;
        if (file_) {
            const std::int64_t frames = file_->videoFramesWritten();
            text += frames > 0 ? "; " + name_ + " holds " + std::to_string(frames) +
                                     (frames == 1 ? " frame" : " frames")
                               : "; nothing was recorded";
        }
        notifyText(EC_ERRORABORTEX, E_FAIL, text);
        reportFailure(text);
    }

    Pin& output_;
    StreamWorker worker_;
    bool hasAudio_ = false;
    std::string name_;  // the file as the user knows it, in UTF-8, for messages
    std::unique_ptr<media::AviFile> reserved_;  // made at the start, filled from the first frame
    std::filesystem::path path_;                // of the file being made
    std::unique_ptr<media::AviWriter> file_;    // the writer's thread while running
    media::DvSystem system_ = media::DvSystem::Ntsc;  // of file_
    Sample pendingVideo_;                             // a frame waiting for its sound's rate
    std::string programName_;                         // as the program gave it, for the next file
    bool failed_ = false;
    bool compatibilityIndex_ = true;
    InterleavingMode mode_ = INTERLEAVE_CAPTURE;
    LONG masterStream_ = -1;
};

}  // namespace

HRESULT createAviMux(REFIID riid, void** object) {
    return com::createAs<AviMux>(riid, object);
}

HRESULT createFileWriter(REFIID riid, void** object) {
    return com::createAs<FileWriter>(riid, object);
}

}  // namespace tavrel::dshow
