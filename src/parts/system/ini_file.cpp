/*
 * Reads, edits and writes INI text while keeping every line as raw text, so untouched lines are
 * written back byte for byte. parse() splits the text into lines and records the byte-order mark,
 * the newline style and whether the last line ended. Lookups rescan the lines on each call,
 * matching section and key names while ignoring ASCII case as code page 932 folds it, and the
 * first match wins. save() goes through writeFileAtomically(), which replaces the file by renaming
 * a synced temporary, keeps the old mode, and falls back to rewriting in place when the folder
 * refuses a new file.
 */
#include "system/ini_file.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <cstring>

#include "system/codepage.h"

namespace tavrel {
namespace {

bool isBlank(char c) {
    return c == ' ' || c == '\t';
}

std::string_view trim(std::string_view text) {
    while (!text.empty() && isBlank(text.front())) text.remove_prefix(1);
    while (!text.empty() && isBlank(text.back())) text.remove_suffix(1);
    return text;
}

bool sameName(std::string_view a, std::string_view b) {
    return codepage::equalsCp932IgnoringCase(a, b);
}

std::optional<std::string_view> sectionHeader(std::string_view raw) {
    std::string_view text = trim(raw);
    // Text after the closing bracket is ignored; a line without one is not a header.
    if (text.empty() || text.front() != '[') return std::nullopt;
    const std::size_t close = text.find(']');
    if (close == std::string_view::npos) return std::nullopt;
    return trim(text.substr(1, close - 1));
}

struct Entry {
    std::string_view key;
    std::string_view value;
};

std::optional<Entry> entryOf(std::string_view raw) {
    std::string_view text = trim(raw);
    // Lines starting with ';' are comments, and a line starting with '[' is never an entry, even
    // as an unclosed header.
    if (text.empty() || text.front() == ';' || text.front() == '[') return std::nullopt;
    const std::size_t equals = text.find('=');
    if (equals == std::string_view::npos) return std::nullopt;
    // Splits at the first '=', so the value may contain more: "a = b=c" gives key a and value b=c.
    Entry entry{trim(text.substr(0, equals)), trim(text.substr(equals + 1))};
    if (entry.key.empty()) return std::nullopt;
    // One pair of matching quotes is stripped: "x" in quotes gives x, while a value with only an
    // opening quote stays as it is.
    if (entry.value.size() >= 2 && (entry.value.front() == '"' || entry.value.front() == '\'') &&
        entry.value.back() == entry.value.front())
        entry.value = entry.value.substr(1, entry.value.size() - 2);
    return entry;
}

// A line break inside a value would split it into two lines of the file.
std::string_view firstLine(std::string_view value) {
    return value.substr(0, value.find_first_of("\r\n"));
}

std::string errnoText(const std::string& what, const std::filesystem::path& path, int error) {
    return what + " " + path.string() + ": " + std::strerror(error);
}

}  // namespace

IniFile IniFile::parse(std::string_view text) {
    IniFile file;
    // Editors that save UTF-8 may put a byte-order mark first; it belongs to no line, and
    // goes back where it was when the file is written.
    constexpr std::string_view kByteOrderMark = "\xEF\xBB\xBF";
    if (text.starts_with(kByteOrderMark)) {
        file.byteOrderMark_ = true;
        text.remove_prefix(kByteOrderMark.size());
    }
    if (text.empty()) return file;
    const std::size_t firstBreak = text.find('\n');
    // The first line decides the newline for the whole file; otherwise newline_ keeps its declared
    // default.
    if (firstBreak != std::string_view::npos && firstBreak > 0 && text[firstBreak - 1] == '\r')
        file.newline_ = "\r\n";
    file.endsWithNewline_ = text.back() == '\n';
    std::size_t start = 0;
    while (start < text.size()) {
        std::size_t end = text.find('\n', start);
        if (end == std::string_view::npos) end = text.size();
        std::string_view line = text.substr(start, end - start);
        // A '\r' before each '\n' is dropped, whatever the first line chose.
        if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
        file.lines_.push_back({std::string(line)});
        // A final '\n' adds no empty line: start then equals the size and the loop ends.
        start = end + 1;
    }
    return file;
}

Result<IniFile> IniFile::load(const std::filesystem::path& path) {
    const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0) {
        // A missing file loads as an empty one, so the first save creates it.
        if (errno == ENOENT) return IniFile{};
        return Error{errnoText("cannot open", path, errno)};
    }
    std::string text;
    char chunk[8192];
    for (;;) {
        const ssize_t got = ::read(fd, chunk, sizeof chunk);
        if (got < 0 && errno == EINTR) continue;
        if (got < 0) {
            const int error = errno;
            ::close(fd);
            return Error{errnoText("cannot read", path, error)};
        }
        if (got == 0) break;
        text.append(chunk, static_cast<std::size_t>(got));
    }
    ::close(fd);
    return parse(text);
}

std::optional<std::size_t> IniFile::findSection(std::string_view section) const {
    for (std::size_t i = 0; i < lines_.size(); ++i) {
        auto name = sectionHeader(lines_[i].raw);
        // The first matching header wins; keys under a later header of the same name are never
        // searched.
        if (name && sameName(*name, section)) return i;
    }
    return std::nullopt;
}

std::size_t IniFile::sectionEnd(std::size_t header) const {
    std::size_t i = header + 1;
    while (i < lines_.size() && !sectionHeader(lines_[i].raw)) ++i;
    return i;
}

std::optional<std::size_t> IniFile::findKey(std::size_t header, std::string_view key) const {
    const std::size_t end = sectionEnd(header);
    for (std::size_t i = header + 1; i < end; ++i) {
        auto entry = entryOf(lines_[i].raw);
        if (entry && sameName(entry->key, key)) return i;
    }
    return std::nullopt;
}

std::optional<std::string> IniFile::get(std::string_view section, std::string_view key) const {
    auto header = findSection(section);
    if (!header) return std::nullopt;
    auto line = findKey(*header, key);
    if (!line) return std::nullopt;
    return std::string(entryOf(lines_[*line].raw)->value);
}

std::vector<std::string> IniFile::sectionNames() const {
    std::vector<std::string> names;
    for (const Line& line : lines_) {
        auto name = sectionHeader(line.raw);
        if (!name) continue;
        bool seen = false;
        // Duplicate headers are listed once, under the first spelling met.
        for (const std::string& known : names) seen = seen || sameName(known, *name);
        if (!seen) names.emplace_back(*name);
    }
    return names;
}

std::vector<std::string> IniFile::keyNames(std::string_view section) const {
    std::vector<std::string> names;
    auto header = findSection(section);
    if (!header) return names;
    const std::size_t end = sectionEnd(*header);
    for (std::size_t i = *header + 1; i < end; ++i)
        if (auto entry = entryOf(lines_[i].raw)) names.emplace_back(entry->key);
    return names;
}

void IniFile::set(std::string_view section, std::string_view key, std::string_view value) {
    // The value is cut at its first line break, and any set marks the file as ending with a
    // newline so that a later appended line starts on a line of its own.
    value = firstLine(value);
    endsWithNewline_ = true;
    auto header = findSection(section);
    if (!header) {
        // A missing section is appended at the end, spelled as the caller gave it.
        lines_.push_back({"[" + std::string(section) + "]"});
        lines_.push_back({std::string(key) + "=" + std::string(value)});
        return;
    }
    if (auto line = findKey(*header, key)) {
        // Keep the file's own spelling of the key.
        const std::string existing(entryOf(lines_[*line].raw)->key);
        lines_[*line].raw = existing + "=" + std::string(value);
        return;
    }
    std::size_t insertAt = sectionEnd(*header);
    while (insertAt > *header + 1 && trim(lines_[insertAt - 1].raw).empty()) --insertAt;
    lines_.insert(lines_.begin() + static_cast<std::ptrdiff_t>(insertAt),
                  {std::string(key) + "=" + std::string(value)});
}

void IniFile::removeKey(std::string_view section, std::string_view key) {
    auto header = findSection(section);
    if (!header) return;
    if (auto line = findKey(*header, key))
        lines_.erase(lines_.begin() + static_cast<std::ptrdiff_t>(*line));
}

void IniFile::removeSection(std::string_view section) {
    auto header = findSection(section);
    if (!header) return;
    // Removes the header through the line before the next header, comments and blank lines
    // included; later sections of the same name remain.
    lines_.erase(lines_.begin() + static_cast<std::ptrdiff_t>(*header),
                 lines_.begin() + static_cast<std::ptrdiff_t>(sectionEnd(*header)));
}

std::string IniFile::text() const {
    std::string out = byteOrderMark_ ? "\xEF\xBB\xBF" : "";
    for (std::size_t i = 0; i < lines_.size(); ++i) {
        out += lines_[i].raw;
        // The newline goes between lines and after the last only if the file had one: "a\nb" comes
        // back without a final break.
        if (i + 1 < lines_.size() || endsWithNewline_) out += newline_;
    }
    return out;
}

Result<void> IniFile::save(const std::filesystem::path& path) const {
    return writeFileAtomically(path, text());
}

namespace {

// A writable file in a folder that the user may not write to cannot be replaced, only
// rewritten: not atomic, but better than never saving at all.
Result<void> writeFileInPlace(const std::filesystem::path& target, std::string_view contents) {
    const int fd = ::open(target.c_str(), O_WRONLY | O_CLOEXEC);
    if (fd < 0) return Error{errnoText("cannot write", target, errno)};
    const auto fail = [&](const std::string& what) -> Result<void> {
        const int error = errno;
        ::close(fd);
        return Error{errnoText(what, target, error)};
    };
    std::size_t written = 0;
    while (written < contents.size()) {
        // pwrite at the running offset lets each retry continue where the last write stopped.
        const ssize_t put = ::pwrite(fd, contents.data() + written, contents.size() - written,
                                     static_cast<off_t>(written));
        if (put < 0 && errno == EINTR) continue;
        if (put < 0) return fail("cannot write");
        written += static_cast<std::size_t>(put);
    }
    // Truncates after writing so that shorter contents leave no tail of the old file.
    if (::ftruncate(fd, static_cast<off_t>(contents.size())) != 0) return fail("cannot write");
    if (::fsync(fd) != 0) return fail("cannot sync");
    if (::close(fd) != 0) return Error{errnoText("cannot close", target, errno)};
    return {};
}

}  // namespace

Result<void> writeFileAtomically(const std::filesystem::path& path, std::string_view contents,
                                 const std::function<void()>& beforeRename) {
    namespace fs = std::filesystem;
    std::error_code ec;
    fs::path target = path;
    // A symlink is resolved one level so that the temporary and the rename land beside the real
    // file, leaving the link itself in place.
    if (fs::is_symlink(target, ec)) {
        fs::path link = fs::read_symlink(target, ec);
        if (ec) return Error{errnoText("cannot follow", path, ec.value())};
        target = link.is_absolute() ? link : target.parent_path() / link;
    }
    const fs::path directory = target.has_parent_path() ? target.parent_path() : fs::path(".");

    struct stat old {};
    const bool exists = ::stat(target.c_str(), &old) == 0;
    // A file without any write permission is read-only, even to a user who could replace it.
    if (exists && ((old.st_mode & 0222) == 0 || ::access(target.c_str(), W_OK) != 0))
        return Error{errnoText("cannot write", target, EACCES)};

    // The temporary name combines the process id with a shared counter, and O_EXCL refuses a name
    // already taken; up to 100 names are tried.
    static std::atomic<unsigned> counter{0};
    fs::path temporary;
    int fd = -1;
    for (int attempt = 0; attempt < 100 && fd < 0; ++attempt) {
        temporary = directory / ("." + target.filename().string() + ".tmp" +
                                 std::to_string(::getpid()) + "." + std::to_string(counter++));
        fd = ::open(temporary.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0666);
        // Only an existing file falls back to an in-place rewrite when the folder refuses new
        // files; a new file has nothing to rewrite.
        if (fd < 0 && exists && (errno == EACCES || errno == EPERM))
            return writeFileInPlace(target, contents);
        if (fd < 0 && errno != EEXIST) return Error{errnoText("cannot create", temporary, errno)};
    }
    if (fd < 0) return Error{errnoText("cannot create", temporary, EEXIST)};

    const auto fail = [&](const std::string& what) -> Result<void> {
        const int error = errno;
        if (fd >= 0) ::close(fd);
        ::unlink(temporary.c_str());
        return Error{errnoText(what, temporary, error)};
    };
    // The temporary is created with 0666 less the umask; an existing file's permission, setuid,
    // setgid and sticky bits are copied onto it.
    if (exists && ::fchmod(fd, old.st_mode & 07777) != 0) return fail("cannot set the mode of");
    std::size_t written = 0;
    while (written < contents.size()) {
        const ssize_t put = ::write(fd, contents.data() + written, contents.size() - written);
        if (put < 0 && errno == EINTR) continue;
        if (put < 0) return fail("cannot write");
        written += static_cast<std::size_t>(put);
    }
    // Synced before the rename so that the target never names a file whose data has not reached
    // the disk.
    if (::fsync(fd) != 0) return fail("cannot sync");
    // fd is cleared before fail() so that a failed close is not retried, while the temporary is
    // still unlinked.
    if (::close(fd) != 0) {
        fd = -1;
        return fail("cannot close");
    }
    fd = -1;
    // beforeRename runs with the temporary complete and the target not yet replaced.
    if (beforeRename) beforeRename();
    if (::rename(temporary.c_str(), target.c_str()) != 0) return fail("cannot rename");

    // The rename itself must reach the disk before the caller counts the file as written.
    const int dirFd = ::open(directory.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (dirFd >= 0) {
        ::fsync(dirFd);
        ::close(dirFd);
    }
    return {};
}

}  // namespace tavrel
