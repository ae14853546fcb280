// Run when the program is built: makes the simulated camera's second of test pattern for each
// system with libavcodec's DV encoder, and writes it compressed as C++ source, so that the
// camera starts without encoding anything and without loading FFmpeg's libraries.
//   tavrel-make-test-pattern OUT.cpp

#include "devices/pattern/pattern_archive.h"
#include "devices/pattern/test_pattern.h"

#include <fstream>
#include <iostream>

namespace {

using tavrel::media::DvSystem;

bool writeArchive(std::ostream& out, const char* name, DvSystem system) {
    const int frames = system == DvSystem::Ntsc ? 30 : 25;
    auto pattern = tavrel::devices::makeTestPattern(system, frames);
    if (!pattern) {
        std::cerr << "tavrel-make-test-pattern: " << pattern.error().message << "\n";
        return false;
    }
    const auto archive = tavrel::devices::compressPattern(*pattern);
    if (archive.empty()) {
        std::cerr << "tavrel-make-test-pattern: cannot compress the " << name << " pattern\n";
        return false;
    }
    out << "const std::uint8_t k" << name << "[] = {";
    for (std::size_t i = 0; i < archive.size(); ++i)
        out << (i % 20 == 0 ? "\n    " : "") << static_cast<unsigned>(archive[i]) << ',';
    out << "\n};\n\n";
    return true;
}

}  // namespace

int main(int argc, char** argv) {
    if (argc != 2) {
        std::cerr << "usage: tavrel-make-test-pattern OUT.cpp\n";
        return 2;
    }
    std::ofstream out(argv[1]);
    out << "// Made by tavrel-make-test-pattern when the program was built.\n\n"
           "#include \"devices/built_in_pattern.h\"\n\n"
           "namespace tavrel::devices {\n\nnamespace {\n\n";
    if (!writeArchive(out, "Ntsc", DvSystem::Ntsc) || !writeArchive(out, "Pal", DvSystem::Pal))
        return 1;
    out << "}  // namespace\n\n"
           "std::span<const std::uint8_t> builtInPatternArchive(media::DvSystem system) {\n"
           "    if (system == media::DvSystem::Ntsc) return kNtsc;\n"
           "    return kPal;\n"
           "}\n\n"
           "}  // namespace tavrel::devices\n";
    out.close();
    if (!out) {
        std::cerr << "tavrel-make-test-pattern: cannot write " << argv[1] << "\n";
        return 1;
    }
    return 0;
}
