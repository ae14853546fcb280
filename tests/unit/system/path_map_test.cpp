/*
 * Tests translating drive-letter paths to this system's paths and back, with the environment
 * replaced by an in-memory lookup. Drive roots come from TAVREL_DRIVE_<letter> variables, and
 * drive C falls back to HOME when it has no variable. mapWindowsPath resolves a drive-letter path
 * into a local one. windowsPathOf names a local path by the drive whose root holds it, and
 * aliasFolder hands out spare letters for folders no drive covers. The last two tests cover drive
 * C's own variable taking precedence over HOME and inputs that are refused with an error.
 */
#include "system/path_map.h"

#include <gtest/gtest.h>

#include <map>

namespace tavrel {
namespace {

// The map is moved into the lambda, so the lookup owns its values. A name missing from the map
// yields nullopt, as an unset variable would.
EnvLookup fakeEnvironment(std::map<std::string, std::string> values) {
    return [values = std::move(values)](const std::string& name) -> std::optional<std::string> {
        auto found = values.find(name);
        if (found == values.end()) return std::nullopt;
        return found->second;
    };
}

struct MapCase {
    const char* in;
    const char* out;
};

TEST(PathMap, MapsWindowsPathsUnderTheDriveRoots) {
    const EnvLookup env = fakeEnvironment(
        {{"HOME", "/home/ken"}, {"TAVREL_DRIVE_D", "/media/video/"}, {"TAVREL_DRIVE_E", "/"}});
    // Trailing slashes on roots are dropped: "d:\\video\\trip.avi" becomes D's root plus
    // "/video/trip.avi", and "d:\\" becomes the bare root. A root of "/" gives "/x", not "//x".
    // "d:trip.avi" lands under D's root, and a rooted path without a letter lands under C's. ".."
    // stops at a drive's root: in "d:\\video\\..\\..\\..\\etc\\x" the first ".." cancels "video"
    // and the next two stay put. A relative path only has its backslashes turned into slashes, so
    // its ".." is kept.
    const MapCase cases[] = {
        {"c:\\DV_20020405_213000.avi", "/home/ken/DV_20020405_213000.avi"},
        {"C:\\dir\\name.avi", "/home/ken/dir/name.avi"},
        {"d:\\video\\trip.avi", "/media/video/video/trip.avi"},
        {"D:/video/trip.avi", "/media/video/video/trip.avi"},
        {"d:trip.avi", "/media/video/trip.avi"},
        {"d:\\", "/media/video"},
        {"e:\\x", "/x"},
        {"\\rooted\\x", "/home/ken/rooted/x"},
        {".\\TAVREL.ini", "./TAVREL.ini"},
        {"sub\\name", "sub/name"},
        {"TAVREL.ini", "TAVREL.ini"},
        {"/var/tmp/a\\b", "/var/tmp/a\\b"},               // a POSIX path keeps every byte
        {"c:\\\x95\x5c\\x", "/home/ken/\xe8\xa1\xa8/x"},  // 0x5C inside a character
        {"c:\\\x87\x40.avi", "/home/ken/\xe2\x91\xa0.avi"},
        // ".." at a drive's root stays at the root, as on the classic platform
        {"c:\\..\\..\\x.avi", "/home/ken/x.avi"},
        {"d:\\video\\..\\..\\..\\etc\\x", "/media/video/etc/x"},
        {"c:\\a\\.\\b\\..\\c.avi", "/home/ken/a/c.avi"},
        {"\\..\\x", "/home/ken/x"},
        {"e:\\..\\x", "/x"},
        {"..\\up.avi", "../up.avi"},  // relative to the current folder, which may have a parent
    };
    for (const MapCase& c : cases) {
        auto mapped = mapWindowsPath(c.in, env);
        // On failure the error message is printed with the input that caused it.
        ASSERT_TRUE(mapped.ok()) << c.in << ": " << mapped.error().message;
        EXPECT_EQ(*mapped, c.out) << c.in;
    }
}

TEST(PathMap, APathOfThisSystemIsNamedByTheDriveThatHoldsItMostClosely) {
    const EnvLookup env = fakeEnvironment({{"HOME", "/home/andr\xc3\xa9"},
                                           {"TAVREL_DRIVE_D", "/home/andr\xc3\xa9/videos/"},
                                           {"TAVREL_DRIVE_E", "/srv"}});
    // A home-folder path under "videos" lies under both C (HOME) and D. D's root is longer, so D
    // names it. "/srvx" is not under "/srv", because matching goes by whole folder names. Paths
    // under no root, and paths already carrying a drive letter, come back unchanged.
    const MapCase cases[] = {
        {"/home/andr\xc3\xa9/trip.avi", "C:\\trip.avi"},
        {"/home/andr\xc3\xa9", "C:\\"},
        {"/home/andr\xc3\xa9/videos/a/b.avi", "D:\\a\\b.avi"},
        {"/srv/x.avi", "E:\\x.avi"},
        {"/srvx/x.avi", "/srvx/x.avi"},  // a name that only starts like a drive's folder
        {"/tmp/x.avi", "/tmp/x.avi"},
        {"c:\\x.avi", "c:\\x.avi"},
    };
    for (const MapCase& c : cases) EXPECT_EQ(windowsPathOf(c.in, env), c.out) << c.in;
}

TEST(PathMap, AnAliasTakesTheFloppyLettersWhenDToZAreMapped) {
    std::map<std::string, std::string> values;
    // With D to Z all taken, aliases come from B and then A. Asking again for the same folder
    // gives its earlier letter, and a third folder gets an error because no letters remain.
    for (char letter = 'D'; letter <= 'Z'; ++letter)
        values[std::string("TAVREL_DRIVE_") + letter] = "/srv";
    const EnvLookup env = fakeEnvironment(values);
    EXPECT_EQ(aliasFolder("/a/caf\xc3\xa9-1", env).value(), "B:\\");
    EXPECT_EQ(aliasFolder("/a/caf\xc3\xa9-2", env).value(), "A:\\");
    EXPECT_EQ(aliasFolder("/a/caf\xc3\xa9-1", env).value(), "B:\\");
    EXPECT_FALSE(aliasFolder("/a/caf\xc3\xa9-3", env).ok());
}

TEST(PathMap, DriveCPrefersItsOwnVariableOverHome) {
    auto mapped = mapWindowsPath(
        "c:\\a", fakeEnvironment({{"HOME", "/home/ken"}, {"TAVREL_DRIVE_C", "/srv/c"}}));
    EXPECT_EQ(*mapped, "/srv/c/a");
}

TEST(PathMap, RefusesWhatHasNoPlaceHere) {
    const EnvLookup env = fakeEnvironment({{"HOME", "/home/ken"}});
    auto unmapped = mapWindowsPath("f:\\clip.avi", env);
    ASSERT_FALSE(unmapped.ok());
    // The error names the variable that would give the drive a root.
    EXPECT_NE(unmapped.error().message.find("TAVREL_DRIVE_F"), std::string::npos);
    // A server share has no drive letter to map, and with neither HOME nor TAVREL_DRIVE_C even C
    // has no root.
    EXPECT_FALSE(mapWindowsPath("\\\\server\\share\\x", env).ok());
    EXPECT_FALSE(mapWindowsPath("c:\\x", fakeEnvironment({})).ok());
}

}  // namespace
}  // namespace tavrel
