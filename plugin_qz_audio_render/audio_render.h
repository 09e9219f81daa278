// AudioRender: the object behind one "audio_render" source. It applies the source's settings,
// owns the connection to the channel named by "shared_memory_name" and runs the reader thread
// that hands every block to the host.
#pragma once

#include "audio_shm.h"
#include "block_output.h"

#include <obs.h>

#include <atomic>
#include <cstdint>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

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
    void InitAudioSharedMemory();
    void UninitAudioSharedMemory();
    void ReceiveLoop();
    void StartReaderThread();
    void GrowBuffer(block_output::Run &run, uint32_t capacity);
    void MakeRoomFor(block_output::Run &run, const block_output::BlockValues &values);
    void LogOpenRefusal(int why) const;

    obs_source_t *source_ = nullptr;
    bool muted_ = false;
    uint32_t monitoring_type_ = 0;
    int64_t sync_offset_ns_ = 0;
    std::string shared_memory_name_;
    std::atomic<bool> stop_requested_{false};
    std::shared_ptr<std::thread> reader_thread_;
    audio_shm_handle *channel_ = nullptr;
    audio_shm_header *channel_view_ = nullptr;
    std::recursive_mutex channel_mutex_;
    std::vector<uint8_t> block_buffer_;
};
