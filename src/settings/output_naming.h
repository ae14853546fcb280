#pragma once
// Output file names: a header, "_", the local start time as YYYYMMDD_HHMMSS, ".avi".

#include <windows.h>

constexpr int TIMESTAMP_LENGTH = 15;

void StampOutputPath(char* path, int offset);
void ChooseOutputHeader();
