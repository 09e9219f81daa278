// The test host: libobs start-up and shut-down, log capture, and small helpers.
#include "obs_host.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <cmath>
#include <cstdarg>
#include <cstdio>
#include <cstdlib>
#include <thread>
#include <unistd.h>

namespace obs_host {

namespace {

std::mutex log_mutex;
std::vector<LogLine> log_lines;
obs_module_t *module = nullptr;

void CaptureLog(int level, const char *format, va_list args, void *) {
    char text[4096];
    vsnprintf(text, sizeof(text), format, args);
    if (std::getenv("AUDIO_RENDER_TEST_LOG") != nullptr) {
        std::fprintf(stderr, "[%d] %s\n", level, text);
    }
    std::lock_guard<std::mutex> lock(log_mutex);
    log_lines.push_back({level, text});
}

class HostEnvironment : public testing::Environment {
  public:
    void SetUp() override {
        // Without one, libobs's start-up crashes in its hotkey code.
        ASSERT_NE(std::getenv("DISPLAY"), nullptr)
            << "libobs needs an X display: run the suite under xvfb-run -a";
        base_set_log_handler(CaptureLog, nullptr);
        ASSERT_TRUE(obs_startup("en-US", nullptr, nullptr));
        obs_audio_info audio = {48000, SPEAKERS_STEREO};
        ASSERT_TRUE(obs_reset_audio(&audio));
        // The source type declares video, so libobs applies obs_source_update on its video
        // tick: a small video pipeline (OpenGL on the X display) gives it one.
        obs_video_info video = {};
        video.graphics_module = "libobs-opengl";
        video.fps_num = 60;
        video.fps_den = 1;
        video.base_width = video.output_width = 64;
        video.base_height = video.output_height = 64;
        video.output_format = VIDEO_FORMAT_NV12;
        video.colorspace = VIDEO_CS_709;
        video.range = VIDEO_RANGE_PARTIAL;
        video.scale_type = OBS_SCALE_BILINEAR;
        ASSERT_EQ(obs_reset_video(&video), OBS_VIDEO_SUCCESS);
        ASSERT_EQ(obs_open_module(&module, AUDIO_RENDER_MODULE_FILE, AUDIO_RENDER_MODULE_DATA),
                  MODULE_SUCCESS);
        ASSERT_TRUE(obs_init_module(module));
    }
    void TearDown() override {
        if (obs_initialized()) {
            obs_shutdown();
        }
    }
};

// Registered when the library is linked (it is an object library): one host per test program.
testing::Environment *const environment = testing::AddGlobalTestEnvironment(new HostEnvironment);

} // namespace

std::vector<LogLine> Lines() {
    return LinesSince(0);
}

size_t LineCount() {
    std::lock_guard<std::mutex> lock(log_mutex);
    return log_lines.size();
}

std::vector<LogLine> LinesSince(size_t from) {
    std::lock_guard<std::mutex> lock(log_mutex);
    if (from >= log_lines.size()) {
        return {};
    }
    return std::vector<LogLine>(log_lines.begin() + static_cast<std::ptrdiff_t>(from),
                                log_lines.end());
}

std::vector<std::string> Texts(const std::vector<LogLine> &lines,
                               const std::vector<std::string> &prefixes) {
    std::vector<std::string> out;
    for (const LogLine &line : lines) {
        bool wanted = prefixes.empty();
        for (const std::string &prefix : prefixes) {
            wanted = wanted || line.text.rfind(prefix, 0) == 0;
        }
        if (wanted) {
            out.push_back(line.text);
        }
    }
    return out;
}

size_t CountSince(size_t from, const std::string &text, int level) {
    size_t count = 0;
    for (const LogLine &line : LinesSince(from)) {
        count += line.level == level && line.text == text ? 1 : 0;
    }
    return count;
}

bool WaitFor(const std::function<bool()> &done, std::chrono::milliseconds timeout) {
    const auto deadline = std::chrono::steady_clock::now() + timeout;
    while (!done()) {
        if (std::chrono::steady_clock::now() > deadline) {
            return done();
        }
        std::this_thread::sleep_for(1ms);
    }
    return true;
}

bool WaitForLine(size_t from, const std::string &prefix, std::chrono::milliseconds timeout) {
    return WaitFor([&] { return !Texts(LinesSince(from), {prefix}).empty(); }, timeout);
}

obs_module_t *Module() {
    return module;
}

std::string UniqueName(const std::string &tag) {
    static std::atomic<unsigned> counter{0};
    return tag + "_" + std::to_string(getpid()) + "_" + std::to_string(counter++);
}

Source::Source(obs_data_t *settings, const char *name) {
    obs_data_t *own = settings != nullptr ? nullptr : obs_data_create();
    source_ =
        obs_source_create("audio_render", name, settings != nullptr ? settings : own, nullptr);
    obs_data_release(own);
}

Source::~Source() {
    Release();
}

void Source::OnUpdated(void *param, calldata_t *) {
    ++static_cast<Source *>(param)->updates_;
}

void Source::Update(obs_data_t *settings) {
    signal_handler_t *signals = obs_source_get_signal_handler(source_);
    signal_handler_connect(signals, "update", OnUpdated, this);
    const int before = updates_;
    obs_source_update(source_, settings);
    EXPECT_TRUE(WaitFor([&] { return updates_ > before; })) << "update not applied";
    signal_handler_disconnect(signals, "update", OnUpdated, this);
}

void Source::Release() {
    if (source_ == nullptr) {
        return;
    }
    obs_source_release(source_);
    source_ = nullptr;
    // libobs destroys sources on a task thread of its own: wait until it has.
    obs_wait_for_destroy_queue();
}

void Source::SetChannel(const std::string &name) {
    obs_data_t *settings = ChannelSettings(name);
    Update(settings);
    obs_data_release(settings);
}

obs_data_t *ChannelSettings(const std::string &name) {
    obs_data_t *settings = obs_data_create();
    obs_data_set_string(settings, "shared_memory_name", name.c_str());
    return settings;
}

} // namespace obs_host

namespace obs_host {

PacketCapture::PacketCapture(obs_source_t *source) : source_(source) {
    obs_source_add_audio_capture_callback(source_, OnAudio, this);
}

PacketCapture::~PacketCapture() {
    if (source_ != nullptr) {
        obs_source_remove_audio_capture_callback(source_, OnAudio, this);
    }
}

void PacketCapture::OnAudio(void *param, obs_source_t *, const struct audio_data *audio, bool) {
    auto *self = static_cast<PacketCapture *>(param);
    Packet packet{audio->timestamp, audio->frames, {}};
    for (int c = 0; c < 2; ++c) {
        const auto *samples = reinterpret_cast<const float *>(audio->data[c]);
        if (samples != nullptr) {
            packet.planes[c].assign(samples, samples + audio->frames);
        }
    }
    std::lock_guard<std::mutex> lock(self->mutex_);
    self->packets_.push_back(std::move(packet));
}

std::vector<Packet> PacketCapture::Packets() {
    std::lock_guard<std::mutex> lock(mutex_);
    return packets_;
}

size_t PacketCapture::Count() {
    std::lock_guard<std::mutex> lock(mutex_);
    return packets_.size();
}

bool PacketCapture::WaitForCount(size_t count, std::chrono::milliseconds timeout) {
    return WaitFor([&] { return Count() >= count; }, timeout);
}

MixCapture::MixCapture() {
    EXPECT_TRUE(audio_output_connect(obs_get_audio(), 0, nullptr, OnMix, this));
}

MixCapture::~MixCapture() {
    audio_output_disconnect(obs_get_audio(), 0, OnMix, this);
}

void MixCapture::OnMix(void *param, size_t, struct audio_data *data) {
    auto *self = static_cast<MixCapture *>(param);
    float peak = 0.0f;
    for (int c = 0; c < 2; ++c) {
        const auto *samples = reinterpret_cast<const float *>(data->data[c]);
        for (uint32_t i = 0; samples != nullptr && i < data->frames; ++i) {
            peak = std::max(peak, std::fabs(samples[i]));
        }
    }
    std::lock_guard<std::mutex> lock(self->mutex_);
    self->ticks_.push_back({data->timestamp, peak});
}

std::vector<MixCapture::Tick> MixCapture::Ticks() {
    std::lock_guard<std::mutex> lock(mutex_);
    return ticks_;
}

} // namespace obs_host
