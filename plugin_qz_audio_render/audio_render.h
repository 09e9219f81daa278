// SPDX-License-Identifier: GPL-2.0-or-later
// AudioRender: the object behind one "audio_render" source. It applies the source's settings,
// owns the connection to the channel named by "shared_memory_name" and runs the reader thread
// that hands every block to the host.
#pragma once

#include "audio_shm.h"
#include "block_output.h"
#include "compensated_output.h"
#include "platform/name_conversion.h"
#include "reconnect_watch.h"
#include "source_status.h"

#include <obs.h>

#include <atomic>
#include <cstdint>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

// Always held under shared ownership (the host's per-source record keeps the one strong
// reference); the object can hand out shared references to itself once its construction, the
// first Update included, has returned. The reader thread gets the object itself: destruction
// joins it first.
class AudioRender : public std::enable_shared_from_this<AudioRender> {
  public:
    AudioRender(obs_data_t *settings, obs_source_t *source);
    ~AudioRender();
    AudioRender(const AudioRender &) = delete;
    AudioRender &operator=(const AudioRender &) = delete;

    // Applies a settings object: a changed channel name switches the channel; monitoring type,
    // mute and sync offset are passed to the host when they have user values.
    void Update(obs_data_t *settings);

  private:
    // Settings and the channel (audio_render.cpp).
    void InitAudioSharedMemory();
    void UninitAudioSharedMemory();
    void StopReadsOnRequest(audio_shm_handle *channel);
    void StartReaderThread();
    void ApplyReconnectInterval(obs_data_t *settings);
    void LogOpenRefusal(int why) const;
    // Sets the status and, when it changed, emits the source's "status_changed" signal.
    void Announce(source_status::State state,
                  source_status::Reason reason = source_status::Reason::kNone);

    // The reader thread (reader_loop.cpp).
    // The reader's side of "reconnect_interval_ms": what one run of the loop keeps.
    enum class Pending { kNone, kOpenedOnRetry, kReconnected };
    struct Follow {
        reconnect::Watch watch;
        name_conversion::ChannelName name; // the channel's name, converted once per run
        bool converted = false;
        bool had_channel = false;         // this run has had a channel open
        Pending pending = Pending::kNone; // logged once the new channel reads as open
    };
    // One reader per channel: what one run of the loop keeps of its claim on the channel.
    struct Presence {
        bool refused = false;                         // another source holds the channel
        const audio_shm_handle *refused_on = nullptr; // the channel whose claim was refused
        uint64_t tried_ns = 0;                        // when its claim was last refused
        uint64_t last_block_ns = 0; // for the status: when the last block was handed over
    };
    // Everything one run of the reader loop keeps, from its thread's start to its end.
    struct ReaderRun {
        explicit ReaderRun(const char *channel_label) : drift(channel_label) {}
        block_output::Run run;
        compensated_output::Compensation drift;
        Follow follow;
        Presence presence;
    };
    static constexpr uint32_t kMaxBlocksPerWake = AUDIO_SHM_SLOTS - 1; // all a ring can hold

    void ReceiveLoop();
    // One wake's work under channel_mutex_: the channel's ready blocks to the host, then a look
    // for the producer's new channel. True when `*judged` is a status to announce.
    bool Wake(ReaderRun &reader, source_status::Judged *judged);
    // Every block that is ready, each its own packet, in order. AUDIO_SHM_OK when it handed a
    // block over, else the read's result. `now_ns` is the wake's steady time, for the status.
    int DrainReadyBlocks(block_output::Run &run, compensated_output::Compensation &drift,
                         Presence &presence, uint64_t now_ns);
    void GrowBuffer(block_output::Run &run, uint32_t capacity);
    // For a block that did not fit the buffer: grows the buffer for it (false: the same slot is
    // read on the next wake), or passes over a block the output refuses (true).
    bool MakeRoomFor(block_output::Run &run, const block_output::BlockValues &values);
    // Right after an open: the blocks already in the ring, the new run's backlog.
    static uint32_t CountBacklog(const audio_shm_handle *channel);
    // With a channel open: true once this source holds the channel (or the channel cannot
    // carry the claim); false while another source reads it, asking again at the reconnect
    // interval, else every second.
    bool HoldsChannel(Presence &presence, uint64_t now_ns);
    // At the start of a run on a channel (declaration_due_ns_ 0: after an open, a switch, a
    // take-over) and every kDeclarationCheckNs after: whether the producer declares its blocks
    // whole on write, which lets the reads take a block as soon as it is written.
    void CheckDeclaration(uint64_t now_ns);
    // Counts a block read in the status: handed to the host (`playable`), or refused by the output.
    void CountBlock(Presence &presence, const block_output::Run &run, bool playable,
                    uint64_t now_ns);
    // After the wake's reads (`result`; ignored without a channel): retries the open, or
    // follows the producer to a new channel, when it is time.
    void FollowProducer(Follow &follow, block_output::Run &run, int result);
    void SwitchChannel(Follow &follow, block_output::Run &run, audio_shm_handle *fresh,
                       uint64_t now_ns);

    obs_source_t *source_ = nullptr;
    bool muted_ = false;
    uint32_t monitoring_type_ = 0;
    int64_t sync_offset_ns_ = 0;
    std::string shared_memory_name_;
    std::atomic<bool> stop_requested_{false};     // written by sequentially consistent exchanges
    std::atomic<bool> drift_compensation_{false}; // "drift_compensation", read by the reader
    std::shared_ptr<std::thread> reader_thread_;
    audio_shm_handle *channel_ = nullptr;
    audio_shm_header *channel_view_ = nullptr;
    // Guards channel_, channel_view_, block_buffer_, opened_backlog_ and declaration_due_ns_ between the host's
    // threads (Update, destruction) and the reader thread, which holds it for each wake's whole
    // work, the hand-over to the host included. Taken before the channel's cross-process lock,
    // never after it. Nothing takes it twice on one thread; it is recursive so that a helper
    // called with it held may take it too.
    std::recursive_mutex channel_mutex_;
    std::vector<uint8_t> block_buffer_;
    uint32_t opened_backlog_ = 0;                   // blocks in the ring when channel_ was opened
    uint64_t declaration_due_ns_ = 0;               // next look for the declaration; 0: at once
    std::atomic<int64_t> reconnect_interval_ms_{0}; // 0: off; set by Update, read by the thread
    int64_t clamp_reported_ms_ = 0;                 // the last value whose clamp was logged
    source_status::Status status_; // read by the host through "get_status" from any thread
};
