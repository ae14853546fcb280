/*
 * Simulates a DV camera behind the camera-provider interface. Frames come either from a test
 * pattern, made once per system and kept in memory, or from a DV file whose frame offsets are
 * found at creation; both loop without end. SimulatedCamera keeps its state in a Shared that its
 * clock alarms and its streams also hold, and power changes, scheduled or requested, run as alarms
 * that call applyPower. Each open stream is a StreamState that delivers frame n at start plus n
 * frame periods: one alarm per frame on a virtual clock, or a thread of its own on a real clock.
 * Power-off takes every stream from the shared list and has each one tell its sink the device was
 * lost.
 */
#include "devices/sim_camera.h"

#include "devices/test_pattern.h"
#include "media/dv/dv_stream_reader.h"

#include <fcntl.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <cmath>
#include <condition_variable>
#include <ctime>
#include <map>
#include <mutex>
#include <thread>

namespace tavrel::devices {

using media::DvSystem;

// The frames the camera loops over, shared by its streams: the pattern's, held in memory, or a
// file's, read as they play (a file may be larger than the memory there is for it).
struct SimulatedCamera::Source {
    DvSystem system;
    std::vector<std::uint8_t> frames;  // the pattern's
    bool pattern;  // pattern frames get the time code and recording date of their moment
    std::filesystem::path file;
    std::vector<std::uint64_t> offsets;  // where each of the file's frames starts
    // For the pattern this is bytes divided by frame size: 30 NTSC frames give 30. For a file it
    // is the number of offsets found.
    std::size_t count() const {
        return pattern ? frames.size() / media::frameSize(system) : offsets.size();
    }
};

namespace {

// The only id that devices() lists and open() accepts.
constexpr const char* kDeviceId = "sim0";

using Source = SimulatedCamera::Source;

// The pattern is the same for every camera of a system, so a process makes it once.
Result<std::shared_ptr<const Source>> patternSource(DvSystem system) {
    // The cache is never emptied. A failed pattern is not stored, so the next call tries again.
    static std::mutex mutex;
    static std::map<DvSystem, std::shared_ptr<const Source>> made;
    std::lock_guard lock(mutex);
    if (auto it = made.find(system); it != made.end()) return it->second;
    auto frames = makeTestPattern(system, system == DvSystem::Ntsc ? 30 : 25);
    if (!frames) return frames.error();
    auto source =
        std::make_shared<const Source>(Source{system, std::move(frames).value(), true, {}, {}});
    made.emplace(system, source);
    return source;
}

// Reads the whole file once to record where each frame starts. Frames are read again at play time,
// so memory holds one frame per stream. A file with no usable frame is an error. The system is
// taken from the reader after the scan.
Result<std::shared_ptr<const Source>> fileSource(const std::filesystem::path& path) {
    auto reader = media::DvStreamReader::open(path);
    if (!reader) return reader.error();
    Source source{DvSystem::Ntsc, {}, false, path, {}};
    for (;;) {
        auto frame = (*reader)->next();
        if (!frame) return frame.error();
        if (frame->empty()) break;
        // One system per source: a file that changes system plays its first part.
        if (media::detectSystem(*frame).value() != *(*reader)->system()) continue;
        // The reader's position is past the frame just read. For example, position 240000 after a
        // 120000-byte frame gives an offset of 120000.
        source.offsets.push_back((*reader)->position() - frame->size());
    }
    if (source.offsets.empty()) return Error{path.string() + ": no DV frames"};
    source.system = *(*reader)->system();
    return std::make_shared<const Source>(std::move(source));
}

// Frame n of a stream that started at `start` is due at start + n frame periods, computed
// exactly so that hours of frames do not drift.
Clock::TimePoint frameDue(DvSystem system, Clock::TimePoint start, std::int64_t n) {
    const media::DvRational r = media::frameRate(system);
    // 128-bit arithmetic keeps n × den × 1e9 from overflowing. At a rate num/den of 25/1, frame 50
    // is due 50 × 1 × 1e9 / 25 = 2e9 ns, that is 2 s after start.
    const __int128 ns = static_cast<__int128>(n) * r.den * 1'000'000'000 / r.num;
    return start + Clock::Duration(static_cast<std::int64_t>(ns));
}

std::int64_t frameAt(DvSystem system, Clock::TimePoint start, Clock::TimePoint t) {
    const media::DvRational r = media::frameRate(system);
    const __int128 ns = (t - start).count();
    // This is the inverse of frameDue, rounded down. At 25/1, 2.03 s after start gives frame 50.
    return static_cast<std::int64_t>(ns * r.num / (static_cast<__int128>(r.den) * 1'000'000'000));
}

// Created only through make_shared, because start and the alarms use shared_from_this. The thread
// and the alarms keep it alive after its SimStream is gone. Sink calls happen only between
// beginCall and endCall, with the mutex released.
class StreamState : public std::enable_shared_from_this<StreamState> {
  public:
    StreamState(Clock& clock, FrameSink& sink, std::shared_ptr<const Source> source)
        : clock_(clock),
          sink_(sink),
          source_(std::move(source)),
          buffer_(media::frameSize(source_->system)) {
        if (!source_->pattern) file_ = ::open(source_->file.c_str(), O_RDONLY | O_CLOEXEC);
    }
    ~StreamState() {
        if (file_ >= 0) ::close(file_);
    }
    StreamState(const StreamState&) = delete;
    StreamState& operator=(const StreamState&) = delete;

    // Must run once, after the object is owned by a shared_ptr. On a real clock the thread holds
    // its own reference.
    void start() {
        std::lock_guard lock(mutex_);
        start_ = clock_.now();
        wallStart_ = clock_.wallTime();
        if (clock_.isVirtual()) {
            scheduleLocked();
        } else {
            thread_ = std::thread([self = shared_from_this()] { self->run(); });
        }
    }

    // Stops delivery; waits for a call in progress unless it is the caller's own.
    void stop() {
        std::unique_lock lock(mutex_);
        // Setting stopped_ and cancelling the alarm first means no new delivery begins. The `own`
        // test lets a sink call stop from inside onFrame without waiting on itself.
        stopped_ = true;
        if (alarm_) clock_.cancelAlarm(alarm_);
        changed_.notify_all();
        const bool own = delivering_ && deliverer_ == std::this_thread::get_id();
        if (!own) changed_.wait(lock, [&] { return !delivering_; });
        lock.unlock();
        if (thread_.joinable()) {
            // A thread cannot join itself, since std::thread::join throws in that case, so a stop
            // made on the stream's own thread detaches it instead.
            if (thread_.get_id() == std::this_thread::get_id())
                thread_.detach();
            else
                thread_.join();
        }
    }

    // The device went away: the receiver hears it on the delivery thread.
    void lose() {
        std::unique_lock lock(mutex_);
        if (stopped_ || lost_) return;
        lost_ = true;
        if (alarm_) clock_.cancelAlarm(alarm_);
        // On a real clock the woken thread reports the loss itself. On a virtual clock it is
        // reported here, on the caller's thread, which is the alarm thread when applyPower calls
        // this.
        if (!clock_.isVirtual()) {
            changed_.notify_all();
            return;
        }
        if (!beginCall(lock)) return;
        sink_.onDeviceLost();
        endCall(lock);
    }

    StreamCounters counters() const { return {delivered_.load(), dropped_.load()}; }

  private:
    // Marks a call to the sink in progress and releases the lock for it; false when stopped.
    bool beginCall(std::unique_lock<std::mutex>& lock) {
        if (stopped_) return false;
        delivering_ = true;
        deliverer_ = std::this_thread::get_id();
        lock.unlock();
        return true;
    }
    // The notify wakes a stop() that is waiting for delivering_ to clear.
    void endCall(std::unique_lock<std::mutex>& lock) {
        lock.lock();
        delivering_ = false;
        changed_.notify_all();
    }

    void scheduleLocked() {
        // Sets an alarm for frame next_; the alarm holds a reference to the stream.
        alarm_ = clock_.setAlarm(frameDue(source_->system, start_, next_),
                                 [self = shared_from_this()] { self->tick(); });
    }

    // Virtual clock: one alarm per frame, run by the advancing thread at the frame's own time.
    void tick() {
        std::unique_lock lock(mutex_);
        // The alarm has fired, so its id is cleared and stop or lose will not cancel it.
        alarm_ = 0;
        if (lost_) return;
        const std::int64_t n = next_++;
        if (!beginCall(lock)) return;
        deliver(n);
        endCall(lock);
        // The lock was retaken in endCall, so a stop or loss that happened during delivery
        // prevents the next alarm.
        if (!stopped_ && !lost_) scheduleLocked();
    }

    // Real clock: the stream's own thread waits for each frame's time. Frames whose time passed
    // while the receiver was busy are dropped, as a device's isochronous packets would be.
    void run() {
        std::unique_lock lock(mutex_);
        while (!stopped_) {
            if (lost_) {
                if (beginCall(lock)) {
                    sink_.onDeviceLost();
                    endCall(lock);
                }
                return;
            }
            const Clock::TimePoint due = frameDue(source_->system, start_, next_);
            const Clock::TimePoint now = clock_.now();
            if (now < due) {
                // Wakes at the due time, or earlier when stop or lose notifies changed_; the loop
                // then checks again.
                clock_.waitUntil(lock, changed_, due);
                continue;
            }
            const std::int64_t current = frameAt(source_->system, start_, now);
            // For example, next_ = 10 while now falls in frame 13 adds 3 dropped frames and
            // delivers frame 13.
            if (current > next_) {
                dropped_ += static_cast<std::uint64_t>(current - next_);
                next_ = current;
            }
            const std::int64_t n = next_++;
            if (!beginCall(lock)) return;
            deliver(n);
            endCall(lock);
        }
    }

    void deliver(std::int64_t n) {
        const DvSystem system = source_->system;
        const std::size_t size = media::frameSize(system);
        // Playback wraps around: a 25-frame pattern gives index 2 for frame 27.
        const std::size_t index =
            static_cast<std::size_t>(n % static_cast<std::int64_t>(source_->count()));
        std::span<const std::uint8_t> frame;
        if (!source_->pattern) {
            // A file changed or cut short since it was looked through gives a lost frame.
            if (!readFileFrame(source_->offsets[index])) {
                ++dropped_;
                return;
            }
            frame = buffer_;
        } else {
            frame = std::span(&source_->frames[index * size], size);
        }
        if (source_->pattern) {
            // The shared pattern frame is copied into buffer_ before the time code and date are
            // written into it. The time code counts n frames from zero, and the date is the
            // stream's wall start plus n frame periods rounded down to a second: frame 60 at 25/1
            // gives wallStart_ + 2.
            std::copy(frame.begin(), frame.end(), buffer_.begin());
            const media::DvTimecode zero{0, 0, 0, 0, system == DvSystem::Ntsc};
            media::writeTimecode(buffer_, media::advanceTimecode(system, zero, n));
            const media::DvRational r = media::frameRate(system);
            const std::time_t wall = static_cast<std::time_t>(wallStart_ + n * r.den / r.num);
            std::tm tm{};
            localtime_r(&wall, &tm);
            media::writeRecordingDateTime(buffer_, {tm.tm_year + 1900, tm.tm_mon + 1, tm.tm_mday,
                                                    tm.tm_hour, tm.tm_min, tm.tm_sec});
            frame = buffer_;
        }
        sink_.onFrame(frame, clock_.now());
        ++delivered_;
    }

    // Loops over short reads and retries on EINTR. It is false when the file did not open, on a
    // read error, at end of file, or when checkFrame rejects the bytes.
    bool readFileFrame(std::uint64_t offset) {
        std::size_t got = 0;
        while (file_ >= 0 && got < buffer_.size()) {
            const ssize_t n = ::pread(file_, buffer_.data() + got, buffer_.size() - got,
                                      static_cast<off_t>(offset + got));
            if (n < 0 && errno == EINTR) continue;
            if (n <= 0) return false;
            got += static_cast<std::size_t>(n);
        }
        return got == buffer_.size() && media::checkFrame(buffer_).ok();
    }

    Clock& clock_;
    FrameSink& sink_;
    std::shared_ptr<const Source> source_;
    std::vector<std::uint8_t> buffer_;  // the frame of the moment, reused
    int file_ = -1;                     // the file's frames are read from here

    std::mutex mutex_;
    std::condition_variable changed_;
    bool stopped_ = false;
    bool lost_ = false;
    bool delivering_ = false;
    std::thread::id deliverer_;
    Clock::TimePoint start_{};
    std::int64_t wallStart_ = 0;
    // next_ is the index of the next frame to deliver; an alarm_ of 0 means no alarm is pending.
    std::int64_t next_ = 0;
    Clock::AlarmId alarm_ = 0;
    std::thread thread_;
    std::atomic<std::uint64_t> delivered_{0};
    std::atomic<std::uint64_t> dropped_{0};
};

}  // namespace

struct SimulatedCamera::Shared {
    Shared(Clock& c, SimCameraOptions o, std::shared_ptr<const Source> s)
        : clock(c), options(std::move(o)), source(std::move(s)) {}

    // Runs on the clock's alarm thread.
    void applyPower(bool on) {
        // Streams are swapped out under the lock, and lose and the listener run after it is
        // released, since they may take this mutex again. Power-on only notifies. A repeated
        // state, or any change after the camera is destroyed, is ignored.
        std::vector<std::shared_ptr<StreamState>> lostStreams;
        std::function<void()> notify;
        {
            std::lock_guard lock(mutex);
            if (!alive || powered == on) return;
            powered = on;
            if (!on) lostStreams.swap(streams);
            notify = listener;
        }
        for (auto& stream : lostStreams) stream->lose();
        if (notify) notify();
    }

    Clock& clock;
    const SimCameraOptions options;
    const std::shared_ptr<const Source> source;
    mutable std::mutex mutex;
    // Cleared by the camera's destructor, so alarms that have already fired change nothing.
    bool alive = true;
    bool powered = false;
    std::function<void()> listener;
    std::vector<std::shared_ptr<StreamState>> streams;
    std::vector<Clock::AlarmId> alarms;
};

namespace {

class SimStream final : public CameraStream {
  public:
    SimStream(std::shared_ptr<SimulatedCamera::Shared> shared, std::shared_ptr<StreamState> state)
        : shared_(std::move(shared)), state_(std::move(state)) {}
    // The stream leaves the list before it stops, so a power-off that comes later does not call
    // lose on it. stop runs outside the lock because it may wait for a delivery.
    ~SimStream() override {
        {
            std::lock_guard lock(shared_->mutex);
            std::erase(shared_->streams, state_);
        }
        state_->stop();
    }
    StreamCounters counters() const override { return state_->counters(); }

  private:
    std::shared_ptr<SimulatedCamera::Shared> shared_;
    std::shared_ptr<StreamState> state_;
};

}  // namespace

Result<std::unique_ptr<SimulatedCamera>> SimulatedCamera::create(const SimCameraOptions& options,
                                                                 Clock& clock) {
    auto source = options.file.empty() ? patternSource(options.system) : fileSource(options.file);
    if (!source) return source.error();
    auto shared = std::make_shared<Shared>(clock, options, std::move(source).value());
    const Clock::TimePoint origin = clock.now();
    // With no schedule, startOff alone decides the power. Otherwise each interval turns the camera
    // on at `from` seconds (at once when from <= 0) and off at `to`, unless `to` is infinite. For
    // example, {0, 5} is on now and off 5 s later.
    if (options.schedule.empty()) {
        shared->powered = !options.startOff;
    } else {
        auto at = [&](double seconds) {
            return origin + std::chrono::duration_cast<Clock::Duration>(
                                std::chrono::duration<double>(seconds));
        };
        for (const auto& interval : options.schedule) {
            if (interval.from <= 0) {
                shared->powered = true;
            } else {
                shared->alarms.push_back(
                    clock.setAlarm(at(interval.from), [shared] { shared->applyPower(true); }));
            }
            if (std::isfinite(interval.to))
                shared->alarms.push_back(
                    clock.setAlarm(at(interval.to), [shared] { shared->applyPower(false); }));
        }
    }
    return std::unique_ptr<SimulatedCamera>(new SimulatedCamera(std::move(shared)));
}

SimulatedCamera::SimulatedCamera(std::shared_ptr<Shared> shared) : shared_(std::move(shared)) {}

// alive is cleared first, so a power alarm already running does nothing. The alarms are cancelled
// outside the lock, because applyPower takes the same lock.
SimulatedCamera::~SimulatedCamera() {
    std::vector<Clock::AlarmId> alarms;
    {
        std::lock_guard lock(shared_->mutex);
        shared_->alive = false;
        shared_->listener = nullptr;
        alarms.swap(shared_->alarms);
    }
    for (auto id : alarms) shared_->clock.cancelAlarm(id);
}

std::vector<DeviceInfo> SimulatedCamera::devices() const {
    std::lock_guard lock(shared_->mutex);
    // A camera that is off lists no devices.
    if (!shared_->powered) return {};
    return {DeviceInfo{kDeviceId, kDvFriendlyName, shared_->options.type, shared_->source->system}};
}

void SimulatedCamera::setChangeListener(std::function<void()> listener) {
    std::lock_guard lock(shared_->mutex);
    shared_->listener = std::move(listener);
}

Result<std::unique_ptr<CameraStream>> SimulatedCamera::open(const std::string& id,
                                                            FrameSink& sink) {
    // The stream is built before the lock is taken. On failure it is dropped without ever
    // starting. start runs after the lock is released.
    auto state = std::make_shared<StreamState>(shared_->clock, sink, shared_->source);
    {
        std::lock_guard lock(shared_->mutex);
        if (id != kDeviceId || !shared_->powered) return Error{"no DV device \"" + id + "\""};
        shared_->streams.push_back(state);
    }
    state->start();
    return std::unique_ptr<CameraStream>(new SimStream(shared_, std::move(state)));
}

void SimulatedCamera::setPowered(bool on) {
    std::lock_guard lock(shared_->mutex);
    if (!shared_->alive) return;
    auto shared = shared_;
    // The change is made as an alarm due now, so applyPower runs on the alarm thread, as scheduled
    // changes do.
    shared_->alarms.push_back(
        shared_->clock.setAlarm(shared_->clock.now(), [shared, on] { shared->applyPower(on); }));
}

bool SimulatedCamera::powered() const {
    std::lock_guard lock(shared_->mutex);
    return shared_->powered;
}

}  // namespace tavrel::devices
