/*
 * Runs one capture from start to end. With a deck and the rewind option it winds the tape back and
 * waits for the winding to stop, then drops buffered input and sends PLAY. After that it loops,
 * pulling frames from the input into the session until Ctrl+C, the end of the input, an error, the
 * duration, a long blank run or the deck leaving play. Every path out of the loop finishes the
 * session and then stops the deck, and only the first error is kept in the result.
 */
#include "capture_run.h"
#include "counted.h"

using namespace tavrel;
using namespace tavrel::devices;

namespace {

// Both directions count as still moving, so the rewind wait carries on through a deck that reports
// fast-forward.
bool winding(TransportState s) {
    return s == TransportState::Rewinding || s == TransportState::FastForwarding;
}

// Rewinding a full tape takes minutes; a deck that says nothing for this many waits is stuck.
constexpr int kMostRewindWaits = 4 * 60 * 10;

// Asks for the deck's state once after each pause. Unknown counts as still winding. On Ctrl+C it
// returns success, so the caller must check interrupted() itself.
Result<void> rewindToStart(TapeDeck& deck, const RunHooks& hooks) {
    TAVREL_TRY_VOID(deck.rewind());
    hooks.say("rewinding the tape");
    for (int waits = 0; waits < kMostRewindWaits; ++waits) {
        if (hooks.interrupted()) return {};
        hooks.pause();
        auto state = TAVREL_TRY(deck.state());
        if (!winding(state) && state != TransportState::Unknown) return {};
    }
    return Error{"the deck did not finish rewinding"};
}

}  // namespace

RunResult runCapture(FrameInput& input, CaptureSession& session, TapeDeck* deck,
                     const RunOptions& options, const RunHooks& hooks) {
    RunResult result;
    // Called after a rewind that was interrupted and after the loop. A failure to stop is recorded
    // only when no earlier error is already there.
    auto stopDeck = [&] {
        if (!deck) return;
        if (auto stopped = deck->stop(); !stopped && result.error.empty())
            result.error = "stopping the deck: " + stopped.error().message;
    };
    if (deck && options.rewind) {
        if (auto wound = rewindToStart(*deck, hooks); !wound) {
            result.error = wound.error().message;
            return result;
        }
        if (hooks.interrupted()) {
            stopDeck();
            result.why = "interrupted";
            result.interrupted = true;
            return result;
        }
    }
    if (deck) {
        // What came before PLAY (a deck may send a still while stopped) is dropped before it is
        // sent: a deck that answers INTERIM is already playing the tape's first frames by the
        // time its final answer comes.
        input.discard();
        if (auto played = deck->play(); !played) {
            result.error = played.error().message;
            return result;
        }
    }

    bool sawPlaying = false;
    int sinceAsked = 0;
    // Whether the deck has left play for good: its end of tape.
    auto deckEnded = [&]() -> bool {
        if (!deck || !options.untilEnd) return false;
        sinceAsked = 0;
        auto state = deck->state();
        if (!state) return false;
        if (*state == TransportState::Playing || *state == TransportState::Paused) {
            sawPlaying = true;
            return false;
        }
        return sawPlaying && *state != TransportState::Unknown;
    };
    for (;;) {
        if (hooks.interrupted()) {
            result.why = "interrupted";
            result.interrupted = true;
            break;
        }
        std::span<const std::uint8_t> frame;
        std::int64_t lost = 0;
        auto got = input.next(frame, lost);
        if (!got) {
            result.error = got.error().message;
            break;
        }
        if (*got == FrameInput::Got::End) {
            result.why = input.endReason();
            break;
        }
        if (*got == FrameInput::Got::Nothing) {
            // Checked by the wall clock here, because no frame is coming to count time by.
            if (options.maxSeconds > 0 && hooks.elapsed() >= options.maxSeconds) {
                result.why = "the duration asked for";
                break;
            }
            if (deckEnded()) {
                result.why = "the deck stopped at the end of the tape";
                break;
            }
            hooks.progress();
            continue;
        }
        if (auto fed = session.feed(frame, lost, input.unheardBefore()); !fed) {
            result.error = fed.error().message;
            break;
        }
        hooks.progress();
        if (options.maxSeconds > 0 && session.last()) {
            const auto rate = media::frameRate(session.last()->system);
            // Elapsed seconds are frames times den over num: with a rate of 25/1, 250 frames give
            // exactly 10 s. The 1e-9 keeps rounding from costing an extra frame.
            if (static_cast<double>(session.framesWritten()) * rate.den / rate.num >=
                options.maxSeconds - 1e-9) {
                result.why = "the duration asked for";
                break;
            }
        }
        if (options.untilEnd && options.blankSeconds > 0 && session.last()) {
            const auto rate = media::frameRate(session.last()->system);
            // blankRun is reset by any frame that is not blank, so only an unbroken stretch of
            // blank frames ends the capture.
            if (static_cast<double>(session.blankRun()) * rate.den / rate.num >=
                options.blankSeconds) {
                result.why = "blank tape for " + framesText(session.blankRun());
                break;
            }
        }
        // While frames arrive, the deck is asked only every statePollFrames frames. It is also
        // asked on each empty wait.
        if (++sinceAsked >= options.statePollFrames && deckEnded()) {
            result.why = "the deck stopped at the end of the tape";
            break;
        }
    }
    // Runs even after an error, so the file open at that moment is closed with what it holds.
    if (auto closed = session.finish(); !closed && result.error.empty())
        result.error = closed.error().message;
    stopDeck();
    return result;
}
