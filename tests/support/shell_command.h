#pragma once
// A command run through the shell as a user would type it, what it wrote taken whole.

#include <array>
#include <cstdio>
#include <string>

#include <sys/wait.h>

namespace tavrel::testsupport {

// The text as one word of the shell's, whatever it holds.
inline std::string shellQuoted(const std::string& text) {
    std::string out = "'";
    for (char c : text) out += c == '\'' ? std::string("'\\''") : std::string(1, c);
    return out + "'";
}

struct Ran {
    int status;       // the exit status; -1 where the command did not exit (a signal ended it)
    std::string out;  // standard output and error together
};

inline Ran run(const std::string& command) {
    std::FILE* pipe = ::popen((command + " 2>&1").c_str(), "r");
    std::string out;
    std::array<char, 4096> chunk;
    while (std::size_t n = std::fread(chunk.data(), 1, chunk.size(), pipe))
        out.append(chunk.data(), n);
    const int status = ::pclose(pipe);
    return {WIFEXITED(status) ? WEXITSTATUS(status) : -1, out};
}

}  // namespace tavrel::testsupport
