#pragma once
// An INI file ("[SECTION]" lines, then KEY=value lines) held as its lines, so that a write
// changes only the line it touches and keeps comments, blank lines and order.
//
// Section and key names match without regard to ASCII case (the second byte of a code page
// 932 character is never folded). A value is the text after the first "=", with blanks at both
// ends removed and one pair of matching quotes (" or ') around it removed. The first of two
// sections or keys with the same name is the one that counts.

#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "system/result.h"

namespace tavrel {

class IniFile {
  public:
    IniFile() = default;
    static IniFile parse(std::string_view text);
    // A missing file is an empty one; any other failure to read is an error.
    static Result<IniFile> load(const std::filesystem::path& path);

    std::optional<std::string> get(std::string_view section, std::string_view key) const;
    std::vector<std::string> sectionNames() const;
    std::vector<std::string> keyNames(std::string_view section) const;

    // Replaces the value where the key stands, or adds the key after the last entry of its
    // section; a missing section is added at the end.
    void set(std::string_view section, std::string_view key, std::string_view value);
    // Removing what does not exist is no change.
    void removeKey(std::string_view section, std::string_view key);
    void removeSection(std::string_view section);

    std::string text() const;
    // Replaces the file atomically (see writeFileAtomically).
    Result<void> save(const std::filesystem::path& path) const;

  private:
    struct Line {
        std::string raw;  // without its line end
    };
    std::optional<std::size_t> findSection(std::string_view section) const;
    std::size_t sectionEnd(std::size_t header) const;  // index of the next header or the end
    std::optional<std::size_t> findKey(std::size_t header, std::string_view key) const;

    std::vector<Line> lines_;
    std::string newline_ = "\n";  // kept from the file read, so a CRLF file stays CRLF
    bool endsWithNewline_ = true;
    bool byteOrderMark_ = false;
};

// Writes `contents` to a temporary file in the same directory, syncs it and renames it over
// `path`, then syncs the directory: a crash leaves either the old file or the new one, never
// a truncated one. A symbolic link is followed, so the file it names is the one replaced. An
// existing file that is not writable is refused, as an in-place write would be.
// `beforeRename` runs between the sync and the rename (tests use it to stand in for a crash).
Result<void> writeFileAtomically(const std::filesystem::path& path, std::string_view contents,
                                 const std::function<void()>& beforeRename = {});

}  // namespace tavrel
