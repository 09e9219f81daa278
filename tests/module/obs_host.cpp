// The test host: libobs start-up and shut-down, log capture, and small helpers.
#include "obs_host.h"

#include <gtest/gtest.h>

#include <atomic>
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
        base_set_log_handler(CaptureLog, nullptr);
        ASSERT_TRUE(obs_startup("en-US", nullptr, nullptr));
        obs_audio_info audio = {48000, SPEAKERS_STEREO};
        ASSERT_TRUE(obs_reset_audio(&audio));
        ASSERT_EQ(obs_open_module(&module, AUDIO_RENDER_MODULE_FILE, AUDIO_RENDER_MODULE_DATA),
                  MODULE_SUCCESS);
        ASSERT_TRUE(obs_init_module(module));
    }
    void TearDown() override { obs_shutdown(); }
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

void Source::Release() {
    obs_source_release(source_);
    source_ = nullptr;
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
