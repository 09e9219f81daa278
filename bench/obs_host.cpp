// The benchmarks' libobs host.
#include "obs_host.h"

#include <chrono>
#include <cstdarg>
#include <cstdio>
#include <future>

namespace bench {

uint64_t now_ns() {
    return static_cast<uint64_t>(std::chrono::duration_cast<std::chrono::nanoseconds>(
                                     std::chrono::steady_clock::now().time_since_epoch())
                                     .count());
}

ObsHost::ObsHost(const std::string &module_path, const std::string &data_path) {
    base_set_log_handler(&ObsHost::on_log, this);
    if (!obs_startup("en-US", nullptr, nullptr)) {
        std::fprintf(stderr, "obs_startup failed\n");
        return;
    }
    obs_audio_info audio{};
    audio.samples_per_sec = 48000;
    audio.speakers = SPEAKERS_STEREO;
    if (!obs_reset_audio(&audio)) {
        std::fprintf(stderr, "obs_reset_audio failed\n");
        return;
    }
    obs_module_t *module = nullptr;
    if (obs_open_module(&module, module_path.c_str(), data_path.c_str()) != MODULE_SUCCESS ||
        !obs_init_module(module)) {
        std::fprintf(stderr, "cannot load the module %s\n", module_path.c_str());
        return;
    }
    ok_ = true;
    reset_problems();
}

ObsHost::~ObsHost() {
    if (obs_initialized()) {
        obs_shutdown();
    }
    base_set_log_handler(nullptr, nullptr);
}

void ObsHost::on_log(int level, const char *format, va_list args, void *param) {
    if (level > LOG_WARNING) {
        return; // info and debug lines are the host's and the module's normal chatter
    }
    char line[1024];
    std::vsnprintf(line, sizeof line, format, args);
    auto *host = static_cast<ObsHost *>(param);
    std::lock_guard<std::mutex> lock(host->mutex_);
    ++host->count_;
    if (host->lines_.size() < 20) {
        host->lines_.emplace_back(line);
    }
}

int ObsHost::problems() const {
    std::lock_guard<std::mutex> lock(mutex_);
    return count_;
}

std::vector<std::string> ObsHost::problem_lines() const {
    std::lock_guard<std::mutex> lock(mutex_);
    return lines_;
}

void ObsHost::reset_problems() {
    std::lock_guard<std::mutex> lock(mutex_);
    count_ = 0;
    lines_.clear();
}

BenchSource::BenchSource(const std::string &channel, int output_channel, bool drift_compensation)
    : output_channel_(output_channel) {
    obs_data_t *settings = obs_data_create();
    if (!channel.empty()) {
        obs_data_set_string(settings, "shared_memory_name", channel.c_str());
    }
    if (drift_compensation) {
        obs_data_set_bool(settings, "drift_compensation", true);
    }
    static std::atomic<unsigned> counter{0};
    const std::string name = "bench source " + std::to_string(counter.fetch_add(1));
    source_ = obs_source_create("audio_render", name.c_str(), settings, nullptr);
    obs_data_release(settings);
    if (source_ != nullptr && output_channel_ >= 0) {
        obs_set_output_source(static_cast<uint32_t>(output_channel_), source_);
    }
}

BenchSource::~BenchSource() {
    if (source_ == nullptr) {
        return;
    }
    if (observing_) {
        obs_source_remove_audio_capture_callback(source_, &BenchSource::on_audio, this);
    }
    if (output_channel_ >= 0) {
        obs_set_output_source(static_cast<uint32_t>(output_channel_), nullptr);
    }
    obs_source_release(source_);
    wait_for_destroyed_sources();
}

void wait_for_destroyed_sources() {
    // libobs destroys sources in order on its own task thread (obs_wait_for_destroy_queue
    // needs video, which these hosts don't start): a task queued behind them marks the end.
    std::promise<void> done;
    obs_queue_task(
        OBS_TASK_DESTROY,
        [](void *param) { static_cast<std::promise<void> *>(param)->set_value(); }, &done, false);
    done.get_future().wait();
}

void BenchSource::observe(Observer observer) {
    observer_ = std::move(observer);
    if (source_ != nullptr && !observing_) {
        obs_source_add_audio_capture_callback(source_, &BenchSource::on_audio, this);
        observing_ = true;
    }
}

void BenchSource::on_audio(void *param, obs_source_t *, const struct audio_data *audio, bool) {
    const uint64_t seen = now_ns();
    auto *self = static_cast<BenchSource *>(param);
    Packet packet{seen, audio->timestamp, 0.0f, audio->frames};
    if (audio->frames > 0 && audio->data[0] != nullptr) {
        packet.first_sample = reinterpret_cast<const float *>(audio->data[0])[0];
    }
    self->observer_(packet);
}

} // namespace bench
