// SPDX-License-Identifier: GPL-2.0-or-later
#include "status_words.h"

namespace status_words {

namespace {

using source_status::Reason;
using source_status::State;

// The locale key of a reason's words; null for none.
const char *ReasonKey(Reason reason) {
    switch (reason) {
    case Reason::kNone:
        // Null makes Describe leave out the parentheses altogether.
        return nullptr;
    case Reason::kNotFound:
        return "Reason.NotFound";
    case Reason::kNotFoundInFlatpak:
        return "Reason.NotFoundInFlatpak";
    case Reason::kNotRegular:
        return "Reason.NotRegular";
    case Reason::kForeign:
        return "Reason.Foreign";
    case Reason::kBadHeader:
        return "Reason.BadHeader";
    case Reason::kOpenFailed:
        return "Reason.OpenFailed";
    case Reason::kHeaderInvalid:
        return "Reason.HeaderInvalid";
    case Reason::kLockBusy:
        return "Reason.LockBusy";
    case Reason::kLockNotPrivate:
        return "Reason.LockNotPrivate";
    }
    return nullptr;
}

const char *StateKey(State state) {
    switch (state) {
    case State::kNoName:
        return "State.NoName";
    // A channel being opened reads the same as one being waited for; both share one locale key.
    case State::kOpening:
    case State::kWaiting:
        return "State.Waiting";
    case State::kPlaying:
        return "State.Playing";
    case State::kClosed:
        return "State.Closed";
    case State::kRefused:
        return "State.Refused";
    case State::kHeldElsewhere:
        return "State.HeldElsewhere";
    }
    return "State.NoName";
}

} // namespace

std::string Fill(const char *text, const std::string &value) {
    std::string out = text;
    // Only the first "%1" is replaced and the inserted value is not searched again, so a channel
    // that is itself named "%1" appears as it is. "Playing %1" with my_audio gives "Playing
    // my_audio".
    const size_t at = out.find("%1");
    if (at != std::string::npos) {
        out.replace(at, 2, value);
    }
    return out;
}

std::string Describe(const source_status::Snapshot &status, TextFn text) {
    // Every state's text goes through Fill; one without "%1" simply does not show the channel.
    // `text` must return a string, not null, for each key, since both results become a
    // std::string.
    std::string words = Fill(text(StateKey(status.state)), status.channel);
    const char *reason = ReasonKey(status.reason);
    if (reason != nullptr) {
        // The reason follows the state's words in parentheses, as in "state words (reason words)".
        words += " (" + std::string(text(reason)) + ")";
    }
    return words;
}

} // namespace status_words
