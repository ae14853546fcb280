// A disk that fills in the middle of a file: every command says how many frames the file holds,
// as a reader finds them, and its report and checksums are of that file.

#include "tool_support.h"
#include "text_pattern.h"

#include <sys/mount.h>

namespace {

using namespace tavrel_dv_test;

// A tmpfs of its own at `path` while the object lives. Mounting needs root, as CI has.
class SmallFileSystem {
  public:
    SmallFileSystem(const fs::path& path, const std::string& options) : path_(path) {
        fs::create_directories(path_);
        mounted_ = ::mount("tmpfs", path_.c_str(), "tmpfs", 0, options.c_str()) == 0;
    }
    ~SmallFileSystem() {
        if (mounted_) ::umount2(path_.c_str(), MNT_DETACH);
    }
    bool mounted() const { return mounted_; }

  private:
    fs::path path_;
    bool mounted_ = false;
};

std::int64_t readerFrames(const fs::path& file) {
    const auto video = testsupport::ffprobe(file, {.countFrames = true}).stream("v");
    const auto at = video.find("nb_read_frames");
    return at == video.end() ? -1 : std::stoll(at->second);
}

std::int64_t reported(const std::string& text, const std::string& pattern) {
    const auto m = testsupport::firstMatch(text, pattern);
    return m ? std::stoll((*m)[1]) : -1;
}

struct FullDiskCommand {
    const char* name;
    const char* command;  // IN is the input, OUT the folder on the small file system
    const char* file;     // what it writes there
    const char* count;    // where its output gives the frames written
};

TEST_F(TavrelDv, AFullDiskLeavesAFileWhoseFramesTheSummaryAndReportCount) {
    ASSERT_EQ(run(tool("generate " + path("in.dv") + " --seconds 2")).status, 0);
    const FullDiskCommand cases[] = {
        {"capture to AVI", "capture - OUT/t.avi < IN", "t.avi", R"(t\.avi: (\d+) frames?)"},
        {"capture to raw DV", "capture --format dv - OUT/t.dv < IN", "t.dv",
         R"(t\.dv: (\d+) frames?)"},
        {"to-avi", "to-avi IN OUT/t.avi", "t.avi", R"(t\.avi: (\d+) frames?)"},
        {"split", "split --dir OUT IN", "", R"(\((\d+) frames?\))"},
    };
    for (const FullDiskCommand& c : cases) {
        SCOPED_TRACE(c.name);
        const fs::path out = dir_ / c.name;
        // Room for about 16 of the 60 frames, and for the report once the file is cut back.
        SmallFileSystem small(out, "size=2m");
        ASSERT_TRUE(small.mounted()) << "cannot mount a tmpfs: run as root";
        std::string command = c.command;
        command.replace(command.find("IN"), 2, path("in.dv"));
        command.replace(command.find("OUT"), 3, "'" + out.string() + "'");
        const Ran r = run(tool(command));
        EXPECT_EQ(r.status, 1) << r.out;
        EXPECT_NE(r.out.find("No space left on device"), std::string::npos) << r.out;
        fs::path file = out / c.file;
        if (*c.file == '\0')
            for (const auto& entry : fs::directory_iterator(out))
                if (entry.path().extension() == ".dv") file = entry.path();
        const std::int64_t frames = readerFrames(file);
        EXPECT_GT(frames, 0);
        EXPECT_LT(frames, 60);
        EXPECT_EQ(reported(r.out, c.count), frames) << r.out;
        const auto sidecar = readBytes(file.string() + ".tavrel.json");
        const std::string json(sidecar.begin(), sidecar.end());
        EXPECT_EQ(reported(json, R"("frames": (\d+))"), frames) << json;
        const Ran check = run("cd '" + out.string() + "' && md5sum -c MD5SUMS");
        EXPECT_EQ(check.status, 0) << check.out;
    }
}

}  // namespace
