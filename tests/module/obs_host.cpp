// SPDX-License-Identifier: GPL-2.0-or-later
// The test host: libobs start-up and shut-down, log capture, and small helpers.
#include "obs_host.h"

#include "obs_log_tap.h"
#include "obs_session.h"
#include "settings_keys.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <thread>

namespace obs_host {

namespace {

// Keeps one libobs session for the whole test program and turns what happens on its threads into
// data that tests can poll. Log lines go into one list under log_mutex; it only grows, so an index
// from LineCount() stays a valid mark for LinesSince(). PacketCapture and MixCapture do the same
// for a source's packets and the host's mix, each under its own mutex, and hand out copies. Source
// wraps settings changes so that they have taken effect on return. WaitFor() is the polling loop
// beneath these waits.
std::mutex log_mutex;
std::vector<LogLine> log_lines;
obs_module_t *module = nullptr;

void CaptureLog(int level, const char *text) {
    if (std::getenv("AUDIO_RENDER_TEST_LOG") != nullptr) {
        std::fprintf(stderr, "[%d] %s\n", level, text);
    }
    // Lines come from whichever thread logs, so the list is touched only under this lock.
    std::lock_guard<std::mutex> lock(log_mutex);
    log_lines.push_back({level, text});
}

// A host that cannot start ends the program as a failure. A failed assertion here would make
// GoogleTest report every test of the program as skipped, and ctest count skips as passes.
// libobs's own warnings and errors so far follow, the reason it gave as it failed.
[[noreturn]] void HostCannotStart(const char *what, const std::string &error) {
    std::fprintf(stderr, "test host: %s: %s\n", what, error.c_str());
    // Held until the program ends. The mutex is not recursive, so nothing in this loop may log
    // through libobs: CaptureLog would wait for it forever.
    std::lock_guard<std::mutex> lock(log_mutex);
    for (const LogLine &line : log_lines) {
        // libobs's levels grow as they get less serious, so this keeps warnings and errors.
        if (line.level <= LOG_WARNING) {
            std::fprintf(stderr, "test host: libobs said [%d] %s\n", line.level, line.text.c_str());
        }
    }
    // _Exit() runs no destructors or exit handlers and need not flush streams. That spares a
    // half-started libobs its shutdown, but the output has to be flushed first.
    std::fflush(stderr);
    std::_Exit(2);
}

// libobs with the small video pipeline (the suites update sources) and the built module.
class HostEnvironment : public testing::Environment {
  public:
    void SetUp() override {
        std::string error;
        if (!session_.start(48000, obs_session::Pipeline::with_video, &error)) {
            HostCannotStart("libobs did not start", error);
        }
        module = session_.load_module(AUDIO_RENDER_MODULE_FILE, AUDIO_RENDER_MODULE_DATA,
                                      "audio_render", &error);
        if (module == nullptr) {
            HostCannotStart("the module did not load", error);
        }
    }
    void TearDown() override { session_.stop(); }

  private:
    // Declared before the session, so it is in place before libobs starts and is destroyed after
    // the session.
    obs_session::LogTap log_{LOG_DEBUG, CaptureLog};
    obs_session::Session session_;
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

// Returns a copy made under the lock, so callers can search it while other threads go on logging.
// A mark at the end of the list gives an empty result.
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
            // Looks at position 0 alone, so this is a "starts with" test: "init audio" does not
            // match "uninit audio shared memory". No prefixes at all means that all lines are
            // kept.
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

// Tests the condition before the first sleep and once more after the deadline, so a condition met
// while this thread was held up still counts. The condition may run many times and should have no
// side effects.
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

Source::Source(obs_data_t *settings, const char *name) : handle_("audio_render", name, settings) {}

void Source::OnUpdated(void *param, calldata_t *) {
    ++static_cast<Source *>(param)->updates_;
}

// Merges the given settings into the present ones, whereas Reset() drops the present ones first.
void Source::Update(obs_data_t *settings) {
    Apply([&] { obs_source_update(get(), settings); });
}

void Source::Reset(obs_data_t *settings) {
    Apply([&] { obs_source_reset_settings(get(), settings); });
}

// libobs may apply a change later, on another thread, so this returns only after an "update"
// signal or a timeout, which fails the test. The handler is connected and the count read before
// the change is made; otherwise a quick signal could be missed. With updates_ at 3, it waits for
// 4.
void Source::Apply(const std::function<void()> &change) {
    signal_handler_t *signals = obs_source_get_signal_handler(get());
    signal_handler_connect(signals, "update", OnUpdated, this);
    const int before = updates_;
    change();
    EXPECT_TRUE(WaitFor([&] { return updates_ > before; })) << "update not applied";
    // The handler holds a bare pointer to this object, so it must not stay connected.
    signal_handler_disconnect(signals, "update", OnUpdated, this);
}

void Source::SetChannel(const std::string &name) {
    obs_data_t *settings = ChannelSettings(name);
    Update(settings);
    obs_data_release(settings);
}

// The caller owns the returned settings and has to release them, as SetChannel() does after its
// update.
obs_data_t *ChannelSettings(const std::string &name) {
    obs_data_t *settings = obs_data_create();
    obs_data_set_string(settings, settings_keys::kSharedMemoryName, name.c_str());
    return settings;
}

} // namespace obs_host

namespace obs_host {

PacketCapture::PacketCapture(obs_source_t *source)
    : capture_(source, [this](const audio_data &audio) { Add(audio); }) {}

void PacketCapture::Add(const audio_data &audio) {
    // The samples belong to libobs and are good only during the callback, so they are copied. A
    // channel without data leaves its plane empty.
    Packet packet{audio.timestamp, audio.frames, {}};
    for (int c = 0; c < 2; ++c) {
        const auto *samples = reinterpret_cast<const float *>(audio.data[c]);
        if (samples != nullptr) {
            packet.planes[c].assign(samples, samples + audio.frames);
        }
    }
    std::lock_guard<std::mutex> lock(mutex_);
    packets_.push_back(std::move(packet));
}

std::vector<Packet> PacketCapture::Packets() {
    std::lock_guard<std::mutex> lock(mutex_);
    return packets_;
}

size_t PacketCapture::Count() {
    std::lock_guard<std::mutex> lock(mutex_);
    return packets_.size();
}

// Counts from the creation of the capture, not from this call, and is met by more packets than
// asked for.
bool PacketCapture::WaitForCount(size_t count, std::chrono::milliseconds timeout) {
    return WaitFor([&] { return Count() >= count; }, timeout);
}

MixCapture::MixCapture() {
    // A null conversion gives the mix in the host's own format, planar float, which OnMix relies
    // on when it reads the samples.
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
    const auto *left = reinterpret_cast<const float *>(data->data[0]);
    const auto *right = reinterpret_cast<const float *>(data->data[1]);
    uint32_t run = 0, longest = 0;
    for (uint32_t i = 0; left != nullptr && right != nullptr && i < data->frames; ++i) {
        // Counts frames in which both channels are exactly zero. Left 0, 0, 0.5, 0 over a silent
        // right gives runs of 1, 2, 0, 1 and a longest of 2. A run ends with the tick, so silence
        // across two ticks is measured in two parts.
        run = left[i] == 0.0f && right[i] == 0.0f ? run + 1 : 0;
        longest = std::max(longest, run);
    }
    std::lock_guard<std::mutex> lock(self->mutex_);
    self->ticks_.push_back({data->timestamp, peak, longest});
}

std::vector<MixCapture::Tick> MixCapture::Ticks() {
    std::lock_guard<std::mutex> lock(mutex_);
    return ticks_;
}

} // namespace obs_host
