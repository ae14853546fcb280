#include "devices/pipe/pipe_camera.h"

#include "devices/poll_loop.h"
#include "devices/provider_core.h"

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <condition_variable>
#include <cstring>
#include <deque>
#include <fcntl.h>
#include <mutex>
#include <poll.h>
#include <sys/stat.h>
#include <thread>
#include <unistd.h>

namespace tavrel::devices {

using media::DvSystem;

namespace {

// The frames since the camera appeared, kept for the first stream to open: the program opens
// one only after it has heard of the camera, and the recording that the camera's arrival starts
// must begin with the frame that announced it. Only for a second after the arrival: a stream
// opened later (after a countdown, or by a person) starts with the frames of its own moment.
struct HeldFrame {
    std::vector<std::uint8_t> bytes;
    Clock::TimePoint time;
};
constexpr std::size_t kMostHeldFrames = 30;
constexpr Clock::Duration kHoldingTime = std::chrono::seconds(1);

struct PipeStreamState {
    explicit PipeStreamState(FrameSink& s) : sink(s) {}
    FrameSink& sink;
    bool attached = true;        // guarded by Shared::mutex
    std::deque<HeldFrame> held;  // guarded by Shared::mutex; delivered before the next frame
    std::atomic<std::uint64_t> delivered{0};
    std::atomic<std::uint64_t> dropped{0};
};

enum class PipeSource { Waiting, Fifo, File, Done };

}  // namespace

struct PipeCamera::Shared {
    Shared(Clock& c, std::filesystem::path p, Notice n)
        : clock(c), path(std::move(p)), notice(std::move(n)), core(ProviderCore::create(c)) {}
    ~Shared() {
        if (fd >= 0) ::close(fd);
    }

    // Everything below up to `mutex` belongs to the loop's step.
    PollLoop::Wait step() {
        const Clock::TimePoint now = clock.now();
        deliverHeld();
        if (source == PipeSource::Waiting) openSource();
        bool writerClosed = false;
        const bool resting = now < scanResumes;
        if (source == PipeSource::Fifo && !resting) {
            writerClosed = readFifo(now);
        } else if (source == PipeSource::File && !resting) {
            writerClosed = readFileFrame(now);
        }
        const bool stalled =
            present() && source == PipeSource::Fifo && now - lastFrame > kStallTimeout;
        if (writerClosed || stalled) {
            // A frame held back to see what follows it is whole: nothing more will follow.
            framer.end();
            deliverFrames();
            if (framer.finish()) countDropped(1);
            lose();
        }
        if (writerClosed && source == PipeSource::Fifo) {
            // A pipe whose writer has gone reports a hang-up until it is opened anew.
            ::close(fd);
            fd = -1;
            source = PipeSource::Waiting;
            openSource();
        }
        PollLoop::Wait wait;
        if (source == PipeSource::Fifo && now >= scanResumes) wait.fds.push_back(fd);
        if (source == PipeSource::Waiting) wait.deadline = now + std::chrono::milliseconds(500);
        if (source == PipeSource::File) wait.deadline = std::max(fileDue, scanResumes);
        if (source == PipeSource::Fifo && present())
            wait.deadline = lastFrame + kStallTimeout + Clock::Duration(1);
        if (source == PipeSource::Fifo && now < scanResumes)
            wait.deadline = std::min(wait.deadline, scanResumes);
        return wait;
    }

    void openSource() {
        struct stat st {};
        if (::stat(path.c_str(), &st) != 0) return;  // not made yet: wait for it
        const bool fifo = S_ISFIFO(st.st_mode);
        fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC | (fifo ? O_NONBLOCK : 0));
        if (fd < 0) return;
        source = fifo ? PipeSource::Fifo : PipeSource::File;
        fileDue = clock.now();
    }

    // Reads what the writer has delivered; true when the writer closed the pipe.
    bool readFifo(Clock::TimePoint now) {
        pollfd p{fd, POLLIN, 0};
        if (::poll(&p, 1, 0) <= 0) return false;
        // Bounded, so that a fast writer cannot keep the step from checking anything else.
        for (std::size_t total = 0; total < kScanBudget;) {
            const ssize_t n = ::read(fd, chunk.data(), chunk.size());
            if (n > 0) {
                scanned(static_cast<std::size_t>(n));
                framer.append({chunk.data(), static_cast<std::size_t>(n)});
                total += static_cast<std::size_t>(n);
                deliverFrames();
                continue;
            }
            if (n == 0) return true;
            if (errno == EINTR) continue;
            return errno != EAGAIN;
        }
        restIfNotDv(now);
        return false;
    }

    // Counts what was read since the last frame, and says once that this is no DV.
    void scanned(std::size_t bytes) {
        sinceFrame += bytes;
        if (sinceFrame < kNotDvAfter || saidNotDv) return;
        saidNotDv = true;
        if (notice)
            notice("pipe:" + path.string() + " is not DV: no DV frame in " +
                   std::to_string(sinceFrame >> 20) + " MB of it. Tavrel goes on looking, slowly.");
    }

    // A whole budget read without a frame: the input is something else, looked through no
    // faster than kScanBudget per kScanPause.
    void restIfNotDv(Clock::TimePoint now) {
        if (sinceFrame >= kScanBudget) scanResumes = now + kScanPause;
    }

    // A file plays like a tape: one frame at each frame time. True at its end.
    // Scanning for a frame is bounded per step, so that a large file that is not DV cannot keep
    // the loop from being stopped: the next step, due at once, goes on where this one left off.
    bool readFileFrame(Clock::TimePoint now) {
        std::size_t read = 0;
        while (now >= fileDue) {
            std::span<const std::uint8_t> frame = framer.next();
            while (frame.empty()) {
                if (read >= kScanBudget) {
                    restIfNotDv(now);
                    // The tape plays on from where a frame is found, not all at once.
                    fileDue = std::max(fileDue, scanResumes);
                    return false;
                }
                const ssize_t n = ::read(fd, chunk.data(), chunk.size());
                if (n > 0) {
                    read += static_cast<std::size_t>(n);
                    scanned(static_cast<std::size_t>(n));
                }
                if (n < 0 && errno == EINTR) continue;
                if (n <= 0) {
                    ::close(fd);
                    fd = -1;
                    source = PipeSource::Done;
                    return true;
                }
                framer.append({chunk.data(), static_cast<std::size_t>(n)});
                frame = framer.next();
            }
            const media::DvRational rate = media::frameRate(*media::detectSystem(frame));
            fileDue +=
                Clock::Duration(static_cast<std::int64_t>(1'000'000'000LL * rate.den / rate.num));
            deliver(frame, now);
        }
        return false;
    }

    void deliverFrames() {
        for (auto frame = framer.next(); !frame.empty(); frame = framer.next())
            deliver(frame, clock.now());
    }

    void deliver(std::span<const std::uint8_t> frame, Clock::TimePoint now) {
        const std::uint64_t droppedSoFar = framer.dropped();
        if (droppedSoFar > droppedSeen) countDropped(droppedSoFar - droppedSeen);
        droppedSeen = droppedSoFar;
        lastFrame = now;
        sinceFrame = 0;
        const DvSystem frameSystem = *media::detectSystem(frame);
        bool changed = false;
        bool kept = false;
        {
            std::lock_guard lock(mutex);
            changed = !isPresent || system != frameSystem;
            if (!isPresent) {
                holding = true;
                arrived = now;
            }
            // A stream opened later than that is not the one the arrival started.
            if (holding && now - arrived > kHoldingTime) {
                holding = false;
                held.clear();
            }
            isPresent = true;
            system = frameSystem;
            kept = holding;
            if (holding) hold(frame, now);
        }
        if (changed) core->notifyChange();
        deliverHeld();
        // While frames are held no stream is open; one opened since took this frame with them.
        if (kept) return;
        forEachStream([&](PipeStreamState& stream) {
            stream.sink.onFrame(frame, now);
            ++stream.delivered;
        });
    }

    void hold(std::span<const std::uint8_t> frame, Clock::TimePoint now) {
        if (held.size() == kMostHeldFrames) {
            // The oldest buffer is reused for the newest frame.
            held.push_back(std::move(held.front()));
            held.pop_front();
        } else {
            held.emplace_back();
        }
        held.back().bytes.assign(frame.begin(), frame.end());
        held.back().time = now;
    }

    // Hands what was held to the stream that was opened since. Called on the loop's thread.
    void deliverHeld() {
        forEachStream([&](PipeStreamState& stream) {
            std::deque<HeldFrame> frames;
            {
                std::lock_guard lock(mutex);
                frames.swap(stream.held);
            }
            for (const HeldFrame& frame : frames) {
                stream.sink.onFrame(frame.bytes, frame.time);
                ++stream.delivered;
            }
        });
    }

    void countDropped(std::uint64_t n) {
        std::lock_guard lock(mutex);
        for (auto& stream : streams) stream->dropped += n;
    }

    void lose() {
        droppedSeen = framer.dropped();
        {
            std::lock_guard lock(mutex);
            if (!isPresent) return;
            isPresent = false;
            holding = false;
            held.clear();
        }
        forEachStream([](PipeStreamState& stream) { stream.sink.onDeviceLost(); });
        {
            std::lock_guard lock(mutex);
            for (auto& stream : streams) stream->attached = false;
            streams.clear();
        }
        idle.notify_all();
        core->notifyChange();
    }

    // Calls `call` for each attached stream, checking before each call that the stream is still
    // attached: a sink may destroy its own stream, or another, from within the call.
    template <typename Call>
    void forEachStream(Call call) {
        std::unique_lock lock(mutex);
        const auto snapshot = streams;
        for (const auto& stream : snapshot) {
            if (!stream->attached) continue;
            delivering = true;
            deliverer = std::this_thread::get_id();
            lock.unlock();
            call(*stream);
            lock.lock();
            delivering = false;
            idle.notify_all();
        }
    }

    bool present() const {
        std::lock_guard lock(mutex);
        return isPresent;
    }

    Clock& clock;
    const std::filesystem::path path;
    const Notice notice;
    const std::shared_ptr<ProviderCore> core;
    PipeSource source = PipeSource::Waiting;
    int fd = -1;
    media::DvByteFramer framer;
    std::uint64_t droppedSeen = 0;
    std::vector<std::uint8_t> chunk = std::vector<std::uint8_t>(64 * 1024);
    Clock::TimePoint lastFrame{};
    Clock::TimePoint fileDue{};
    std::size_t sinceFrame = 0;  // bytes read since the last whole frame
    bool saidNotDv = false;
    Clock::TimePoint scanResumes{};  // input that is not DV rests until then

    mutable std::mutex mutex;
    std::condition_variable idle;
    bool isPresent = false;
    DvSystem system = DvSystem::Ntsc;
    std::vector<std::shared_ptr<PipeStreamState>> streams;
    bool holding = false;  // from the camera's arrival until the first stream opens
    Clock::TimePoint arrived{};
    std::deque<HeldFrame> held;
    bool delivering = false;
    std::thread::id deliverer;
    std::unique_ptr<PollLoop> loop;
};

namespace {

class PipeStream final : public CameraStream {
  public:
    PipeStream(std::shared_ptr<PipeCamera::Shared> shared, std::shared_ptr<PipeStreamState> state)
        : shared_(std::move(shared)), state_(std::move(state)) {}
    ~PipeStream() override {
        std::unique_lock lock(shared_->mutex);
        state_->attached = false;
        std::erase(shared_->streams, state_);
        if (shared_->deliverer != std::this_thread::get_id())
            shared_->idle.wait(lock, [&] { return !shared_->delivering; });
    }
    StreamCounters counters() const override {
        return {state_->delivered.load(), state_->dropped.load()};
    }

  private:
    std::shared_ptr<PipeCamera::Shared> shared_;
    std::shared_ptr<PipeStreamState> state_;
};

}  // namespace

Result<std::unique_ptr<PipeCamera>> PipeCamera::create(const std::filesystem::path& path,
                                                       Clock& clock, Notice notice) {
    struct stat st {};
    if (::stat(path.c_str(), &st) == 0 && !S_ISFIFO(st.st_mode) && !S_ISREG(st.st_mode))
        return Error{path.string() + ": neither a named pipe nor a file"};
    auto shared = std::make_shared<Shared>(clock, path, std::move(notice));
    // The loop holds the state only through its step, which it drops when it stops.
    shared->loop = std::make_unique<PollLoop>(clock, kVirtualTick,
                                              [raw = shared.get()] { return raw->step(); });
    shared->loop->start();
    return std::unique_ptr<PipeCamera>(new PipeCamera(std::move(shared)));
}

PipeCamera::PipeCamera(std::shared_ptr<Shared> shared) : shared_(std::move(shared)) {}

PipeCamera::~PipeCamera() {
    shared_->loop->stop();
    shared_->core->end();
}

std::vector<DeviceInfo> PipeCamera::devices() const {
    std::lock_guard lock(shared_->mutex);
    if (!shared_->isPresent) return {};
    return {DeviceInfo{"pipe:" + shared_->path.string(), kDvFriendlyName, DeviceType::Camera,
                       shared_->system, "DV from " + shared_->path.string()}};
}

void PipeCamera::setChangeListener(std::function<void()> listener) {
    shared_->core->setListener(std::move(listener));
}

Result<std::unique_ptr<CameraStream>> PipeCamera::open(const std::string& id, FrameSink& sink) {
    auto state = std::make_shared<PipeStreamState>(sink);
    std::lock_guard lock(shared_->mutex);
    if (!shared_->isPresent || id != "pipe:" + shared_->path.string())
        return Error{"no DV device \"" + id + "\""};
    if (shared_->holding) {
        state->held.swap(shared_->held);
        shared_->held.clear();
        shared_->holding = false;
    }
    shared_->streams.push_back(state);
    return std::unique_ptr<CameraStream>(new PipeStream(shared_, std::move(state)));
}

}  // namespace tavrel::devices
