// A recording that fails says so and leaves the window ready to record again: a folder that is
// not there, a drive that is not mapped, a file system that is read-only or full.

#include <gtest/gtest.h>

#include <sys/mount.h>

#include <condition_variable>
#include <functional>
#include <mutex>

#include "gated_file.h"
#include "dshow/dshow_platform.h"
#include "program_driver.h"
#include "recording_probe.h"
#include "res/resource.h"
#include "text_pattern.h"

namespace tavrel::testing {
namespace {

using namespace std::chrono_literals;

// A small file system of its own at `path`, for as long as the object lives. Mounting needs
// root, as CI has; elsewhere the cases that need one are skipped.
class SmallFileSystem {
  public:
    SmallFileSystem(std::filesystem::path path, const std::string& options)
        : path_(std::move(path)) {
        std::filesystem::create_directories(path_);
        mounted_ = ::mount("tmpfs", path_.c_str(), "tmpfs", 0, options.c_str()) == 0;
    }
    ~SmallFileSystem() {
        if (mounted_) ::umount2(path_.c_str(), MNT_DETACH);
    }
    bool mounted() const { return mounted_; }
    bool resize(const std::string& options) {
        return ::mount("tmpfs", path_.c_str(), "tmpfs", MS_REMOUNT, options.c_str()) == 0;
    }

  private:
    std::filesystem::path path_;
    bool mounted_ = false;
};

bool enabled(const std::vector<ui::ToolbarButtonView>& toolbar, int command) {
    for (const auto& button : toolbar)
        if (button.command == command) return button.enabled;
    return false;
}

struct Failure {
    const char* name;
    const char* path;          // the output template
    const char* mountOptions;  // a file system of its own at the folder "fs", mapped as F:
    const char* reason;        // how the status line ends
};

TEST(RecordFailure, TheReasonIsShownAndRecordWorksAgain) {
    const Failure cases[] = {
        {"missing folder", "c:\\missing\\DV_YYYYMMDD_HHMMSS.avi", nullptr,
         R"(c:\\missing\\DV_\d{8}_\d{6}\.avi: No such file or directory)"},
        {"unmapped drive", "q:\\DV_YYYYMMDD_HHMMSS.avi", nullptr,
         R"(q:\\DV_\d{8}_\d{6}\.avi: drive Q: is not mapped \(set TAVREL_DRIVE_Q\))"},
        {"read-only file system", "f:\\DV_YYYYMMDD_HHMMSS.avi", "ro,size=1m",
         R"(f:\\DV_\d{8}_\d{6}\.avi: Read-only file system)"},
        {"full disk", "f:\\DV_YYYYMMDD_HHMMSS.avi", "size=1m",
         R"(.*f:\\DV_\d{8}_\d{6}\.avi.*: No space left on device; .*)"},
    };
    unsetenv("TAVREL_DRIVE_Q");
    for (const Failure& c : cases) {
        SCOPED_TRACE(c.name);
        ProgramDriver program;
        std::optional<SmallFileSystem> fileSystem;
        if (c.mountOptions) {
            fileSystem.emplace(program.folder() / "fs", c.mountOptions);
            if (!fileSystem->mounted()) {
                ADD_FAILURE_AT(__FILE__, __LINE__) << "cannot mount a tmpfs: run as root";
                continue;
            }
            setenv("TAVREL_DRIVE_F", (program.folder() / "fs").c_str(), 1);
        }
        program.writeSettings(std::string("[FILE]\nPATH=") + c.path + "\n");
        program.useCamera(true);
        program.start();
        program.press(IDM_RECORD);
        program.advance(3s);

        const std::string status = program.status(1);
        EXPECT_TRUE(testsupport::matchesWhole(status, std::string("Error: ") + c.reason)) << status;
        EXPECT_FALSE(program.modal()) << "no dialog waits for a person";
        EXPECT_TRUE(enabled(program.toolbar(), IDM_RECORD));
        EXPECT_TRUE(enabled(program.toolbar(), IDM_PREVIEW));
        EXPECT_FALSE(program.menuGrayed(IDM_SET_OUTPUT_HEADER));
        program.advance(3s);
        EXPECT_EQ(program.status(1), status) << "the record timer has stopped";

        if (std::string(c.name) == "full disk") {
            // The file holds what fitted, and a recording starts again once there is room.
            const auto files = program.recordings();
            EXPECT_TRUE(files.empty()) << "the recording is on drive F";
            std::vector<std::filesystem::path> onF;
            for (const auto& entry : std::filesystem::directory_iterator(program.folder() / "fs"))
                onF.push_back(entry.path());
            ASSERT_EQ(onF.size(), 1u);
            const int frames = probe(onF[0]).videoFrames;
            EXPECT_GT(frames, 0);
            EXPECT_NE(status.find("holds " + std::to_string(frames) + " frame"), std::string::npos)
                << status;
            ASSERT_TRUE(fileSystem->resize("size=64m"));
            program.press(IDM_RECORD);
            program.advance(2s);
            EXPECT_EQ(program.status(1).rfind("Capt ", 0), 0u) << program.status(1);
        }
        program.press(IDM_STOP);
        unsetenv("TAVREL_DRIVE_F");
    }
}

// Holds every write back until the camera is off: the writer falls behind, as it does behind a
// pipe that delivers a burst of frames faster than the disk takes them, and catches up only as
// the camera's loss stops the recording.
struct Gate {
    std::mutex mutex;
    std::condition_variable changed;
    std::function<bool()> opensWhen;
    bool ended = false;

    void wait() {
        std::unique_lock lock(mutex);
        // The camera's switch tells nobody but the program: look again every millisecond.
        while (!ended && !opensWhen()) changed.wait_for(lock, std::chrono::milliseconds(1));
    }
    void end() {
        std::lock_guard lock(mutex);
        ended = true;
        changed.notify_all();
    }
};

// Every sync recording ends with the camera's loss, after which the writer drains its queue
// and closes the file as the graph stops: a disk that fills then loses the last frames.
TEST(RecordFailure, TheLastWritesFailingAsTheCameraGoesAreShownWithWhatTheFileHolds) {
    std::mutex reportedMutex;
    std::vector<std::string> reported;
    struct Restore {
        ~Restore() {
            dshow::setFailureReport({});
            dshow::setTestDisk({});
            unsetenv("TAVREL_DRIVE_F");
        }
    } restore;
    dshow::setFailureReport([&](const std::string& text) {
        std::lock_guard lock(reportedMutex);
        reported.push_back(text);
    });
    auto gate = std::make_shared<Gate>();
    dshow::setTestDisk([gate](std::unique_ptr<media::AviFile> file) {
        return std::make_unique<GatedFile<Gate>>(std::move(file), gate);
    });
    ProgramDriver program;
    // Nothing may stay blocked on the disk when the program ends.
    struct Open {
        std::shared_ptr<Gate> gate;
        ~Open() { gate->end(); }
    } openAtEnd{gate};
    SmallFileSystem fileSystem(program.folder() / "fs", "size=8m");
    ASSERT_TRUE(fileSystem.mounted()) << "cannot mount a tmpfs: run as root";
    setenv("TAVREL_DRIVE_F", (program.folder() / "fs").c_str(), 1);
    program.writeSettings("[FILE]\nPATH=f:\\DV_YYYYMMDD_HHMMSS.avi\n");
    auto& camera = program.useCamera(true);
    {
        std::lock_guard lock(gate->mutex);
        gate->opensWhen = [&camera] { return !camera.powered(); };
    }
    program.start("/n");
    program.advance(2500ms);
    EXPECT_EQ(program.status(1).rfind("Capt ", 0), 0u) << program.status(1);

    program.camera(false);

    const std::string status = program.status(1);
    const auto match = testsupport::wholeMatch(
        status, R"(Error: .*f:\\DV_\d{8}_\d{6}\.avi.*: No space left on device; )"
                R"(f:\\DV_\d{8}_\d{6}\.avi holds (\d+) frames)");
    ASSERT_TRUE(match) << status;
    std::vector<std::filesystem::path> onF;
    for (const auto& entry : std::filesystem::directory_iterator(program.folder() / "fs"))
        onF.push_back(entry.path());
    ASSERT_EQ(onF.size(), 1u);
    const int frames = probe(onF[0]).videoFrames;
    EXPECT_EQ(std::to_string(frames), (*match)[1]);
    EXPECT_GT(frames, 0);
    EXPECT_LT(frames, 75);
    {
        std::lock_guard lock(reportedMutex);
        EXPECT_EQ(reported, std::vector<std::string>{status.substr(7)}) << "on standard error";
    }
    EXPECT_EQ(program.title(), "SyncRec Waiting...");
}

}  // namespace
}  // namespace tavrel::testing
