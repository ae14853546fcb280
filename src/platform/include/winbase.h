#pragma once
// Kernel services: errors, the named mutex, the tick count, the current directory, the
// private-profile (INI) functions, the thread execution state and byte-string helpers.

#include "windef.h"

constexpr DWORD ERROR_SUCCESS = 0;
constexpr DWORD ERROR_FILE_NOT_FOUND = 2;
constexpr DWORD ERROR_PATH_NOT_FOUND = 3;
constexpr DWORD ERROR_ACCESS_DENIED = 5;
constexpr DWORD ERROR_INVALID_HANDLE = 6;
constexpr DWORD ERROR_INVALID_PARAMETER = 87;
constexpr DWORD ERROR_INSUFFICIENT_BUFFER = 122;
constexpr DWORD ERROR_ALREADY_EXISTS = 183;
constexpr DWORD ERROR_NO_UNICODE_TRANSLATION = 1113;

DWORD GetLastError();
void SetLastError(DWORD error);

// Named mutex: a second process asking for the same name gets a handle and ERROR_ALREADY_EXISTS.
HANDLE CreateMutexA(LPSECURITY_ATTRIBUTES attributes, BOOL initialOwner, LPCSTR name);
BOOL CloseHandle(HANDLE handle);

// Milliseconds since the platform's clock started, wrapping at 2^32.
DWORD GetTickCount();

// The directory is a POSIX path, in code page 932 here and UTF-8 on the file system. When the
// buffer is too small, nothing is written and the size needed, terminator included, returned.
DWORD GetCurrentDirectoryA(DWORD bufferLength, LPSTR buffer);
// Takes Windows-style paths: X:\dir maps to $TAVREL_DRIVE_X/dir, drive C defaulting to $HOME.
BOOL SetCurrentDirectoryA(LPCSTR path);

// INI files on real files, the name mapped like a path (".\\TAVREL.ini" is TAVREL.ini in the
// current directory). A null section lists the section names, a null key the keys of the
// section, each zero-terminated, with one more zero at the end. A null key in a write removes
// the section, a null value the key. A write replaces the file atomically.
DWORD GetPrivateProfileStringA(LPCSTR section, LPCSTR key, LPCSTR defaultValue, LPSTR returned,
                               DWORD size, LPCSTR fileName);
BOOL WritePrivateProfileStringA(LPCSTR section, LPCSTR key, LPCSTR value, LPCSTR fileName);

using EXECUTION_STATE = DWORD;
constexpr EXECUTION_STATE ES_SYSTEM_REQUIRED = 0x00000001;
constexpr EXECUTION_STATE ES_DISPLAY_REQUIRED = 0x00000002;
constexpr EXECUTION_STATE ES_USER_PRESENT = 0x00000004;
constexpr EXECUTION_STATE ES_AWAYMODE_REQUIRED = 0x00000040;
constexpr EXECUTION_STATE ES_CONTINUOUS = 0x80000000;
// Returns the previous state, 0 on failure.
EXECUTION_STATE SetThreadExecutionState(EXECUTION_STATE flags);

// %d, %i, %u, %x, %X, %s and %c with the flags "-", "0" and "#", a width, a precision and the
// l and h prefixes (l is 32 bits, as on Windows); at most 1024 bytes written, terminator
// included. Returns the number of characters written without the terminator.
int wsprintfA(LPSTR buffer, LPCSTR format, ...);
int lstrcmpA(LPCSTR a, LPCSTR b);
int lstrcmpiA(LPCSTR a, LPCSTR b);
int lstrlenA(LPCSTR text);
LPSTR lstrcpyA(LPSTR destination, LPCSTR source);
LPSTR lstrcpynA(LPSTR destination, LPCSTR source, int maxLength);

constexpr UINT CP_ACP = 0;
constexpr UINT CP_UTF8 = 65001;
// The ANSI code page of this platform: Shift_JIS, as on the Japanese system the program knows.
constexpr UINT CP_SHIFT_JIS = 932;
constexpr DWORD MB_ERR_INVALID_CHARS = 0x00000008;
UINT GetACP();
BOOL IsDBCSLeadByte(BYTE byte);
// Code pages CP_ACP (932), 932 and CP_UTF8. A length of -1 takes the input up to and including
// its terminator; an output length of 0 asks for the size needed. Sequences that do not
// convert become U+FFFD (or the default character, "?" unless given), unless
// MB_ERR_INVALID_CHARS asks for failure with ERROR_NO_UNICODE_TRANSLATION.
int MultiByteToWideChar(UINT codePage, DWORD flags, LPCSTR text, int textLength, LPWSTR wide,
                        int wideLength);
int WideCharToMultiByte(UINT codePage, DWORD flags, LPCWSTR wide, int wideLength, LPSTR text,
                        int textLength, LPCSTR defaultChar, BOOL* usedDefaultChar);

void ZeroMemory(void* destination, std::size_t length);

// The C runtime's calendar time, seconds since the epoch, from the platform's clock: a virtual
// clock in tests. Pass the result to localtime as a time_t.
using __time64_t = long long;
__time64_t _time64(__time64_t* timer);
