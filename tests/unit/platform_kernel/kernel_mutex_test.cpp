/*
 * Checks named mutexes used as a guard against a second instance of the program. The lock files go
 * into the directory named by XDG_RUNTIME_DIR, which points into a temporary directory. A forked
 * child plays the second instance. The file also checks that the last error belongs to each
 * thread.
 */
#include <gtest/gtest.h>

#include <cstring>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>
#include <thread>
#include <windows.h>

#include "temp_dir.h"

namespace {

class MutexTest : public ::testing::Test {
  protected:
    // The constructor sets the variable before any test body runs, so every CreateMutexA finds its
    // lock directory in dir_. The destructor unsets it.
    MutexTest() { ::setenv("XDG_RUNTIME_DIR", dir_.path().c_str(), 1); }
    ~MutexTest() override { ::unsetenv("XDG_RUNTIME_DIR"); }

    // What a second instance sees: the last error after CreateMutexA in a child process.
    static DWORD errorInChild(const char* name) {
        // A separate process sees the lock as another instance would, not through this process's
        // own handles.
        const pid_t child = ::fork();
        if (child == 0) {
            HANDLE handle = CreateMutexA(nullptr, FALSE, name);
            ::_exit(handle == nullptr ? 255 : static_cast<int>(GetLastError() & 0xff));
        }
        int status = 0;
        ::waitpid(child, &status, 0);
        return static_cast<DWORD>(WEXITSTATUS(status));
    }

    tavrel::testing::TempDir dir_;
};

TEST_F(MutexTest, SecondInstanceSeesAlreadyExistsUntilTheFirstCloses) {
    HANDLE first = CreateMutexA(nullptr, FALSE, "TAVREL_INS");
    ASSERT_NE(first, nullptr);
    EXPECT_EQ(GetLastError(), ERROR_SUCCESS);
    EXPECT_EQ(errorInChild("TAVREL_INS"), ERROR_ALREADY_EXISTS & 0xff);

    HANDLE again = CreateMutexA(nullptr, FALSE, "TAVREL_INS");
    // A second create in the same process also gets a handle, reports ERROR_ALREADY_EXISTS, and
    // needs its own close.
    EXPECT_NE(again, nullptr);
    EXPECT_EQ(GetLastError(), ERROR_ALREADY_EXISTS);
    EXPECT_TRUE(CloseHandle(again));

    EXPECT_TRUE(CloseHandle(first));
    // Once every handle is closed, a new instance creates the mutex afresh.
    EXPECT_EQ(errorInChild("TAVREL_INS"), ERROR_SUCCESS);
}

TEST_F(MutexTest, UnnamedMutexAndBadHandles) {
    HANDLE unnamed = CreateMutexA(nullptr, TRUE, nullptr);
    ASSERT_NE(unnamed, nullptr);
    EXPECT_EQ(GetLastError(), ERROR_SUCCESS);
    EXPECT_TRUE(CloseHandle(unnamed));
    // Closing the same handle a second time fails with ERROR_INVALID_HANDLE.
    EXPECT_FALSE(CloseHandle(unnamed));
    EXPECT_EQ(GetLastError(), ERROR_INVALID_HANDLE);
}

TEST_F(MutexTest, LockDirectoryMissingFailsTheCall) {
    ::setenv("XDG_RUNTIME_DIR", (dir_.path() / "missing").c_str(), 1);
    // A missing lock directory gives a null handle and ERROR_ACCESS_DENIED, not a path error.
    EXPECT_EQ(CreateMutexA(nullptr, FALSE, "TAVREL_INS"), nullptr);
    EXPECT_EQ(GetLastError(), ERROR_ACCESS_DENIED);
}

TEST(LastError, BelongsToItsThread) {
    SetLastError(ERROR_FILE_NOT_FOUND);
    DWORD seenInThread = 1;
    std::thread([&] {
        seenInThread = GetLastError();
        SetLastError(ERROR_ACCESS_DENIED);
    }).join();
    // A new thread starts at ERROR_SUCCESS, and what it sets never reaches the caller's thread.
    EXPECT_EQ(seenInThread, ERROR_SUCCESS);
    EXPECT_EQ(GetLastError(), ERROR_FILE_NOT_FOUND);
}

}  // namespace
