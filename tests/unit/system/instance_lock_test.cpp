/*
 * Tests a named lock that only one process at a time can hold, with its file kept inside a runtime
 * directory. Each test's fixture points XDG_RUNTIME_DIR at a fresh temporary directory, so
 * lockPath and acquire resolve there. The directory holds the lock file, and tryInChild forks a
 * child process to attempt the lock, so exclusivity is checked between processes rather than
 * between handles. The tests cover holding until every handle is gone, a move that keeps the lock,
 * names that each get their own file in the directory, the per-user fallback under TMPDIR, and an
 * unusable directory giving an error.
 */
#include "system/instance_lock.h"

#include <gtest/gtest.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>
#include <set>

#include "temp_dir.h"

namespace tavrel {
namespace {

class InstanceLockTest : public ::testing::Test {
  protected:
    // dir_ is built before the constructor body runs, so its path is valid here; the overwrite
    // flag 1 replaces any XDG_RUNTIME_DIR inherited from the shell running the tests.
    InstanceLockTest() { ::setenv("XDG_RUNTIME_DIR", dir_.path().c_str(), 1); }
    ~InstanceLockTest() override { ::unsetenv("XDG_RUNTIME_DIR"); }

    // Exit code of a child process that tries the lock: 0 got it, 1 held elsewhere, 2 error.
    static int tryInChild(const std::string& name) {
        // The child calls _exit rather than returning, so it skips the parent's copy of gtest's
        // exit handlers and ends without running the rest of the test.
        const pid_t child = ::fork();
        if (child == 0) {
            auto lock = InstanceLock::acquire(name);
            ::_exit(!lock.ok() ? 2 : lock->held() ? 0 : 1);
        }
        int status = 0;
        ::waitpid(child, &status, 0);
        // -1 is returned when the child did not exit normally (for instance, killed by a signal),
        // and no expectation accepts it.
        return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
    }

    testing::TempDir dir_;
};

TEST_F(InstanceLockTest, OneHolderAcrossProcessesUntilReleased) {
    // If the child's lock outlived the child, the parent's first acquire below would find it
    // taken.
    EXPECT_EQ(tryInChild("TAVREL_INS"), 0);  // the child's lock died with it
    {
        auto first = InstanceLock::acquire("TAVREL_INS");
        ASSERT_TRUE(first.ok()) << first.error().message;
        EXPECT_TRUE(first->held());
        EXPECT_EQ(first->path().parent_path(), dir_.path());
        EXPECT_EQ(tryInChild("TAVREL_INS"), 1);
        EXPECT_EQ(tryInChild("OTHER"), 0);

        // A second handle in the holding process reports heldElsewhere rather than held.
        auto second = InstanceLock::acquire("TAVREL_INS");  // same process, second handle
        ASSERT_TRUE(second.ok());
        EXPECT_TRUE(second->heldElsewhere());

        InstanceLock moved = std::move(*first);
        EXPECT_TRUE(moved.held());
        // A child still gets 1 after the move, so moving neither released nor duplicated the lock.
        EXPECT_EQ(tryInChild("TAVREL_INS"), 1);
    }
    // Every handle went at the end of the block, so the lock is free again.
    EXPECT_EQ(tryInChild("TAVREL_INS"), 0);
}

TEST_F(InstanceLockTest, NamesStayInsideTheDirectoryAndApart) {
    // Traversal, separators, a backslash, "." and the empty name must each yield a distinct file
    // directly in dir_. The set's size matching the array shows that names such as "a/b", "a_b"
    // and "a%2Fb" did not collapse onto one file.
    const std::string names[] = {"../../etc/passwd", "a/b", "a_b", "a%2Fb", "Global\\X", ".", ""};
    std::set<std::filesystem::path> files;
    for (const std::string& name : names) {
        const std::filesystem::path path = InstanceLock::lockPath(name);
        EXPECT_EQ(path.parent_path(), dir_.path()) << name;
        EXPECT_EQ(path.filename().string().find('/'), std::string::npos) << name;
        files.insert(path);
        auto lock = InstanceLock::acquire(name);
        ASSERT_TRUE(lock.ok()) << name;
        EXPECT_TRUE(lock->held()) << name;
    }
    EXPECT_EQ(files.size(), std::size(names));
}

// The temporary directory is shared by every user: the file is named with the user's id, and one
// that is not this user's own file is not taken for the lock.
TEST_F(InstanceLockTest, TemporaryDirectoryWithoutXdgRuntimeDirHasALockPerUser) {
    ::unsetenv("XDG_RUNTIME_DIR");
    ::setenv("TMPDIR", dir_.path().c_str(), 1);
    const std::filesystem::path path = InstanceLock::lockPath("X");
    EXPECT_EQ(path.parent_path(), dir_.path());
    // The effective user id in the name keeps users apart in the shared directory.
    EXPECT_EQ(path.filename(), "tavrel-" + std::to_string(::geteuid()) + "-X.lock");
    {
        auto lock = InstanceLock::acquire("X");
        ASSERT_TRUE(lock.ok()) << lock.error().message;
        EXPECT_TRUE(lock->held());
    }
    std::filesystem::remove(path);
    // The lock file is replaced by a symlink to a path that doesn't exist. acquire must fail, and
    // must not create the link's target by following it.
    std::filesystem::create_symlink(dir_.path() / "elsewhere", path);
    EXPECT_FALSE(InstanceLock::acquire("X").ok());
    EXPECT_FALSE(std::filesystem::exists(dir_.path() / "elsewhere"));
    ::unsetenv("TMPDIR");
}

TEST_F(InstanceLockTest, UnusableDirectoryIsAnError) {
    ::setenv("XDG_RUNTIME_DIR", (dir_.path() / "missing").c_str(), 1);
    EXPECT_FALSE(InstanceLock::acquire("TAVREL_INS").ok());
}

}  // namespace
}  // namespace tavrel
