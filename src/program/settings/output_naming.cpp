#include "settings/output_naming.h"

#include <commdlg.h>

#include <cstring>
#include <ctime>

#include "settings/settings.h"
#include "state/app_state.h"

namespace {

constexpr char kPlaceholder[] = "_YYYYMMDD_HHMMSS.avi";  // 20 characters
constexpr int kPlaceholderLength = sizeof kPlaceholder - 1;
constexpr int kLastCutPoint = MAX_PATH - kPlaceholderLength - 1;  // 239
constexpr DWORD kOpenFileNameSize = 76;

int TemplateLength(const char* path) {
    const void* end = std::memchr(path, '\0', MAX_PATH);
    return end ? static_cast<int>(static_cast<const char*>(end) - path) : -1;
}

// True when `index` starts a character, not the second byte of a two-byte one.
bool IsCharBoundary(const char* path, int index) {
    int i = 0;
    while (i < index) i += IsDBCSLeadByte(static_cast<BYTE>(path[i])) && path[i + 1] ? 2 : 1;
    return i == index;
}

// The last character boundary at or before `limit`.
int BoundaryAtOrBefore(const char* path, int limit) {
    int i = 0;
    while (path[i] != '\0') {
        const int next = i + (IsDBCSLeadByte(static_cast<BYTE>(path[i])) && path[i + 1] ? 2 : 1);
        if (next > limit) break;
        i = next;
    }
    return i;
}

// Where the file's own name starts: just past the last folder separator or drive colon that is
// a character of its own (in code page 932 a "\\" byte may be the second of a character).
int FileNameStart(const char* path) {
    int start = 0;
    for (int i = 0; path[i] != '\0';) {
        const bool twoBytes = IsDBCSLeadByte(static_cast<BYTE>(path[i])) && path[i + 1];
        if (!twoBytes && (path[i] == '\\' || path[i] == '/' || path[i] == ':')) start = i + 1;
        i += twoBytes ? 2 : 1;
    }
    return start;
}

}  // namespace

bool OutputTemplateAgrees(const char* path, int offset) {
    if (path == nullptr) return false;
    const int length = TemplateLength(path);
    if (length < 0 || offset < 1 || offset > length - TIMESTAMP_LENGTH) return false;
    return offset >= FileNameStart(path) && IsCharBoundary(path, offset);
}

int FindOutputCutPoint(const char* name) {
    const char* hit = std::strstr(name, ".avi");
    if (hit == nullptr) hit = std::strstr(name, ".AVI");
    return hit ? static_cast<int>(hit - name) : lstrlenA(name);
}

int BuildOutputTemplate(char* path) {
    path[MAX_PATH - 1] = '\0';
    int cut = FindOutputCutPoint(path);
    if (cut > kLastCutPoint) cut = BoundaryAtOrBefore(path, kLastCutPoint);
    std::memcpy(path + cut, kPlaceholder, sizeof kPlaceholder);
    return cut + 1;
}

void RepairOutputTemplate(char* path, int* offset) {
    path[MAX_PATH - 1] = '\0';
    if (OutputTemplateAgrees(path, *offset)) return;
    const int length = lstrlenA(path);
    const int field = length - TIMESTAMP_LENGTH - 4;
    if (field >= 1 && std::strcmp(path + length - 4, ".avi") == 0 &&
        OutputTemplateAgrees(path, field)) {
        *offset = field;
        return;
    }
    *offset = BuildOutputTemplate(path);
}

void StampOutputPath(char* path, int offset) {
    if (!OutputTemplateAgrees(path, offset)) return;
    const std::time_t now = static_cast<std::time_t>(_time64(nullptr));
    const std::tm* local = std::localtime(&now);
    if (local == nullptr) return;
    char stamp[16];
    const std::size_t length = std::strftime(stamp, sizeof stamp, "%Y%m%d_%H%M%S", local);
    if (length == 0) return;
    std::memcpy(path + offset, stamp, length);
}

void ChooseOutputHeader() {
    char file[MAX_PATH];
    lstrcpynA(file, g_szOutputPath, MAX_PATH);
    // The header followed by .avi; a template without a proper field is offered as it stands.
    if (OutputTemplateAgrees(g_szOutputPath, g_nTimestampOffset))
        std::memcpy(file + g_nTimestampOffset - 1, ".avi", 5);

    OPENFILENAMEA ofn;
    ZeroMemory(&ofn, sizeof ofn);
    ofn.lStructSize = kOpenFileNameSize;
    ofn.hwndOwner = g_hwndMain;
    ofn.lpstrFilter = "Microsoft AVI\0*.avi\0";
    ofn.lpstrFile = file;
    ofn.nMaxFile = MAX_PATH;
    ofn.lpstrTitle = "Set output File Header Name";
    ofn.Flags = 0;
    if (!GetSaveFileNameA(&ofn)) return;

    file[MAX_PATH - 1] = '\0';
    lstrcpyA(g_szOutputPath, file);
    g_nTimestampOffset = BuildOutputTemplate(g_szOutputPath);
}
