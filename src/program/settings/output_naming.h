#pragma once
// Output file names: a header, "_", the local start time as YYYYMMDD_HHMMSS, ".avi".

#include <windows.h>

constexpr int TIMESTAMP_LENGTH = 15;

// Writes the local time over the 15-character field at `offset` of the template `path` (a
// buffer of MAX_PATH bytes). A pair that does not agree (see OutputTemplateAgrees) is left
// as it is, so the field never lands outside the buffer or over its terminator.
void StampOutputPath(char* path, int offset);
// The handler of IDM_SET_OUTPUT_HEADER: the Save dialog, then the template rebuilt around the
// chosen name.
void ChooseOutputHeader();

// True when `offset` starts a character of the file name of the zero-terminated `path` (past
// its first character, never in a folder's name), and the 15 characters from there stay before
// its terminator. What precedes the field is the user's: a template edited to
// "c:\DV-YYYYMMDD_HHMMSS.avi" keeps its "-".
bool OutputTemplateAgrees(const char* path, int offset);
// Where a chosen name is cut: its first ".avi", else its first ".AVI", else its end.
int FindOutputCutPoint(const char* name);
// Replaces everything from the cut point of the name in `path` (a buffer of MAX_PATH bytes) by
// "_YYYYMMDD_HHMMSS.avi" and returns the offset of the field. A cut point past 239 would not
// leave room, so the header is then cut at 239, or one byte earlier when a two-byte character
// straddles that point.
int BuildOutputTemplate(char* path);
// Makes a template and offset read from the settings file agree: an offset that strayed from a
// template of the usual shape is pointed back at its field; any other template is rebuilt
// around its name as if that name had been chosen in the Save dialog.
void RepairOutputTemplate(char* path, int* offset);
