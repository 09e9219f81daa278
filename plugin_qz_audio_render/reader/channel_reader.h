// SPDX-License-Identifier: GPL-2.0-or-later
// The reader of one source: it holds the source's channel and the run on it, and its thread's
// body hands every block of the channel to the host, keeps the source's claim on the channel and
// its status, and follows the producer to a new channel.
//
// A run is the reading of one channel from one start: the thread's start on the channel the
// source opened, a take-over from another source, the producer followed to a new channel, a
// reopen on request, a closed channel opened again. Every one begins with Start, which resets all
// that a run keeps; runs are told apart by their number, never by their handle's address (a
// handle closed and then opened again can come back at the same address).
#pragma once

#include "audio_shm.h"
#include "block_output.h"
#include "compensated_output.h"
#include "platform/reader_wait.h"
#include "reader_run.h"
#include "run_start.h"
#include "source_status.h"
#include "start_lead.h"

#include <obs.h>

#include <atomic>
#include <cstdint>
#include <mutex>
#include <string>
#include <vector>

namespace channel_reader {

// How the reader tells the source's status changes to the host. Called on the reader thread,
// never with the channel mutex held: the host's handlers run on the calling thread.
class Announcer {
  public:
    // Sets the status and, when it changed, announces it (or holds it for the pace).
    virtual void Announce(source_status::State state, source_status::Reason reason) = 0;
    // Announces a held change once it is due.
    virtual void AnnounceHeld() = 0;
    // True while a change is held back.
    virtual bool AnnouncementHeld() const = 0;

  protected:
    ~Announcer() = default;
};

// What the reader uses of its source: all of it the source's, living as long as the reader.
struct SourceLinks {
    obs_source_t *const &source; // the host's source the blocks go to
    source_status::Status &status;
    // The channel's name; changed only while no reader thread runs.
    const std::string &name;
    const std::atomic<bool> &drift_compensation;
    const std::atomic<int64_t> &reconnect_interval_ms; // 0: off
    const std::atomic<bool> &stop_requested;
    std::atomic<bool> &reopen_requested; // set by "reconnect", taken by the reader
    reader_wait::Alarm &alarm;           // ends the reader's wait
    // Guards the reader's channel and run between the host's threads and the reader thread.
    std::recursive_mutex &channel_mutex;
    Announcer &announcer;
};

class ChannelReader {
  public:
    explicit ChannelReader(const SourceLinks &links);
    ~ChannelReader();
    ChannelReader(const ChannelReader &) = delete;
    ChannelReader &operator=(const ChannelReader &) = delete;

    // The host's side, with channel_mutex held and no reader thread running.
    // The source reads a new name: what the reader followed of the last one is forgotten, and
    // the buffer is back to one byte (a read with no capacity reports no size, so it would never
    // grow; the first read reports the block's size).
    void BeginName();
    // The source's open of its name failed (`why`, an audio_shm_open_error), as logged.
    void NoteOpenFailure(int why);

    // A run begins on `handle`, which the reader owns from here (the handle it holds already, on
    // a take-over), with `unread` blocks written and not taken, at `now_ns` (the steady clock).
    // The channel held before is closed.
    void Start(audio_shm_handle *handle, uint32_t unread, uint64_t now_ns);
    // The channel closed, the reader left with none. With channel_mutex held.
    void Close();
    bool HasChannel() const { return channel_view_ != nullptr; }

    // The reader thread's body: wakes until the source asks it to stop.
    void ReadUntilStopped();

    // The blocks written to `channel` and not yet taken (0 when the ring cannot tell).
    static uint32_t UnreadBlocks(const audio_shm_handle *channel);
    // The steady clock of the wakes and of Start.
    static uint64_t NowNs();

  private:
    // One wake's work under channel_mutex: the channel's ready blocks to the host, then a look
    // for the producer's new channel. True when `*judged` is a status to announce.
    bool Wake(source_status::Judged *judged, reader_run::WaitPlan *plan);
    // Before a wake's reads: whether this run sleeps on its producer's wake, which it takes
    // only for a declared channel it holds, and its count before the reads.
    void TrackWake(uint64_t now_ns);
    // After them: how the reader waits until its next wake.
    reader_run::WaitPlan PlanWait(bool holds, int result, uint64_t now_ns);
    // After the reads: the signals of the blocks they took are accounted for.
    static void AccountSignals(reader_run::WakeUse &use);
    // After a wait on the wake: a fallback timeout that found blocks counts a missed signal; one
    // that found the channel closed does not (the producer signals its close once, and a closed
    // channel has nothing more to signal).
    void NoteWakeOutcome(reader_wait::Woken woken, bool took, bool closed);
    void DropWake(uint64_t look_again_ns);
    // Every block that is ready, each its own packet, in order. AUDIO_SHM_OK when it handed a
    // block over, else the read's result. `now_ns` is the wake's steady time, for the status.
    int DrainReadyBlocks(uint64_t now_ns);
    // Passes over the ready block, written before the run began, unplayed: AUDIO_SHM_OK, or the
    // result that kept it in the ring.
    int PassOverStale();
    void GrowBuffer(uint32_t capacity);
    // For a block that did not fit the buffer: grows the buffer for it (false: the same slot is
    // read on the next wake), or passes over a block the output refuses (true).
    bool MakeRoomFor(const block_output::BlockValues &values);
    // With a channel open: the claim's step (reader_run::CheckClaim), asked again at the
    // reconnect interval, else every second, while refused or blocked. Winning the claim from
    // another source starts a run.
    bool HoldsChannel(uint64_t now_ns);
    // At the start of a run (declaration_due_ns_ 0) and every kDeclarationCheckNs after:
    // whether the producer declares its blocks whole on write, which lets the reads take a
    // block as soon as it is written.
    void CheckDeclaration(uint64_t now_ns);
    // Counts a block read in the status: handed to the host (`playable`), or refused by the output.
    void CountBlock(bool playable, uint64_t now_ns);

    // Following the producer (follow_producer.cpp).
    // After the wake's reads (`result`; ignored without a channel): retries the open, or
    // follows the producer to a new channel, when it is time. True when `*judged` is a status
    // to announce: an open failed otherwise than the last one logged.
    bool FollowProducer(int result, source_status::Judged *judged);
    // Says that a channel opened on a retry or a reconnect is being read, once, before the
    // lines of its first block (passed over or handed to the host).
    void ReportFollowed();
    // The channel's name for the channel library, converted once per name.
    void ConvertName();
    // A "reconnect" request is taken once the last reopen is kMinReopenGapNs old; true when it
    // was taken now.
    bool TakeReopenRequest(uint64_t now_ns);
    // On a "reconnect" request: the channel closed and opened again by its name, a new run.
    void ReopenOnRequest(uint64_t now_ns, source_status::Judged *judged);
    // The producer's new channel `fresh` replaces the one held: a new run.
    void SwitchChannel(audio_shm_handle *fresh, uint64_t now_ns);

    // A read waiting for a stuck producer's lock gives up as soon as a stop is asked for.
    void StopReadsOnRequest(audio_shm_handle *channel);

    SourceLinks links_;
    audio_shm_handle *channel_ = nullptr;
    audio_shm_header *channel_view_ = nullptr; // the handle's view; none exactly when no channel
    std::vector<uint8_t> block_buffer_;
    uint64_t run_ = 0; // the run's number, counted up by Start

    // What the run keeps; Start resets it all.
    block_output::Run output_;
    run_start::Backlog backlog_; // the blocks written before the run began, passed over
    compensated_output::Compensation drift_;
    bool compensating_ = false;       // "drift_compensation" on: blocks go through `drift_`
    uint64_t declaration_due_ns_ = 0; // next look for the declaration; 0: at once
    reader_run::Delivery delivery_;   // the run's start; its last block is the name's (below)
    reader_run::WakeUse wake_;

    // What the reader keeps while its source reads one name (BeginName resets it): the last
    // block handed over (delivery_.last_block_ns) too.
    reader_run::Follow follow_;
    reader_run::Claim claim_; // its identity is a run's number
    // A run's first packet and where the audio handed over ends, for as long as the source lives.
    start_lead::State start_lead_;
};

} // namespace channel_reader
