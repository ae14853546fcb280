// tavrel-dv capture: a tape archived in one command, one file per recording, each named by when
// it was shot.

#include "args.h"
#include "counted.h"
#include "capture_input.h"
#include "capture_passes.h"
#include "capture_status.h"
#include "commands.h"

#include <cinttypes>
#include <csignal>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <thread>
#include <unistd.h>

using namespace tavrel;
using namespace tavrel::media;

namespace {

// Entries with a null argument are flags, tested with has(); the others give a value through
// value() under the long name.
const OptionDef kCaptureOptions[] = {
    {"format", 'f', "avi|dv", "type-2 DV AVI (default) or raw DV; OUT's extension says it too"},
    {"label", 'l', "TEXT", "the tape's label, for {label} (and before {rec} by default)"},
    {"rewind", 'r', nullptr, "rewind the tape to its start before capturing (a deck)"},
    {"until", 'u', "end",
     "stop at the end of the tape: the deck stops, the signal ends, or "
     "the tape is blank for --blank"},
    {"blank", 0, "SECONDS", "this much blank tape is its end, with --until end (default 10)"},
    {"duration", 'd', "SECONDS", "capture this long, then stop"},
    {"size", 0, "SIZE", "a new file past SIZE bytes (700M, 4G...)"},
    {"length", 0, "SECONDS", "a new file past SECONDS of video"},
    {"no-breaks", 0, nullptr, "no new file at recording breaks (system or audio changes split)"},
    {"lockstep", 0, nullptr, "fill frames missing from the stream with the one before"},
    {"passes", 'p', "N",
     "read the stretches that came damaged or missing again, up to N passes in all, and keep "
     "the merged frames (a deck)"},
};

const CommandHelp kCaptureHelp{
    "capture", "SOURCE [OUT]",
    "A tape captured whole, one file per recording on it, named by when it was shot.\n"
    "SOURCE: firewire (the first DV device), firewire:GUID (16 hex digits), a named\n"
    "pipe or raw DV file, or - for standard input (./firewire for a file of that\n"
    "name).",
    "OUT is a folder, or a name pattern; its extension (.avi, .dv) gives the format.\n"
    "Fields:\n"
    "  {rec}    the recording's date and time from the tape (2024-05-01_14-03-59);\n"
    "           the computer's clock when the tape has none. {rec:%Y%m%d} takes a\n"
    "           strftime format\n"
    "  {start}  when the capture started (computer's clock), {start:FORMAT} likewise\n"
    "  {tc}     the time code of the file's first frame (00-12-31-05)\n"
    "  {label}  the --label text;  {n} the file's number in this capture (001)\n"
    "The default is {rec}, or {label}_{rec} with --label, in the current folder. A\n"
    "name in use is never overwritten: _2, _3... go before the extension.\n"
    "\n"
    "A new file begins at every recording break (the recording date jumps, the time\n"
    "code jumps by more than a second or goes back, the REC START flag), at a change\n"
    "of system or audio mode lasting two frames, after blank tape, and past --size or\n"
    "--length; each frame lands in exactly one file. A time code skipping less is\n"
    "frames missing, counted (--lockstep fills them). Blank tape (a second or more\n"
    "without time code or date) is left out. Frames with dropouts or damaged block\n"
    "IDs are kept as they came, and counted. Beside every file, NAME.tavrel.json\n"
    "reports it and MD5SUMS gets its sums. Exit status 3: finished, but frames were\n"
    "missing or damaged. With a deck, capture starts playback itself and stops the\n"
    "deck at the end; a camcorder in camera mode records until Ctrl+C or --duration.\n"
    "Ctrl+C finishes the file being written, which stays complete and playable.\n"
    "\n"
    "--passes N (a deck): after the tape has been read, the deck goes back to each\n"
    "stretch that had damaged or missing frames and reads it again, up to N passes in\n"
    "all, winding and playing and watching the time code the tape sends. Each pass is\n"
    "merged into the passes before, block by block as tavrel-dv merge does, and the\n"
    "files are made of the merged frames; their reports say which frames the passes\n"
    "mended and what stayed damaged. Ctrl+C at any point makes the files of what was\n"
    "read. The passes wait in a folder beside the files (room for the tape twice\n"
    "over), removed at the end.\n",
    kCaptureOptions};

// Set only by the signal handler and polled through hooks.interrupted; a volatile sig_atomic_t is
// the type a handler may write.
volatile std::sig_atomic_t gInterrupted = 0;

void onInterrupt(int) {
    gInterrupted = 1;
}

// SIGINT and SIGTERM share one handler that only sets the flag; SA_RESETHAND restores the default
// action after the first signal, so a second one terminates the program.
void catchInterrupt() {
    struct sigaction action {};
    action.sa_handler = onInterrupt;
    sigemptyset(&action.sa_mask);
    // A second Ctrl+C ends the program at once; what is written stays readable.
    action.sa_flags = SA_RESETHAND;
    ::sigaction(SIGINT, &action, nullptr);
    ::sigaction(SIGTERM, &action, nullptr);
}

// Only "firewire" or a "firewire:" prefix selects the device, so "./firewire" is read as a file or
// pipe.
bool isFirewire(const std::string& source) {
    return source == "firewire" || source.starts_with("firewire:");
}

std::string describe(const CapturedFile& f) {
    // The duration is frames × den / num: 250 frames at a rate of 25/1 print as 10.00 s.
    const DvRational rate = frameRate(f.system);
    char text[160];
    std::snprintf(text, sizeof text, "%s: %s (%.2f s, %s, %s)", f.path.c_str(),
                  framesText(f.frames).c_str(), static_cast<double>(f.frames) * rate.den / rate.num,
                  systemName(f.system), humanBytes(f.bytes).c_str());
    std::string s = text;
    if (f.firstRecorded)
        s += ", recorded " + formatDateTime(*f.firstRecorded) + " to " +
             formatDateTime(*f.lastRecorded).substr(11);
    if (f.firstTimecode)
        s += ", time code " + formatTimecode(*f.firstTimecode) + " to " +
             formatTimecode(*f.lastTimecode);
    s += ", " + std::to_string(f.damaged) + " damaged";
    if (f.lost) s += ", " + std::to_string(f.lost) + " missing";
    if (f.filled) s += " (" + std::to_string(f.filled) + " filled)";
    // The first file reads "from the start"; any other names its reason with an article, so "size"
    // becomes "after a size".
    s += f.why == "start" ? ", from the start" : ", after " + withArticle(f.why);
    if (!f.companion.empty()) s += "; channels 3 and 4 in " + f.companion;
    if (!f.error.empty()) s += "; not all written: " + f.error;
    return s;
}

// What each pass read and mended, and what is left.
void printPasses(const TapePasses& tapes, const CaptureSession& session) {
    // Pass 1 is the whole tape and reports only what it read; later passes report the stretches
    // they went back for and what remained, and the closing totals come from the session, not the
    // last pass.
    const auto& passes = tapes.passes();
    for (std::size_t i = 0; i < passes.size(); ++i) {
        const TapePasses::Pass& p = passes[i];
        if (i == 0) {
            std::printf("pass 1: %s, %" PRId64 " damaged, %" PRId64 " missing from the stream\n",
                        framesText(p.framesRead).c_str(), p.damagedRead, p.missingRead);
            continue;
        }
        std::printf("pass %zu: back for %s", i + 1,
                    counted(static_cast<long long>(p.stretches), "stretch", "stretches").c_str());
        if (p.notFound) std::printf(" (%" PRId64 " not found)", p.notFound);
        std::printf(", %s read again, %" PRId64 " of them damaged",
                    framesText(p.framesRead).c_str(), p.damagedRead);
        if (!p.note.empty())
            std::printf("; left out: %s\n", p.note.c_str());
        else
            std::printf("; %s repaired, %" PRId64 " damaged and %" PRId64 " missing left\n",
                        framesText(p.repaired).c_str(), p.damagedAfter, p.missingAfter);
    }
    std::printf("%zu passes: %s repaired, %" PRId64 " still damaged, %" PRId64 " still missing\n",
                passes.size(), framesText(tapes.repaired()).c_str(), session.framesDamaged(),
                session.framesLost());
}

}  // namespace

// The options are checked and turned into CaptureOptions and RunOptions before the source is
// opened, so command-line mistakes cost no tape; then one run captures, each file is printed, and
// the exit status weighs errors, then damage.
int runCapture(int argc, char** argv) {
    auto args = Args::parse(kCaptureHelp, argc, argv);
    if (!args) return usageError(kCaptureHelp, args.error().message);
    // The comma operator prints the help, then returns kExitOk.
    if (args->has("help")) return printHelp(kCaptureHelp), kExitOk;
    const auto& operands = args->operands();
    if (operands.empty() || operands.size() > 2)
        return usageError(kCaptureHelp, operands.empty() ? "needs SOURCE" : "too many operands");
    const std::string source = operands[0];
#ifndef TAVREL_DV_WITH_AV
    // A build without libav cannot read FireWire, so such a source is handed on to runWithAv with
    // the same arguments.
    if (isFirewire(source)) return runWithAv(argc, argv);
#endif

    CaptureOptions options;
    RunOptions run;
    std::optional<PartFile::Format> format;
    if (auto v = args->value("format")) {
        // "raw" is accepted as well as "dv".
        if (*v == "avi")
            format = PartFile::Format::Avi;
        else if (*v == "dv" || *v == "raw")
            format = PartFile::Format::RawDv;
        else
            return usageError(kCaptureHelp, "--format: \"" + *v + "\" is neither avi nor dv");
    }
    if (auto v = args->value("label")) options.label = *v;
    // The default name pattern; an OUT operand below can replace it.
    std::string pattern = options.label.empty() ? "{rec}" : "{label}_{rec}";
    if (operands.size() == 2) {
        const std::filesystem::path out = operands[1];
        std::error_code ec;
        // "-" is refused before the folder test, since files are named and made one by one.
        if (operands[1] == "-")
            return usageError(kCaptureHelp,
                              "OUT cannot be standard output: give a folder or a name");
        // An existing folder takes the files under the default pattern.
        if (std::filesystem::is_directory(out, ec)) {
            options.dir = out;
        } else {
            std::string ext = out.extension().string();
            // The extension is lowercased, so ".AVI" selects AVI too.
            for (char& c : ext) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
            std::optional<PartFile::Format> named;
            if (ext == ".avi") named = PartFile::Format::Avi;
            if (ext == ".dv") named = PartFile::Format::RawDv;
            // OUT's extension and --format must agree when both are given.
            if (named && format && *named != *format)
                return usageError(kCaptureHelp,
                                  "OUT's extension and --format say different things");
            if (named) format = named;
            // Fields may name folders too ({rec:%Y}/{rec}): those are made as needed, the
            // folder before them must be there.
            const std::filesystem::path stemmed = named ? out.parent_path() / out.stem() : out;
            std::filesystem::path fixed, rest;
            // Leading components without "{" form the fixed folder, the last component always goes
            // to the pattern, and everything from the first "{" on stays in the pattern:
            // "tapes/{rec:%Y}/{rec}.avi" gives folder "tapes" and pattern "{rec:%Y}/{rec}".
            for (const auto& part : stemmed) {
                if (rest.empty() && part.string().find('{') == std::string::npos &&
                    part != stemmed.filename())
                    fixed /= part;
                else
                    rest /= part;
            }
            options.dir = fixed;
            pattern = rest.string();
            // The fixed folder must already exist; an error other than "no such file" reports the
            // system's message, otherwise the text says whether the path is missing or not a
            // folder.
            if (!options.dir.empty() && !std::filesystem::is_directory(options.dir, ec))
                return failure("capture",
                               options.dir.string() + ": " +
                                   (ec && ec != std::errc::no_such_file_or_directory ? ec.message()
                                    : std::filesystem::exists(options.dir, ec)
                                        ? std::string("not a folder")
                                        : std::string("no such folder")));
        }
    }
    auto parsed = NamePattern::parse(pattern);
    if (!parsed) return usageError(kCaptureHelp, parsed.error().message);
    options.pattern = *parsed;
    // A pattern using {label} needs --label, since nothing else fills it.
    if (parsed->usesLabel() && options.label.empty())
        return usageError(kCaptureHelp, "the name uses {label}: give the tape's --label");
    options.format = format.value_or(PartFile::Format::Avi);
    {
        // The names the pattern makes, tried before any capture: a file system takes 255 bytes
        // a name (an over-long --label or {rec:...} would fail only once the tape runs).
        NameFields sample;
        sample.recorded = DvDateTime{2000, 12, 31, 23, 59, 59};
        sample.fileStart = sample.captureStart = 978307199;
        sample.timecode = DvTimecode{23, 59, 59, 29};
        sample.label = options.label;
        sample.number = 999;
        const std::filesystem::path name =
            options.pattern.expand(sample) + "_99" + extensionOf(options.format) + ".tavrel.json";
        for (const auto& part : name) {
            if (part.string().size() > 255)
                return usageError(kCaptureHelp,
                                  "the file names would be " +
                                      std::to_string(part.string().size()) +
                                      " bytes long; a name takes at most 255 (shorten "
                                      "--label or the pattern)");
        }
        // A pattern expanding to nothing, or to a path ending in a separator such as "{rec}/", has
        // no file name and is refused.
        if (options.pattern.expand(sample).empty() ||
            std::filesystem::path(options.pattern.expand(sample)).filename().empty())
            return usageError(kCaptureHelp, "the name pattern makes empty file names");
    }
    if (auto v = args->value("size")) {
        // parseFileSizeLimit also requires room for at least one frame.
        auto size = parseFileSizeLimit("size", *v);
        if (!size) return usageError(kCaptureHelp, size.error().message);
        options.maxBytes = *size;
    }
    if (auto v = args->value("length")) {
        auto seconds = parseNumber("length", *v, 0.001, 1e7);
        if (!seconds) return usageError(kCaptureHelp, seconds.error().message);
        options.maxSeconds = *seconds;
    }
    options.atRecordingBreaks = !args->has("no-breaks");
    options.lockstep = args->has("lockstep");
    // Stays 0 unless --duration is given, and reaches run.maxSeconds only once the source is open.
    double duration = 0;
    if (auto v = args->value("duration")) {
        auto seconds = parseNumber("duration", *v, 0.001, 1e7);
        if (!seconds) return usageError(kCaptureHelp, seconds.error().message);
        duration = *seconds;
    }
    if (auto v = args->value("until")) {
        if (*v != "end") return usageError(kCaptureHelp, "--until: \"" + *v + "\" is not end");
        run.untilEnd = true;
    }
    if (auto v = args->value("blank")) {
        auto seconds = parseNumber("blank", *v, 0.04, 1e5);
        if (!seconds) return usageError(kCaptureHelp, seconds.error().message);
        run.blankSeconds = *seconds;
    }
    run.rewind = args->has("rewind");
    int passes = 1;
    if (auto v = args->value("passes")) {
        // The count is parsed as a number and must then be whole: "2.5" gets the whole-number
        // message, while text that is not a number or lies outside 1 to 99 gets parseNumber's own.
        auto n = parseNumber("passes", *v, 1, 99);
        if (!n || *n != static_cast<int>(*n))
            return usageError(kCaptureHelp, n ? "--passes: a whole number of passes, 1 to 99"
                                              : n.error().message);
        passes = static_cast<int>(*n);
    }
    const std::string noDeckForPasses =
        "--passes reads the tape again, which takes a deck to wind it back: SOURCE firewire "
        "with a tape deck (a camcorder in VCR mode), not ";
    // Pipes and files are refused here, before anything is opened; a FireWire source without a
    // deck is refused after opening, below.
    if (passes > 1 && !isFirewire(source))
        return usageError(kCaptureHelp,
                          noDeckForPasses + "a pipe or a file, which can be read once");
    // The deck is watched for the end of the tape: the stream waits through its winding.
    if (passes > 1) run.untilEnd = true;

    MonotonicClock clock;
    catchInterrupt();
    CaptureStatus status;
    std::unique_ptr<FrameInput> input;
    std::unique_ptr<devices::TapeDeck> deck;
    if (isFirewire(source)) {
#ifdef TAVREL_DV_WITH_AV
        std::optional<std::uint64_t> guid;
        // "firewire:" with nothing after it stays without a GUID, like plain "firewire"; after the
        // 9-character prefix exactly 16 hex digits must follow, and %n checks that the number
        // consumed all 16.
        if (source.size() > 9) {
            const std::string hex = source.substr(9);
            std::uint64_t id = 0;
            int used = 0;
            if (hex.size() != 16 || std::sscanf(hex.c_str(), "%" SCNx64 "%n", &id, &used) != 1 ||
                used != 16)
                return usageError(kCaptureHelp, "\"" + source + "\": a GUID is 16 hex digits");
            guid = id;
        }
        auto capture = openFirewireCapture(guid, clock, passes > 1);
        if (!capture) return failure("capture", capture.error().message);
        input = std::move(capture->input);
        deck = std::move(capture->deck);
        // No deck means a camcorder in camera mode, which records until stopped.
        status.say("capturing from " + capture->device +
                   (deck ? "" : " (camera mode: until Ctrl+C or --duration)"));
#endif
    } else {
        auto opened = openPipeInput(source);
        if (!opened) return failure("capture", opened.error().message);
        input = std::move(opened).value();
    }
    // Only a FireWire deck sets deck, so a pipe or file with --rewind fails here too.
    if (run.rewind && !deck)
        return usageError(kCaptureHelp, "--rewind needs a deck: SOURCE firewire with a tape deck");
    if (passes > 1 && !deck)
        return usageError(kCaptureHelp, noDeckForPasses +
                                            "a camcorder in camera mode, which has no tape "
                                            "to go back on");
    std::unique_ptr<TapePasses> tapePasses;
    if (passes > 1) {
        // The pass folder is named with the process ID, so two captures into the same folder keep
        // separate passes; with no fixed folder it lands in the current one.
        tapePasses = std::make_unique<TapePasses>(
            passes, options.dir / (".tavrel-passes-" + std::to_string(::getpid())));
        // The lambda holds a reference to *tapePasses, which is declared before session and so
        // outlives it.
        options.merged = [&tapes = *tapePasses](std::int64_t fed, std::int64_t inFile,
                                                std::span<const std::uint8_t> frame,
                                                Report::Merge& merge) {
            tapes.note(fed, inFile, frame, merge);
        };
    }
    run.maxSeconds = duration;

    CaptureSession session(options, clock);
    RunHooks hooks;
    // The run polls the signal flag and sleeps 250 ms whenever it pauses.
    hooks.interrupted = [] { return gInterrupted != 0; };
    hooks.pause = [] { std::this_thread::sleep_for(std::chrono::milliseconds(250)); };
    hooks.say = [&](const std::string& text) { status.say(text); };
    hooks.progress = [&] { status.update(session, input->dropped(), input->skipping()); };
    // Elapsed time is measured on the monotonic clock from just before the run.
    const Clock::TimePoint started = clock.now();
    hooks.elapsed = [&] { return std::chrono::duration<double>(clock.now() - started).count(); };
    // With passes, TapePasses drives the deck through every pass; otherwise one run reads the
    // source, with deck null for a pipe, a file or camera mode.
    const RunResult result =
        tapePasses ? tapePasses->run(*input, *deck, session, run, hooks, clock,
                                     [&](const CaptureSession& s) {
                                         status.update(s, input->dropped(), input->skipping());
                                     })
                   : runCapture(*input, session, deck.get(), run, hooks);
    status.finish();

    for (const CapturedFile& f : session.files()) std::printf("%s\n", describe(f).c_str());
    if (tapePasses) printPasses(*tapePasses, session);
    std::printf("%s, %s, %" PRId64 " damaged, %" PRId64 " missing from the stream, %" PRId64
                " blank left out; ended: %s\n",
                counted(static_cast<long long>(session.files().size()), "file", "files").c_str(),
                framesText(session.framesWritten()).c_str(), session.framesDamaged(),
                session.framesLost(), session.framesBlank(),
                result.error.empty() ? result.why.c_str() : "an error");
    // Standard output is flushed so the summary comes before the errors and warnings sent to
    // standard error.
    std::fflush(stdout);
    // A run error fails the command even when files were written; with no files at all it fails
    // too.
    if (!result.error.empty()) return failure("capture", result.error);
    if (session.files().empty()) return failure("capture", "no DV frames came from " + source);
    if (const std::string note = input->damageNote(); !note.empty()) warning("capture", note);
    if (session.framesDamaged() > 0)
        warning("capture", framesText(session.framesDamaged()) +
                               " damaged, kept as they came (see each file above)");
    if (session.framesLost() > 0)
        warning("capture", framesText(session.framesLost()) +
                               " missing from the stream (see each file's .tavrel.json)");
    // Damaged or missing frames, or any damage the input itself noted, make the status kExitLossy
    // though every file is complete.
    return session.framesDamaged() > 0 || session.framesLost() > 0 || !input->damageNote().empty()
               ? kExitLossy
               : kExitOk;
}
