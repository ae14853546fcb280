/*
 * Holds the settings globals, loads them from an INI file named relative to the current directory,
 * lets a command line override them for an unattended run, and writes them back at exit.
 * LoadSettings records the startup folder first, reads the output template and its offset and has
 * RepairOutputTemplate make them agree, then reads the sync-recording keys and clamps each wait.
 * ApplyCommandLine must follow LoadSettings, whose reads would otherwise overwrite what it sets,
 * and it sets command-line mode so that SaveSettings writes nothing. Every number read passes
 * through ReadNumber, which saturates at the 32-bit limits before Limit narrows it.
 */
#include "settings/settings.h"

#include <climits>
#include <cstring>

#include "settings/output_naming.h"
#include "state/app_state.h"

namespace {

// Relative to the current directory, so reads go to the folder the process started in and writes
// go wherever the current directory points at that moment.
constexpr char kIniFile[] = ".\\TAVREL.ini";
constexpr char kDefaultOutputPath[] = "c:\\DV_YYYYMMDD_HHMMSS.avi";
// The field starts just past "c:\DV_", which is 6 characters, and the 25-character default leaves
// room for its 15 (6 <= 25 - 15).
constexpr int kDefaultTimestampOffset = 6;
constexpr int kDefaultWaitRec = 5;
constexpr int kDefaultWaitEnd = 30;
// Upper bounds applied after reading: the recording wait to 0..60, the quit, standby and power-off
// waits to 0..3600.
constexpr int kMaxWaitRec = 60;
constexpr int kMaxWaitEnd = 3600;
// The longest int, "-2147483648", takes 11 characters plus the terminator, so any value written
// fits.
constexpr DWORD kNumberBuffer = 16;  // a number is read from at most 15 characters
// At most 10 characters after the switch letter are parsed; the rest of the command line is
// ignored.
constexpr int kSwitchNumberLength = 10;

// Blanks, then an optional sign, then digits up to the first non-digit; no digits read as 0.
// Values beyond the 32-bit range saturate, so that the limits applied afterwards still hold.
int ReadNumber(const char* text) {
    // The same blanks that isspace accepts in the C locale.
    while (*text == ' ' || *text == '\t' || *text == '\n' || *text == '\r' || *text == '\v' ||
           *text == '\f')
        ++text;
    bool negative = false;
    // Only one sign is taken; "--5" reads as 0 because the second "-" is not a digit.
    if (*text == '+' || *text == '-') negative = *text++ == '-';
    long long value = 0;
    for (; *text >= '0' && *text <= '9'; ++text) {
        value = value * 10 + (*text - '0');
        // Capping at INT_MAX + 1 keeps the product from overflowing on long digit runs and still
        // lets "-2147483648" come out as INT_MIN exactly.
        if (value > static_cast<long long>(INT_MAX) + 1)
            value = static_cast<long long>(INT_MAX) + 1;
    }
    if (negative) return static_cast<int>(-value);
    // "2147483648" or anything larger becomes INT_MAX; "-99999999999" was capped above and becomes
    // INT_MIN.
    return value > INT_MAX ? INT_MAX : static_cast<int>(value);
}

int Limit(int value, int low, int high) {
    // Expects low <= high; with 0 and 60, a read of 90 gives 60 and -5 gives 0.
    return value < low ? low : value > high ? high : value;
}

// The default is formatted as text so a missing key takes the same parse path; a value longer than
// 15 characters is cut there, so "12345678901234567" reads as its first 15 digits and saturates to
// INT_MAX.
int ReadNumberKey(LPCSTR section, LPCSTR key, int defaultValue) {
    char defaultText[kNumberBuffer];
    wsprintfA(defaultText, "%d", defaultValue);
    char text[kNumberBuffer];
    GetPrivateProfileStringA(section, key, defaultText, text, kNumberBuffer, kIniFile);
    return ReadNumber(text);
}

void WriteNumberKey(LPCSTR section, LPCSTR key, int value) {
    char text[kNumberBuffer];
    wsprintfA(text, "%d", value);
    WritePrivateProfileStringA(section, key, text, kIniFile);
}

}  // namespace

// Starts as the default template; ResetSettings restores it.
char g_szOutputPath[MAX_PATH] = "c:\\DV_YYYYMMDD_HHMMSS.avi";
int g_nTimestampOffset = kDefaultTimestampOffset;
BYTE g_bSyncRec = 0;
int g_nEndOption = END_OPTION_NONE;
int g_nWaitRec = kDefaultWaitRec;
int g_nWaitQuit = kDefaultWaitEnd;
int g_nWaitStandby = kDefaultWaitEnd;
int g_nWaitPowerOff = kDefaultWaitEnd;

// Filled by LoadSettings; SaveSettings changes back to it before writing.
char g_szStartupDir[MAX_PATH] = "";
// Set only by ApplyCommandLine; while set, SaveSettings returns without writing.
BYTE g_bCommandLineMode = 0;

void ResetSettings() {
    // Zeroing the whole buffer first leaves no bytes of a longer earlier path after the new
    // terminator.
    ZeroMemory(g_szOutputPath, sizeof g_szOutputPath);
    lstrcpyA(g_szOutputPath, kDefaultOutputPath);
    g_nTimestampOffset = kDefaultTimestampOffset;
    g_bSyncRec = 0;
    g_nEndOption = END_OPTION_NONE;
    g_nWaitRec = kDefaultWaitRec;
    g_nWaitQuit = kDefaultWaitEnd;
    g_nWaitStandby = kDefaultWaitEnd;
    g_nWaitPowerOff = kDefaultWaitEnd;
    ZeroMemory(g_szStartupDir, sizeof g_szStartupDir);
    g_bCommandLineMode = 0;
}

void ReadWindowPos(int* top, int* left) {
    *top = ReadNumberKey("WINDOW", "TOP", 0);
    *left = ReadNumberKey("WINDOW", "LEFT", 0);
}

void WriteWindowPos(int top, int left) {
    WriteNumberKey("WINDOW", "TOP", top);
    WriteNumberKey("WINDOW", "LEFT", left);
}

void ReadOutputPath(char* buffer) {
    // buffer must hold MAX_PATH bytes; a missing key yields the default template, which agrees
    // with the default offset.
    GetPrivateProfileStringA("FILE", "PATH", kDefaultOutputPath, buffer, MAX_PATH, kIniFile);
}

void WriteOutputPath(LPCSTR path) {
    WritePrivateProfileStringA("FILE", "PATH", path, kIniFile);
}

void ReadTimestampOffset(int* offset) {
    *offset = ReadNumberKey("FILE", "OFFSET", kDefaultTimestampOffset);
}

void WriteTimestampOffset(int offset) {
    WriteNumberKey("FILE", "OFFSET", offset);
}

void ReadSyncRecOptions(int* enable, int* endOption) {
    *enable = ReadNumberKey("SYNC_REC", "ENABLE", 0);
    *endOption = ReadNumberKey("SYNC_REC", "END_OPTION", END_OPTION_NONE);
}

void WriteSyncRecOptions(int enable, int endOption) {
    WriteNumberKey("SYNC_REC", "ENABLE", enable);
    WriteNumberKey("SYNC_REC", "END_OPTION", endOption);
}

// Each pointer's current value is the default for its key, so a missing key keeps what the caller
// had; the values come back unclamped.
void ReadWaitTimes(int* record, int* quit, int* standby, int* powerOff) {
    *record = ReadNumberKey("SYNC_REC", "WAIT_REC", *record);
    *quit = ReadNumberKey("SYNC_REC", "WAIT_QUIT", *quit);
    *standby = ReadNumberKey("SYNC_REC", "WAIT_STANDBY", *standby);
    *powerOff = ReadNumberKey("SYNC_REC", "WAIT_POWEROFF", *powerOff);
}

void WriteWaitTimes(int record, int quit, int standby, int powerOff) {
    WriteNumberKey("SYNC_REC", "WAIT_REC", record);
    WriteNumberKey("SYNC_REC", "WAIT_QUIT", quit);
    WriteNumberKey("SYNC_REC", "WAIT_STANDBY", standby);
    WriteNumberKey("SYNC_REC", "WAIT_POWEROFF", powerOff);
}

void LoadSettings() {
    // Recorded before anything can change the current directory, so it is the folder the INI file
    // was read from.
    GetCurrentDirectoryA(MAX_PATH, g_szStartupDir);
    ReadOutputPath(g_szOutputPath);
    ReadTimestampOffset(&g_nTimestampOffset);
    // An edited or damaged pair would have the timestamp written past the name's end.
    RepairOutputTemplate(g_szOutputPath, &g_nTimestampOffset);

    int enable = 0;
    int endOption = END_OPTION_NONE;
    ReadSyncRecOptions(&enable, &endOption);
    // Any nonzero ENABLE, such as "2" or "-1", counts as on.
    g_bSyncRec = enable != 0 ? 1 : 0;
    g_nEndOption = endOption;

    ReadWaitTimes(&g_nWaitRec, &g_nWaitQuit, &g_nWaitStandby, &g_nWaitPowerOff);
    g_nWaitRec = Limit(g_nWaitRec, 0, kMaxWaitRec);
    g_nWaitQuit = Limit(g_nWaitQuit, 0, kMaxWaitEnd);
    g_nWaitStandby = Limit(g_nWaitStandby, 0, kMaxWaitEnd);
    g_nWaitPowerOff = Limit(g_nWaitPowerOff, 0, kMaxWaitEnd);
}

// Any nonempty command line turns on unattended sync recording with no recording wait; only the
// first "/" is examined.
void ApplyCommandLine(LPCSTR commandLine) {
    if (commandLine == nullptr || *commandLine == '\0') return;
    g_bCommandLineMode = 1;
    g_bSyncRec = 1;
    g_nWaitRec = 0;

    const char* slash = std::strchr(commandLine, '/');
    // A "/" at the very end has neither a switch letter nor a number: the waits stay as read.
    if (slash == nullptr || slash[1] == '\0') return;
    // An unknown letter leaves the end option as loaded, and the number below still goes to that
    // option's wait.
    switch (slash[1]) {
        case 'N':
        case 'n':
            g_nEndOption = END_OPTION_NONE;
            break;
        case 'Q':
        case 'q':
            g_nEndOption = END_OPTION_QUIT;
            break;
        case 'S':
        case 's':
            g_nEndOption = END_OPTION_STANDBY;
            break;
        case 'O':
        case 'o':
            g_nEndOption = END_OPTION_POWEROFF;
            break;
        default:
            break;
    }
    char numberText[kSwitchNumberLength + 1];
    lstrcpynA(numberText, slash + 2, sizeof numberText);
    // "/s120" sets the standby wait to 120 and "/o" alone sets the power-off wait to 0; a number
    // after "/q" or "/n" is read but changes nothing.
    const int number = ReadNumber(numberText);
    if (g_nEndOption == END_OPTION_STANDBY) {
        g_nWaitStandby = Limit(number, 0, kMaxWaitEnd);
    } else if (g_nEndOption == END_OPTION_POWEROFF) {
        g_nWaitPowerOff = Limit(number, 0, kMaxWaitEnd);
    }
}

void SaveSettings() {
    if (g_bCommandLineMode) return;
    // The file is named relative to the current directory, which the Save dialog may have made
    // the output folder: without the way back, the settings would land there.
    if (!SetCurrentDirectoryA(g_szStartupDir)) return;
    // Zeroed so a failed GetWindowRect saves 0, 0 instead of stack garbage.
    RECT rect = {};
    GetWindowRect(g_hwndMain, &rect);
    WriteWindowPos(rect.top, rect.left);
    WriteOutputPath(g_szOutputPath);
    WriteTimestampOffset(g_nTimestampOffset);
    WriteSyncRecOptions(g_bSyncRec, g_nEndOption);
    WriteWaitTimes(g_nWaitRec, g_nWaitQuit, g_nWaitStandby, g_nWaitPowerOff);
}
