/*
 * Tests IniFile, which parses settings text, answers lookups that ignore case, and writes changes
 * back while keeping the rest of the text as it was. It also tests writeFileAtomically, the
 * on-disk save path. That path writes a new file and renames it over the old one, keeps the old
 * file's mode, and follows symbolic links. A rewrite in place is used only where the folder
 * refuses new files but the file itself is writable.
 */
#include "file_contents.h"
#include "system/ini_file.h"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <fstream>
#include <sstream>

#include "temp_dir.h"

namespace tavrel {
namespace {

using testsupport::writeText;

// value is std::nullopt when the key must be reported missing.
struct ReadCase {
    const char* section;
    const char* key;
    std::optional<std::string> value;
};

TEST(IniFile, ReadsValuesTheWayTheProgramExpects) {
    const IniFile file = IniFile::parse(
        "; settings\r\n"
        "[Sync_Rec]\r\n"
        "  Wait_Rec =  90  \r\n"
        "WAIT_QUIT=\r\n"
        "QUOTED=\" a b \"\r\n"
        "SINGLE='x'\r\n"
        "HALF=\"x\r\n"
        "EQUALS=a=b\r\n"
        "no equals sign\r\n"
        "WAIT_REC=second one does not count\r\n"
        "[FILE]\r\n"
        "PATH=c:\\DV_YYYYMMDD_HHMMSS.avi\r\n"
        "[sync_rec]\r\n"
        "ENABLE=1\r\n");
    // WAIT_REC reads "90" in either case because the first occurrence wins over the later "second
    // one does not count" line.
    const ReadCase cases[] = {
        {"SYNC_REC", "WAIT_REC", "90"},  // names in any case, blanks trimmed
        {"sync_rec", "wait_rec", "90"},
        {"SYNC_REC", "WAIT_QUIT", ""},    // present but empty is not missing
        {"SYNC_REC", "QUOTED", " a b "},  // quotes go, the blanks inside stay
        {"SYNC_REC", "SINGLE", "x"},
        {"SYNC_REC", "HALF", "\"x"},  // unmatched quote stays
        {"SYNC_REC", "EQUALS", "a=b"},
        {"SYNC_REC", "no equals sign", std::nullopt},
        {"FILE", "PATH", "c:\\DV_YYYYMMDD_HHMMSS.avi"},
        {"FILE", "WAIT_REC", std::nullopt},    // keys belong to their own section
        {"SYNC_REC", "ENABLE", std::nullopt},  // a repeated section is not merged
        {"WINDOW", "TOP", std::nullopt},
    };
    for (const ReadCase& c : cases) EXPECT_EQ(file.get(c.section, c.key), c.value) << c.key;
    // Names keep the file's spelling; the repeated [sync_rec] is not listed a second time.
    EXPECT_EQ(file.sectionNames(), (std::vector<std::string>{"Sync_Rec", "FILE"}));
    EXPECT_EQ(file.keyNames("FILE"), (std::vector<std::string>{"PATH"}));
}

// Parses before, applies one set of section, key and value, and expects the whole text to become
// after.
struct WriteCase {
    const char* what;
    std::string before;
    const char* section;
    const char* key;
    const char* value;
    std::string after;
};

TEST(IniFile, WritesChangeOnlyWhatTheyMust) {
    // In the first case the replaced line loses its spacing and trailing comment but keeps the key
    // spelled "x"; in the line-break case the value is cut at the break, so only "1" is written
    // and no key B appears.
    const WriteCase cases[] = {
        {"replace in place, keeping the file's spelling of the key", "[A]\nx = 1 ; old\ny=2\n", "a",
         "X", "5", "[A]\nx=5\ny=2\n"},
        {"append to the end of its section, before blank lines", "[A]\nx=1\n\n[B]\nz=3\n", "A", "y",
         "2", "[A]\nx=1\ny=2\n\n[B]\nz=3\n"},
        {"new section at the end of the file", "[A]\nx=1\n", "B", "k", "v", "[A]\nx=1\n[B]\nk=v\n"},
        {"new file", "", "WINDOW", "TOP", "-20", "[WINDOW]\nTOP=-20\n"},
        {"CRLF file stays CRLF", "[A]\r\nx=1\r\n", "A", "y", "2", "[A]\r\nx=1\r\ny=2\r\n"},
        {"a missing last line end is added", "[A]\nx=1", "A", "x", "2", "[A]\nx=2\n"},
        {"a line break cannot split a value", "", "A", "x", "1\nB=2", "[A]\nx=1\n"},
        {"comments and unknown lines are kept", "; c\n[A]\nfree text\n", "A", "x", "1",
         "; c\n[A]\nfree text\nx=1\n"},
        {"a byte-order mark hides no section and stays first", "\xEF\xBB\xBF[A]\r\nx=1\r\n", "a",
         "x", "2", "\xEF\xBB\xBF[A]\r\nx=2\r\n"},
    };
    // Each case starts from a fresh parse, so no case depends on another.
    for (const WriteCase& c : cases) {
        IniFile file = IniFile::parse(c.before);
        file.set(c.section, c.key, c.value);
        EXPECT_EQ(file.text(), c.after) << c.what;
    }
}

TEST(IniFile, RemovesKeysAndSections) {
    // Both removals match names in any case; removing a missing key changes nothing.
    IniFile file = IniFile::parse("[A]\nx=1\ny=2\n[B]\nz=3\n");
    file.removeKey("a", "X");
    file.removeKey("A", "missing");
    file.removeSection("b");
    EXPECT_EQ(file.text(), "[A]\ny=2\n");
}

class IniFileOnDisk : public ::testing::Test {
  protected:
    // These tests read and count "." as holding only their own files, so relative names are
    // expected to resolve inside this directory.
    testing::TempDir dir_;
};

TEST_F(IniFileOnDisk, MissingFileIsEmptyAndSaveCreatesIt) {
    // Loading a file that does not exist succeeds with no content.
    auto file = IniFile::load("TAVREL.ini");
    ASSERT_TRUE(file.ok());
    EXPECT_EQ(file->get("FILE", "PATH"), std::nullopt);
    file->set("FILE", "PATH", "c:\\x.avi");
    ASSERT_TRUE(file->save("TAVREL.ini").ok());
    EXPECT_EQ(testsupport::readText("TAVREL.ini"), "[FILE]\nPATH=c:\\x.avi\n");
    // After reloading, the lookup matches the section and key in any case.
    EXPECT_EQ(IniFile::load("TAVREL.ini")->get("file", "path"), "c:\\x.avi");
}

TEST_F(IniFileOnDisk, ReadingADirectoryIsAnError) {
    // A directory under the file's name makes load fail instead of reading as empty.
    std::filesystem::create_directory("TAVREL.ini");
    EXPECT_FALSE(IniFile::load("TAVREL.ini").ok());
}

TEST_F(IniFileOnDisk, AtomicWriteReplacesTheFileAndKeepsItsMode) {
    // The mode is set to 0640 first, so keeping it shows the new file took the old file's mode
    // rather than a default.
    writeText("TAVREL.ini", "old");
    ::chmod("TAVREL.ini", 0640);
    struct stat before {};
    ::stat("TAVREL.ini", &before);
    ASSERT_TRUE(writeFileAtomically("TAVREL.ini", "new contents").ok());
    struct stat after {};
    ::stat("TAVREL.ini", &after);
    EXPECT_EQ(testsupport::readText("TAVREL.ini"), "new contents");
    EXPECT_NE(before.st_ino, after.st_ino);  // renamed over, never rewritten in place
    EXPECT_EQ(after.st_mode & 07777, 0640u);
    EXPECT_EQ(std::distance(std::filesystem::directory_iterator("."),
                            std::filesystem::directory_iterator()),
              1);  // no temporary file left behind
}

TEST_F(IniFileOnDisk, ProcessDyingMidWriteLeavesTheOldFileWhole) {
    const std::string old = "[WINDOW]\nTOP=10\nLEFT=20\n";
    writeText("TAVREL.ini", old);
    // The child writes through a hook that runs after the data is synced and exits with 7 before
    // the rename.
    const pid_t child = ::fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
        // Everything is written and synced; the process dies before the rename.
        (void)writeFileAtomically("TAVREL.ini", std::string(100000, 'x'), [] { ::_exit(7); });
        ::_exit(0);
    }
    int status = 0;
    ::waitpid(child, &status, 0);
    ASSERT_TRUE(WIFEXITED(status));
    // Exit status 7 proves the hook ran; a status of 0 would mean the write returned instead.
    ASSERT_EQ(WEXITSTATUS(status), 7);
    // The old contents are still whole, since the interrupted write never reached the rename.
    EXPECT_EQ(testsupport::readText("TAVREL.ini"), old);
    // The next write succeeds despite the leftover temporary file.
    ASSERT_TRUE(writeFileAtomically("TAVREL.ini", "next").ok());
    EXPECT_EQ(testsupport::readText("TAVREL.ini"), "next");
}

TEST_F(IniFileOnDisk, ReadOnlyFileRefusesTheWrite) {
    writeText("TAVREL.ini", "keep");
    ::chmod("TAVREL.ini", 0444);
    // The folder is writable, so the rename could succeed; the refusal comes from the file's own
    // read-only mode, and the file keeps its contents.
    EXPECT_FALSE(writeFileAtomically("TAVREL.ini", "new").ok());
    EXPECT_EQ(testsupport::readText("TAVREL.ini"), "keep");
}

TEST_F(IniFileOnDisk, ReadOnlyDirectoryRefusesTheWrite) {
    // Root ignores the folder's mode, so the check could not fail there.
    if (::geteuid() == 0) GTEST_SKIP() << "root writes into any directory";
    std::filesystem::create_directory("locked");
    ::chmod("locked", 0555);
    EXPECT_FALSE(writeFileAtomically("locked/TAVREL.ini", "new").ok());
    // A refused write leaves no file behind.
    EXPECT_FALSE(std::filesystem::exists("locked/TAVREL.ini"));
}

TEST_F(IniFileOnDisk, AWritableFileInAFolderThatIsNotIsRewrittenInPlace) {
    ::chmod(dir_.path().c_str(), 0755);
    std::filesystem::create_directory("locked");
    writeText("locked/TAVREL.ini", "[WINDOW]\nTOP=100\nLEFT=200\n");
    ::chmod("locked/TAVREL.ini", 0666);
    ::chmod("locked", 0555);
    // Root writes into any folder: the write is tried as an ordinary user instead.
    const pid_t child = ::fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
        // Exit 2 marks failing to drop to the other user, kept apart from 1, a failed write.
        if (::geteuid() == 0 && (::setgid(65534) != 0 || ::setuid(65534) != 0)) ::_exit(2);
        ::_exit(writeFileAtomically("locked/TAVREL.ini", "[WINDOW]\nTOP=1\n").ok() ? 0 : 1);
    }
    int status = 0;
    ::waitpid(child, &status, 0);
    ::chmod("locked", 0755);
    ASSERT_TRUE(WIFEXITED(status));
    EXPECT_EQ(WEXITSTATUS(status), 0);
    EXPECT_EQ(testsupport::readText("locked/TAVREL.ini"), "[WINDOW]\nTOP=1\n");
    // Only the settings file is in the folder: no temporary file was made there.
    EXPECT_EQ(std::distance(std::filesystem::directory_iterator("locked"),
                            std::filesystem::directory_iterator()),
              1);
}

TEST_F(IniFileOnDisk, SymbolicLinkIsFollowed) {
    std::filesystem::create_directory("real");
    writeText("real/settings.ini", "old");
    // TAVREL.ini is a link to the real file in another folder.
    std::filesystem::create_symlink("real/settings.ini", "TAVREL.ini");
    ASSERT_TRUE(writeFileAtomically("TAVREL.ini", "new").ok());
    // After the write the link is still a link, and the file it points to holds the new contents.
    EXPECT_TRUE(std::filesystem::is_symlink("TAVREL.ini"));
    EXPECT_EQ(testsupport::readText("real/settings.ini"), "new");
}

}  // namespace
}  // namespace tavrel
