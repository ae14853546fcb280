#pragma once

// A count with its noun in the number it takes: "1 frame", "0 frames", "2 frames".

#include <string>

inline std::string counted(long long n, const char* one, const char* many) {
    return std::to_string(n) + " " + (n == 1 ? one : many);
}

inline std::string framesText(long long n) {
    return counted(n, "frame", "frames");
}
