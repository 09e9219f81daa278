// SPDX-License-Identifier: GPL-2.0-or-later
// AudioRender: the object behind one "audio_render" source. It applies the source's settings,
// owns the connection to the channel named by "shared_memory_name" and runs the reader thread
// that hands every block to the host.
#pragma once

#include "announce_pace.h"
#include "audio_shm.h"
#include "platform/reader_wait.h"
#include "reader_run.h"
#include "source_status.h"
#include "start_lead.h"
#include "status_binding.h"

#include <obs.h>

#include <atomic>
#include <cstdint>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

// Always held under shared ownership (the host's per-source record keeps the one strong
// reference). The weak self-reference of enable_shared_from_this is the source's contract with
// its hosts: it is connected once construction, the first Update included, has returned, so
// nothing on that path asks for it, and no code of the module asks for it at all. The reader
// thread gets the object itself, not a shared reference: destruction joins it first.
class AudioRender final : public std::enable_shared_from_this<AudioRender>,
                          private status_binding::Reopenable {
  public:
    AudioRender(obs_data_t *settings, obs_source_t *source);
    ~AudioRender();
    AudioRender(const AudioRender &) = delete;
    AudioRender &operator=(const AudioRender &) = delete;

    // Applies a settings object: a changed channel name switches the channel; monitoring type,
    // mute and sync offset are passed to the host when they have user values that differ from
    // the ones applied last.
    void Update(obs_data_t *settings);

    // The source's status as it is now; from any thread.
    source_status::Snapshot GetStatus() const { return status_.Get(); }

  private:
    // "reconnect": the reader opens the channel again on its next wake, at most once a second
    // (any thread).
    bool RequestReopen(bool *folded) override;

    // Settings and the channel (audio_render.cpp).
    // Opens the channel named by the settings. True when `*judged` is the status to announce,
    // which the caller does once channel_mutex_ is released.
    bool InitAudioSharedMemory(source_status::Judged *judged);
    void UninitAudioSharedMemory();
    // Back to no channel: the reader stopped, the channel closed, the name and counts cleared.
    void CloseChannel();
    void StopReadsOnRequest(audio_shm_handle *channel);
    void StartReaderThread();
    // Monitoring type, mute and sync offset, each passed to the host when the source is created
    // and when its value in the settings changes.
    void ApplyHostSide(obs_data_t *settings);
    void ApplyReconnectInterval(obs_data_t *settings);
    // Logs a failed open of the channel (`why`, an audio_shm_open_error) and gives the status
    // it leads to.
    source_status::Judged ReportOpenFailure(int why) const;
    void LogOpenRefusal(int why) const;
    // Sets the status and, when it changed, emits the source's "status_changed" signal. Never
    // with channel_mutex_ held: the signal's handlers run on the calling thread and may ask the
    // source for anything.
    // Changes faster than announce_pace allows are held, and announced by AnnounceHeld.
    void Announce(source_status::State state,
                  source_status::Reason reason = source_status::Reason::kNone);
    // Announces a held change once it is due (on the reader thread, after each wake).
    void AnnounceHeld();

    // The reader thread (reader_loop.cpp).
    using ReaderRun = reader_run::ReaderRun;

    void ReceiveLoop();
    // One wake's work under channel_mutex_: the channel's ready blocks to the host, then a look
    // for the producer's new channel. True when `*judged` is a status to announce.
    bool Wake(ReaderRun &reader, source_status::Judged *judged, reader_run::WaitPlan *plan);
    // Before a wake's reads: whether this run sleeps on its producer's wake, which it takes
    // only for a declared channel it holds, and its count before the reads.
    void TrackWake(ReaderRun &reader, uint64_t now_ns);
    // After them: how the reader waits until its next wake.
    reader_run::WaitPlan PlanWait(ReaderRun &reader, bool holds, int result, uint64_t now_ns);
    // After the reads: the signals of the blocks they took are accounted for.
    static void AccountSignals(reader_run::WakeUse &use);
    // After a wait on the wake: a fallback timeout that found blocks counts a missed signal.
    void NoteWakeOutcome(ReaderRun &reader, reader_wait::Woken woken, bool took);
    void DropWake(reader_run::WakeUse &use, uint64_t look_again_ns);
    // Every block that is ready, each its own packet, in order. AUDIO_SHM_OK when it handed a
    // block over, else the read's result. `now_ns` is the wake's steady time, for the status.
    int DrainReadyBlocks(ReaderRun &reader, uint64_t now_ns);
    // Passes over the ready block, written before the run began, unplayed: AUDIO_SHM_OK, or the
    // result that kept it in the ring.
    int PassOverStale(ReaderRun &reader);
    void GrowBuffer(block_output::Run &run, uint32_t capacity);
    // For a block that did not fit the buffer: grows the buffer for it (false: the same slot is
    // read on the next wake), or passes over a block the output refuses (true).
    bool MakeRoomFor(block_output::Run &run, const block_output::BlockValues &values);
    // At a run's start: the blocks written and not yet taken, which the run passes over.
    static uint32_t CountBacklog(const audio_shm_handle *channel);
    // With a channel open: the claim's step (reader_run::CheckClaim), asked again at the
    // reconnect interval, else every second, while refused or blocked. Winning the claim from
    // another source starts a run: `backlog` begins afresh.
    bool HoldsChannel(reader_run::Claim &claim, run_start::Backlog &backlog, uint64_t now_ns);
    // At the start of a run on a channel (declaration_due_ns_ 0: after an open, a switch, a
    // take-over) and every kDeclarationCheckNs after: whether the producer declares its blocks
    // whole on write, which lets the reads take a block as soon as it is written.
    void CheckDeclaration(uint64_t now_ns);
    // Counts a block read in the status: handed to the host (`playable`), or refused by the output.
    void CountBlock(ReaderRun &reader, bool playable, uint64_t now_ns);
    // After the wake's reads (`result`; ignored without a channel): retries the open, or
    // follows the producer to a new channel, when it is time. True when `*judged` is a status
    // to announce: an open failed otherwise than the last one logged.
    bool FollowProducer(ReaderRun &reader, int result, source_status::Judged *judged);
    // The channel's name for the channel library, converted once per run.
    void ConvertName(reader_run::Follow &follow) const;
    // A "reconnect" request is taken once the last reopen of this run is kMinReopenGapNs old;
    // true when it was taken now.
    bool TakeReopenRequest(ReaderRun &reader, uint64_t now_ns);
    // On a "reconnect" request: the channel closed and opened again by its name, a new run.
    void ReopenOnRequest(ReaderRun &reader, uint64_t now_ns, source_status::Judged *judged);
    void SwitchChannel(ReaderRun &reader, audio_shm_handle *fresh, uint64_t now_ns);

    obs_source_t *source_ = nullptr;
    bool muted_ = false;
    uint32_t monitoring_type_ = 0;
    int64_t sync_offset_ns_ = 0;
    // Which of the three above have been applied to the host.
    struct Applied {
        bool monitoring_type = false;
        bool mute = false;
        bool sync_offset = false;
    } applied_;
    std::string shared_memory_name_;
    std::atomic<bool> stop_requested_{false};     // written by sequentially consistent exchanges
    std::atomic<bool> drift_compensation_{false}; // "drift_compensation", read by the reader
    std::atomic<bool> reopen_requested_{false};   // set by "reconnect", taken by the reader
    // Rung by the host's threads to end the reader's wait: a stop, a request, a new setting.
    reader_wait::Alarm alarm_;
    // Shared, as the source's contract names it; only this object starts, joins and drops it.
    std::shared_ptr<std::thread> reader_thread_;
    audio_shm_handle *channel_ = nullptr;
    audio_shm_header *channel_view_ = nullptr;
    // Guards channel_, channel_view_, block_buffer_, opened_backlog_, opened_error_ and
    // declaration_due_ns_ between the host's threads (Update, destruction) and the reader thread,
    // which holds it for each wake's whole work, the hand-over to the host included. Taken before
    // the channel's cross-process lock, never after it. Recursive as the source's contract with
    // its hosts has it; no path takes it twice on one thread, since status changes are announced
    // only once it is released.
    std::recursive_mutex channel_mutex_;
    std::vector<uint8_t> block_buffer_;
    start_lead::State start_lead_; // reader thread only: a run's first packet and where audio ends
    uint32_t opened_backlog_ = 0;  // blocks in the ring when channel_ was opened
    int opened_error_ = AUDIO_SHM_OPEN_OK;          // why the open by Update failed
    uint64_t declaration_due_ns_ = 0;               // next look for the declaration; 0: at once
    std::atomic<int64_t> reconnect_interval_ms_{0}; // 0: off; set by Update, read by the thread
    int64_t clamp_reported_ms_ = 0;                 // the last value whose clamp was logged
    source_status::Status status_; // read by the host through "get_status" from any thread
    announce_pace::Pace announce_pace_;
};
