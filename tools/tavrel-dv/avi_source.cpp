// DV frames out of an AVI file through libavformat's demuxer: tavrel-dv-av only.

#include "frame_source.h"
#include "counted.h"

extern "C" {
#include <libavformat/avformat.h>
}

using namespace tavrel;
using namespace tavrel::media;

namespace {

// Turns a negative libav error code into its text; the zeroed buffer yields an empty string if
// nothing is written.
std::string avError(int code) {
    char text[AV_ERROR_MAX_STRING_SIZE] = {};
    av_strerror(code, text, sizeof text);
    return text;
}

class AviSource final : public FrameSource {
  public:
    ~AviSource() override {
        av_packet_free(&packet_);
        avformat_close_input(&format_);
    }

    Result<void> open(const std::string& path) {
        name_ = path;
        // Probing decodes a few frames, and a damaged one makes the decoder complain on standard
        // error; whatever fails here comes back as a result and is reported with the file's name.
        av_log_set_level(AV_LOG_FATAL);
        if (int rc = avformat_open_input(&format_, path.c_str(), nullptr, nullptr); rc < 0)
            return Error{path + ": cannot read as AVI: " + avError(rc)};
        if (int rc = avformat_find_stream_info(format_, nullptr); rc < 0)
            return Error{path + ": cannot read as AVI: " + avError(rc)};
        // The first DV video stream is the one read; the first audio stream of any codec only
        // supplies the descriptive note.
        for (unsigned i = 0; i < format_->nb_streams; ++i) {
            const AVCodecParameters* p = format_->streams[i]->codecpar;
            if (p->codec_type == AVMEDIA_TYPE_VIDEO && p->codec_id == AV_CODEC_ID_DVVIDEO &&
                video_ < 0)
                video_ = static_cast<int>(i);
            if (p->codec_type == AVMEDIA_TYPE_AUDIO && audioNote_.empty())
                audioNote_ = std::to_string(p->sample_rate) + " Hz, " +
                             std::to_string(p->bits_per_coded_sample) + "-bit, " +
                             counted(p->ch_layout.nb_channels, "channel", "channels") + " (" +
                             avcodec_get_name(p->codec_id) + " stream)";
        }
        if (video_ < 0) return Error{path + ": no DV video stream"};
        // avio_size can be negative when the length is unknown, so it is clamped to 0; without an
        // I/O context size_ stays empty.
        if (format_->pb)
            size_ = static_cast<std::uint64_t>(std::max<std::int64_t>(0, avio_size(format_->pb)));
        packet_ = av_packet_alloc();
        return {};
    }

    Result<std::span<const std::uint8_t>> next() override {
        for (;;) {
            // The returned span points into packet_, so it is valid only until the next call,
            // which unrefs it here.
            av_packet_unref(packet_);
            const int rc = av_read_frame(format_, packet_);
            // End of file is an empty span, not an error.
            if (rc == AVERROR_EOF) return std::span<const std::uint8_t>{};
            // A read error names how many good frames came before it.
            if (rc < 0)
                return Error{name_ + ": after frame " + std::to_string(frames_) + ": " +
                             avError(rc)};
            if (packet_->stream_index != video_) continue;
            // A packet with no known position keeps the last known one.
            if (packet_->pos >= 0) position_ = static_cast<std::uint64_t>(packet_->pos);
            const std::span<const std::uint8_t> frame(packet_->data,
                                                      static_cast<std::size_t>(packet_->size));
            // A frame failing checkFrame is logged with the count of good frames before it, its
            // position and its size, and is not counted in frames_; the loop then reads on.
            if (!checkFrame(frame)) {
                skips_.push_back({frames_, position_, frame.size()});
                continue;
            }
            ++frames_;
            return frame;
        }
    }

    const std::vector<DvSkip>& skips() const override { return skips_; }
    std::uint64_t position() const override { return position_; }
    std::optional<std::uint64_t> size() const override { return size_; }
    std::int64_t framesRead() const override { return frames_; }
    const char* kind() const override { return "DV AVI"; }
    std::string audioNote() const override { return audioNote_; }

  private:
    AVFormatContext* format_ = nullptr;
    AVPacket* packet_ = nullptr;
    int video_ = -1;
    std::string audioNote_;
    std::vector<DvSkip> skips_;
    std::int64_t frames_ = 0;
    std::uint64_t position_ = 0;
    std::optional<std::uint64_t> size_;
};

}  // namespace

// An open failure returns its error, and the partly opened source is destroyed with its libav
// handles.
Result<std::unique_ptr<FrameSource>> openAviSource(const std::string& path) {
    auto source = std::make_unique<AviSource>();
    TAVREL_TRY_VOID(source->open(path));
    return std::unique_ptr<FrameSource>(std::move(source));
}
