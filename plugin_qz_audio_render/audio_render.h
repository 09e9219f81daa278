// SPDX-License-Identifier: GPL-2.0-or-later
// AudioRender: the object behind one "audio_render" source. It applies the source's settings,
// opens the channel named by "shared_memory_name" and hands it to its reader (reader/), whose
// thread it starts and stops.
#pragma once

#include "announce_pace.h"
#include "channel_reader.h"
#include "host_mix_clock.h"
#include "platform/reader_wait.h"
#include "source_status.h"
#include "status_binding.h"

#include <obs.h>

#include <atomic>
#include <cstdint>
#include <memory>
#include <mutex>
#include <string>
#include <thread>

// Always held under shared ownership (the host's per-source record keeps the one strong
// reference). The weak self-reference of enable_shared_from_this is the source's contract with
// its hosts: it is connected once construction, the first Update included, has returned, so
// nothing on that path asks for it, and no code of the module asks for it at all. The reader
// thread gets the object itself, not a shared reference: destruction joins it first.
class AudioRender final : public std::enable_shared_from_this<AudioRender>,
                          private status_binding::Reopenable,
                          private channel_reader::Announcer {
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

    // Opens the channel named by the settings and hands it to the reader. True when `*judged` is
    // the status to announce, which the caller does once channel_mutex_ is released.
    bool InitAudioSharedMemory(source_status::Judged *judged);
    // Stops and joins the reader thread, then closes the channel.
    void UninitAudioSharedMemory();
    // Back to no channel: the reader stopped, the channel closed, the name and counts cleared.
    void CloseChannel();
    void StartReaderThread();
    // Monitoring type, mute and sync offset, each passed to the host when the source is created
    // and when its value in the settings changes.
    void ApplyHostSide(obs_data_t *settings);
    void ApplyReconnectInterval(obs_data_t *settings);
    // Sets the status and, when it changed, emits the source's "status_changed" signal. Never
    // with channel_mutex_ held: the signal's handlers run on the calling thread and may ask the
    // source for anything.
    // Changes faster than announce_pace allows are held, and announced by AnnounceHeld.
    void Announce(source_status::State state, source_status::Reason reason) override;
    // Announces a held change once it is due (on the reader thread, after each wake).
    void AnnounceHeld() override;
    bool AnnouncementHeld() const override { return announce_pace_.Holding(); }

    // The reader thread's body: the reader's, until a stop is requested.
    void ReceiveLoop();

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
    // Guards the reader's channel_, channel_view_, block_buffer_ and run between the host's threads
    // (Update, destruction) and the reader thread, which holds it for each wake's whole work, the
    // hand-over to the host included. Taken before the channel's cross-process lock, never after
    // it. Recursive as the source's contract with its hosts has it; no path takes it twice on one
    // thread, since status changes are announced only once it is released.
    std::recursive_mutex channel_mutex_;
    std::atomic<int64_t> reconnect_interval_ms_{0}; // 0: off; set by Update, read by the thread
    int64_t clamp_reported_ms_ = 0;                 // the last value whose clamp was logged
    source_status::Status status_; // read by the host through "get_status" from any thread
    announce_pace::Pace announce_pace_;
    // The host's mix clock, followed while the source lives: its runs' start leads are timed
    // from it.
    host_mix_clock::Holder mix_clock_;
    // Holds the channel and the run on it; only the reader thread reads with it, while the host's
    // threads hand it the channel they open when the thread is stopped.
    channel_reader::ChannelReader reader_;
};
