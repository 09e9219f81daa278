// SPDX-License-Identifier: GPL-2.0-or-later
// The reader follows its producer: a failed open retried and a new channel under the name taken
// at "reconnect_interval_ms", a closed channel opened again, a reopen on "reconnect" request.
#include "channel_reader.h"

#include "open_report.h"

#include <util/base.h>

namespace channel_reader {

bool ChannelReader::FollowProducer(int result, source_status::Judged *judged) {
    reader_run::Follow &follow = follow_;
    const int64_t interval_ms = links_.reconnect_interval_ms.load();
    if (interval_ms <= 0) {
        follow.watch.Disarm();
        return false;
    }
    const bool open = channel_ != nullptr;
    follow.had_channel = follow.had_channel || open;
    if (open && result != AUDIO_SHM_CLOSED) {
        ReportFollowed();
    }
    const uint64_t now = NowNs();
    const reconnect::Step step =
        follow.watch.Next(now, static_cast<uint64_t>(interval_ms) * 1000000u, open, result);
    if (step == reconnect::Step::kWait) {
        return false;
    }
    ConvertName();
    if (step == reconnect::Step::kCheckName &&
        audio_shm_replaced(channel_, follow.name.c_str()) == 0) {
        follow.watch.Tried(now);
        return false;
    }
    if (step == reconnect::Step::kReopenClosed) {
        Close();
        // A producer that closed its channel took the names away: the status stays "closed",
        // and only another kind of failure is worth a line.
        follow.open_error = AUDIO_SHM_OPEN_NOT_FOUND;
    }
    int why = AUDIO_SHM_OPEN_OK;
    audio_shm_handle *fresh = audio_shm_open_checked(follow.name.c_str(), &why);
    if (fresh == nullptr) {
        follow.watch.Tried(now);
        // Once per kind of failure, not once per retry; a channel still open says nothing new.
        if (channel_ != nullptr || why == follow.open_error) {
            return false;
        }
        follow.open_error = why;
        *judged = open_report::ReportOpenFailure(links_.name, why);
        return true;
    }
    follow.open_error = AUDIO_SHM_OPEN_OK;
    SwitchChannel(fresh, now);
    return false;
}

void ChannelReader::ReportFollowed() {
    reader_run::Follow &follow = follow_;
    if (follow.pending == reader_run::Pending::kNone) {
        return;
    }
    blog(LOG_INFO,
         follow.pending == reader_run::Pending::kReconnected
             ? "audio shared memory reconnected [%s]"
             : "audio shared memory opened on retry [%s]",
         links_.name.c_str());
    follow.pending = reader_run::Pending::kNone;
}

void ChannelReader::ConvertName() {
    if (!follow_.converted) {
        follow_.name = name_conversion::Utf8ToChannelName(links_.name);
        follow_.converted = true;
    }
}

bool ChannelReader::TakeReopenRequest(uint64_t now_ns) {
    if (!links_.reopen_requested.load()) {
        return false;
    }
    reader_run::Follow &follow = follow_;
    if (follow.reopened && now_ns - follow.reopened_ns < reader_run::kMinReopenGapNs) {
        if (!follow.reopen_held) {
            follow.reopen_held = true;
            blog(LOG_INFO,
                 "audio shared memory reopen requests come faster than one a second, reopened "
                 "at most once a second [%s]",
                 links_.name.c_str());
        }
        return false;
    }
    // Requests that come from here on are for a reopen after this one.
    links_.reopen_requested.store(false);
    follow.reopened = true;
    follow.reopened_ns = now_ns;
    return true;
}

void ChannelReader::ReopenOnRequest(uint64_t now_ns, source_status::Judged *judged) {
    reader_run::Follow &follow = follow_;
    uint64_t left_out = 0;
    if (repeat_limit::Due(follow.reopen_line, now_ns, &left_out)) {
        blog(LOG_INFO, "audio shared memory reopened on request [%s]%s", links_.name.c_str(),
             repeat_limit::SuffixFor(left_out).text);
    }
    ConvertName();
    int why = AUDIO_SHM_OPEN_OK;
    audio_shm_handle *fresh = audio_shm_open_checked(follow.name.c_str(), &why);
    // A request starts the claim afresh (another source that holds the channel is said again),
    // and the status's window too: the "waiting" it says stands until a block comes.
    claim_ = reader_run::Claim{};
    delivery_.last_block_ns = 0;
    if (fresh == nullptr) {
        // A producer that closed its channel took its names away: whether this wake came before
        // or after the reader saw the close, the source is "closed", as it stays when it looks
        // for a closed channel again by itself.
        const bool closed = channel_ != nullptr && why == AUDIO_SHM_OPEN_NOT_FOUND &&
                            audio_shm_unread(channel_, nullptr) == AUDIO_SHM_CLOSED;
        if (closed) {
            open_report::ReportOpenFailure(links_.name, why);
            *judged = {source_status::State::kClosed, source_status::Reason::kNone};
        } else if (channel_ == nullptr && why == follow.open_error) {
            // Failed as the last open did, and that was logged: the status says it still.
            const source_status::Snapshot s = links_.status.Get();
            *judged = {s.state, s.reason};
        } else {
            *judged = open_report::ReportOpenFailure(links_.name, why);
        }
        Close();
        follow.open_error = why;
        follow.watch.Tried(now_ns);
        return;
    }
    follow.open_error = AUDIO_SHM_OPEN_OK;
    follow.had_channel = follow.had_channel || channel_ != nullptr;
    SwitchChannel(fresh, now_ns);
    follow.pending = reader_run::Pending::kNone; // its own line above, not "reconnected"
    *judged = {source_status::State::kWaiting, source_status::Reason::kNone};
}

void ChannelReader::SwitchChannel(audio_shm_handle *fresh, uint64_t now_ns) {
    reader_run::Follow &follow = follow_;
    if (follow.pending == reader_run::Pending::kNone) {
        follow.pending = follow.had_channel ? reader_run::Pending::kReconnected
                                            : reader_run::Pending::kOpenedOnRetry;
    }
    if (follow.had_channel) {
        links_.status.CountReconnect();
    }
    follow.had_channel = true;
    Start(fresh, UnreadBlocks(fresh), now_ns);
    follow.watch.Restart(now_ns);
}

} // namespace channel_reader
