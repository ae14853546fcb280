// The AVI Mux and the File Writer: DV video and PCM audio into a type-2 DV AVI file through the
// media part's writer. The writer works behind a queue of a few seconds, so that the device
// never waits for the disk and the file gets every frame the disk can take.

#include <cstring>
#include <filesystem>
#include <mutex>

#include "media/avi/avi_writer.h"
#include "media/dv/dv_frame.h"
#include "platform/dshow/classes.h"
#include "platform/dshow/dshow_platform.h"
#include "platform/dshow/filter_base.h"
#include "platform/dshow/worker.h"
#include "system/path_map.h"

namespace tavrel::dshow {
namespace {

// Three seconds of NTSC frames, each followed by its sound.
constexpr std::size_t kQueuedFrames = 90;
constexpr std::size_t kVideoLimit = 2 * kQueuedFrames;
constexpr std::size_t kAudioLimit = kVideoLimit + 2;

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

    // The file's POSIX path: the program's name, in the ANSI code page and Windows style, mapped.
    Result<std::filesystem::path> path() const {
        std::u16string name;
        {
            std::lock_guard lock(mutex_);
            name = fileName_;
        }
        if (name.empty()) return Error{"no output file name"};
        const int size =
            WideCharToMultiByte(CP_ACP, 0, name.c_str(), -1, nullptr, 0, nullptr, nullptr);
        std::string ansi(static_cast<std::size_t>(std::max(size, 1)), '\0');
        WideCharToMultiByte(CP_ACP, 0, name.c_str(), -1, ansi.data(), size, nullptr, nullptr);
        ansi.resize(std::strlen(ansi.c_str()));
        auto mapped = mapWindowsPath(ansi);
        if (!mapped) return mapped.error();
        return std::filesystem::path(mapped.value());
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

    HRESULT starting() override {
        auto* writer =
            output_.peer() ? dynamic_cast<FileWriter*>(&output_.peer()->filter()) : nullptr;
        if (!writer) return VFW_E_NOT_CONNECTED;
        auto path = writer->path();
        if (!path) return E_INVALIDARG;
        path_ = path.value();
        hasAudio_ = false;
        for (const auto& pin : pins())
            if (pin->direction() == PINDIR_INPUT && pin->isConnected() &&
                pin->connectedKind().major == MEDIATYPE_Audio)
                hasAudio_ = true;
        file_.reset();
        failed_ = false;
        worker_.start(!streamingClock().isVirtual());
        return S_OK;
    }

    void stopping() override {
        worker_.finish();
        // A recording that got no frame still leaves a file that players open.
        if (!file_ && !failed_ && !path_.empty()) open(media::DvSystem::Ntsc, 48000, 2);
        if (file_) {
            auto closed = file_->close();
            if (!closed) reportError();
            file_.reset();
        }
        path_.clear();
    }

    Delivery receive(Pin& pin, const Sample& sample) override {
        auto data =
            std::make_shared<std::vector<std::uint8_t>>(sample.data.begin(), sample.data.end());
        const bool video = pin.connectedKind().major == MEDIATYPE_Video;
        const bool queued = worker_.push(
            [this, data, video] {
                if (video)
                    writeVideo(*data);
                else
                    writeAudio(*data);
            },
            video ? kVideoLimit : kAudioLimit);
        return queued ? Delivery::Accepted : Delivery::Refused;
    }

    // ---- IConfigAviMux ----

    HRESULT SetMasterStream(LONG stream) override {
        masterStream_ = stream;
        return S_OK;
    }
    HRESULT GetMasterStream(LONG* stream) override {
        if (!stream) return E_POINTER;
        *stream = masterStream_;
        return S_OK;
    }
    HRESULT SetOutputCompatibilityIndex(BOOL oldIndex) override {
        compatibilityIndex_ = oldIndex != FALSE;
        return S_OK;
    }
    HRESULT GetOutputCompatibilityIndex(BOOL* oldIndex) override {
        if (!oldIndex) return E_POINTER;
        *oldIndex = compatibilityIndex_ ? TRUE : FALSE;
        return S_OK;
    }

    // ---- IConfigInterleaving ----

    HRESULT put_Mode(InterleavingMode mode) override {
        if (mode < INTERLEAVE_NONE || mode > INTERLEAVE_NONE_BUFFERED) return E_INVALIDARG;
        mode_ = mode;
        return S_OK;
    }
    HRESULT get_Mode(InterleavingMode* mode) override {
        if (!mode) return E_POINTER;
        *mode = mode_;
        return S_OK;
    }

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

    // ---- The writer's thread ----

    void open(media::DvSystem system, int sampleRate, int channels) {
        media::AviStreamFormat format;
        const auto rate = media::frameRate(system);
        format.rateNum = rate.num;
        format.rateDen = rate.den;
        format.width = media::pictureWidth(system);
        format.height = media::pictureHeight(system);
        format.audioSampleRate = sampleRate;
        format.audioChannels = hasAudio_ ? channels : 0;
        media::AviWriter::Options options;
        options.clock = &streamingClock();
        options.compatibilityIndex = compatibilityIndex_;
        auto writer = media::AviWriter::create(path_, format, options);
        if (!writer) {
            reportError();
            return;
        }
        file_ = std::move(writer).value();
    }

    void writeVideo(std::span<const std::uint8_t> frame) {
        if (failed_) return;
        if (!file_) {
            auto info = media::parseFrame(frame);
            if (!info) return;
            const int rate = info->audio ? info->audio->sampleRate : 48000;
            open(info->system, rate, 2);
            if (!file_) return;
        }
        if (!file_->writeVideo(frame)) reportError();
    }

    void writeAudio(std::span<const std::uint8_t> pcm) {
        if (failed_ || !file_ || !hasAudio_) return;
        if (!file_->writeAudio(pcm)) reportError();
    }

    // The file cannot take more: the recording ends, and the program hears it as an abort.
    void reportError() {
        if (failed_) return;
        failed_ = true;
        notify(EC_ERRORABORT, E_FAIL, 0);
    }

    Pin& output_;
    StreamWorker worker_;
    std::filesystem::path path_;
    bool hasAudio_ = false;
    std::unique_ptr<media::AviWriter> file_;  // the writer's thread while running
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
