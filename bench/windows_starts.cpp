// SPDX-License-Identifier: GPL-2.0-or-later
// Starts of a source in the Windows libobs, each in a process of its own, so that libobs's audio
// buffering (which only grows within a host's session) starts from nothing every time, as in a
// user's host. In each start a producer writes a tone in 10 ms blocks, each at its first
// sample's time and stamped with it; libobs's own mix (mix 0, the host's timeline) is recorded.
// A run of silent frames inside the tone, which has none, is a block that missed its tick's mix.
#include "windows_starts.h"

#include <windows.h> // before libobs's headers: their SSE emulation clashes with it otherwise

#include "figure.h"
#include "obs_audio_capture.h"
#include "obs_log_tap.h"
#include "obs_session.h"
#include "obs_source_handle.h"
#include "settings_keys.h"
#include "windows_bench_util.h"

#include "platform/handover_mark.h"
#include "platform/wake_object.h"
#include "producer_record.h"

#include <atomic>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <functional>
#include <map>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

namespace windows_starts {

namespace {

using windows_bench::now_ns;

constexpr uint32_t kRate = 48000;
constexpr uint32_t kBlockMs = 10;
constexpr uint32_t kBlockFrames = kRate / 1000 * kBlockMs;
// A run of this many silent frames or more inside the tone is a gap (the tone has no zero
// sample at all).
constexpr uint32_t kGapFrames = 32;
constexpr double kPi = 3.14159265358979323846;

// Frame `n` of the tone: 1 kHz, its phase chosen so that no sample is zero.
float tone(uint64_t n) {
    return static_cast<float>(0.25 *
                              std::sin(2.0 * kPi * 1000.0 * static_cast<double>(n) / kRate + 0.3));
}

// The block number carried in the left channel's first sample (the right channel keeps the
// tone), and back.
float marker(uint32_t k) {
    return static_cast<float>(k + 1) / 65536.0f;
}
long block_of_marker(float value) {
    return std::lround(value * 65536.0f) - 1;
}

// libobs's mix, tick by tick: when it was mixed and which of its frames are silent.
class MixRecord {
  public:
    struct Tick {
        uint64_t timestamp; // host time of its first frame
        uint64_t mixed_ns;  // when libobs handed it to its outputs
        std::vector<bool> silent;
    };
    MixRecord() { audio_output_connect(obs_get_audio(), 0, nullptr, &MixRecord::on_mix, this); }
    ~MixRecord() { audio_output_disconnect(obs_get_audio(), 0, &MixRecord::on_mix, this); }
    MixRecord(const MixRecord &) = delete;
    MixRecord &operator=(const MixRecord &) = delete;

    std::vector<Tick> ticks() {
        std::lock_guard<std::mutex> lock(mutex_);
        return ticks_;
    }
    uint64_t last_timestamp() {
        std::lock_guard<std::mutex> lock(mutex_);
        return ticks_.empty() ? 0 : ticks_.back().timestamp;
    }

  private:
    static void on_mix(void *param, size_t, struct audio_data *data) {
        auto *self = static_cast<MixRecord *>(param);
        Tick tick{data->timestamp, now_ns(), std::vector<bool>(data->frames, true)};
        const auto *left = reinterpret_cast<const float *>(data->data[0]);
        const auto *right = reinterpret_cast<const float *>(data->data[1]);
        for (uint32_t i = 0; left != nullptr && right != nullptr && i < data->frames; ++i) {
            tick.silent[i] = left[i] == 0.0f && right[i] == 0.0f;
        }
        std::lock_guard<std::mutex> lock(self->mutex_);
        self->ticks_.push_back(std::move(tick));
    }
    std::mutex mutex_;
    std::vector<Tick> ticks_;
};

// As many threads that spin as the process may run on, at normal priority, while it lives.
class BusyLoad {
  public:
    explicit BusyLoad(bool on) {
        DWORD_PTR process = 0, system = 0;
        int count = 0;
        if (on && GetProcessAffinityMask(GetCurrentProcess(), &process, &system)) {
            for (DWORD_PTR m = process; m != 0; m &= m - 1) {
                ++count;
            }
        }
        for (int i = 0; i < count; ++i) {
            threads_.emplace_back([this] {
                volatile uint64_t spins = 0;
                while (!stop_.load(std::memory_order_relaxed)) {
                    spins = spins + 1;
                }
            });
        }
    }
    ~BusyLoad() {
        stop_ = true;
        for (std::thread &t : threads_) {
            t.join();
        }
    }
    BusyLoad(const BusyLoad &) = delete;
    BusyLoad &operator=(const BusyLoad &) = delete;
    size_t count() const { return threads_.size(); }

  private:
    std::atomic<bool> stop_{false};
    std::vector<std::thread> threads_;
};

// A channel whose producer neither declares its blocks nor signals a wake: a documented
// producer's, which the source polls every millisecond.
void make_documented(windows_bench::Channel &channel) {
    const std::wstring mapping(channel.name.begin(), channel.name.end());
    shm_platform::close_wake_object(mapping.c_str(), &channel.producer->wake, true);
    shm_platform::withdraw_declaration(channel.producer->mapping, &channel.producer->declaration);
}

bool wait_for(const std::function<bool()> &done, DWORD ms) {
    for (const uint64_t give_up = now_ns() + uint64_t{ms} * 1000000; !done();) {
        if (now_ns() > give_up) {
            return false;
        }
        Sleep(5);
    }
    return true;
}

} // namespace

int one_start(int argc, char **argv) {
    if (argc < 3) {
        std::fprintf(stderr, "start: documented|declared idle|loaded SECONDS\n");
        return 2;
    }
    const bool documented = std::strcmp(argv[0], "documented") == 0;
    const bool loaded = std::strcmp(argv[1], "loaded") == 0;
    const uint32_t blocks =
        static_cast<uint32_t>(std::max(1, std::atoi(argv[2]))) * 1000 / kBlockMs;

    // The tap before libobs starts: the host's own lines of a start (forty of them in a run)
    // are left out, its warnings and errors kept.
    std::mutex log_mutex;
    int buffering_ms = 0;
    bool opened = false;
    obs_session::LogTap log(LOG_DEBUG, [&](int level, const char *text) {
        int ms = 0;
        std::lock_guard<std::mutex> lock(log_mutex);
        if (std::sscanf(text, "adding %d milliseconds of audio buffering", &ms) == 1) {
            buffering_ms += ms;
        }
        if (std::strstr(text, "audio shared memory opened success[") != nullptr) {
            opened = true;
        }
        if (level <= LOG_WARNING) {
            std::fprintf(stderr, "libobs: %s\n", text);
        }
    });

    std::string error;
    obs_session::Session session;
    if (!session.start(kRate, obs_session::Pipeline::with_video, &error) ||
        session.load_module(AUDIO_RENDER_MODULE_FILE, AUDIO_RENDER_MODULE_DATA, "audio_render",
                            &error) == nullptr) {
        std::fprintf(stderr, "start: %s\n", error.c_str());
        return 1;
    }
    const std::string name = "ar_winbench_start_" + std::to_string(GetCurrentProcessId());
    windows_bench::Channel channel(name, kBlockFrames * 2 * 4);
    if (channel.producer == nullptr) {
        std::fprintf(stderr, "start: cannot create the channel\n");
        return 1;
    }
    if (documented) {
        make_documented(channel);
    }
    std::vector<uint64_t> due_ns(blocks), handed_ns(blocks, 0);
    uint64_t producer_late_ns = 0;
    std::vector<MixRecord::Tick> ticks;
    size_t busy = 0;
    {
        obs_data_t *settings = obs_data_create();
        obs_data_set_string(settings, settings_keys::kSharedMemoryName, name.c_str());
        obs_session::SourceHandle source("audio_render", "bench start", settings);
        obs_data_release(settings);
        source.set_output(0);
        MixRecord mix;
        {
            obs_session::AudioCapture capture(source.get(), [&](const audio_data &packet) {
                const uint64_t t = now_ns();
                if (packet.data[0] == nullptr || packet.frames == 0) {
                    return;
                }
                const long k = block_of_marker(reinterpret_cast<const float *>(packet.data[0])[0]);
                if (k >= 0 && static_cast<uint32_t>(k) < blocks && handed_ns[k] == 0) {
                    handed_ns[k] = t;
                }
            });
            if (!wait_for(
                    [&] {
                        std::lock_guard<std::mutex> lock(log_mutex);
                        return opened;
                    },
                    5000)) {
                std::fprintf(stderr, "start: the source did not open its channel in 5 s\n");
                return 1;
            }
            Sleep(200); // past the source's first looks at the channel
            BusyLoad load(loaded);
            busy = load.count();
            windows_bench::DueTimer pace;
            std::vector<float> samples(kBlockFrames * 2);
            audio_shm_block_info info{};
            info.sample_rate = kRate;
            info.channels = 2;
            info.bits_per_sample = 32;
            info.audio_format = 4; // float
            const uint64_t first_ms = now_ns() / 1000000 + 20;
            for (uint32_t k = 0; k < blocks; ++k) {
                due_ns[k] = (first_ms + uint64_t{kBlockMs} * k) * 1000000;
                for (uint32_t i = 0; i < kBlockFrames; ++i) {
                    samples[2 * i] = samples[2 * i + 1] = tone(uint64_t{kBlockFrames} * k + i);
                }
                samples[0] = marker(k);
                pace.wait_until(due_ns[k]);
                producer_late_ns = std::max(producer_late_ns, now_ns() - due_ns[k]);
                info.timestamp_ms = first_ms + uint64_t{kBlockMs} * k;
                audio_shm_producer_write(channel.producer, samples.data(),
                                         static_cast<uint32_t>(samples.size() * sizeof(float)),
                                         &info);
            }
            const uint64_t end_ns = due_ns.back() + uint64_t{kBlockMs} * 1000000;
            if (!wait_for([&] { return mix.last_timestamp() > end_ns + 50000000; }, 3000)) {
                std::fprintf(stderr, "start: the mix did not pass the stream's end in 3 s\n");
            }
        }
        ticks = mix.ticks();
        source.release();
    }

    // The stream ends with the last block handed over: a documented channel's last block is
    // readable only once another is written, and none is.
    uint32_t last = blocks;
    while (last > 0 && handed_ns[last - 1] == 0) {
        --last;
    }
    if (last == 0) {
        std::fprintf(stderr, "start: no block was handed over\n");
        return 1;
    }
    const uint64_t end_ns = due_ns[last - 1] + uint64_t{kBlockMs} * 1000000;
    const auto frame_ns = [](const MixRecord::Tick &tick, size_t i) {
        return tick.timestamp + i * 1000000000ull / kRate;
    };
    // From the first sound to the end of the stream: every run of silent frames.
    bool sounded = false;
    size_t first_tick = 0;
    uint32_t run = 0;
    uint64_t run_from = 0;
    size_t run_tick = 0;
    // Milliseconds from the first block's first sample.
    const auto ms_of = [&](uint64_t ns) {
        return static_cast<double>(static_cast<int64_t>(ns - due_ns[0])) / 1e6;
    };
    // A gap in a tick: the block of that tick handed over last, and how late it was.
    const auto report_gap = [&](size_t tick_index) {
        const MixRecord::Tick &tick = ticks[tick_index];
        const uint64_t tick_end = frame_ns(tick, tick.silent.size());
        long latest = -1;
        for (uint32_t k = 0; k < blocks; ++k) {
            const uint64_t block_end = due_ns[k] + uint64_t{kBlockMs} * 1000000;
            if (due_ns[k] < tick_end && block_end > tick.timestamp &&
                (latest < 0 || handed_ns[k] == 0 || handed_ns[k] > handed_ns[latest])) {
                latest = static_cast<long>(k);
                if (handed_ns[k] == 0) {
                    break;
                }
            }
        }
        const double late = latest >= 0 && handed_ns[latest] != 0
                                ? ms_of(handed_ns[latest]) - ms_of(due_ns[latest])
                                : -1;
        std::printf("GAP %zu %.3f %.3f %.3f %.3f %u %ld %.3f\n", tick_index - first_tick,
                    ms_of(tick.timestamp), ms_of(tick_end), ms_of(tick.mixed_ns), ms_of(run_from),
                    run, latest, late);
    };
    // libobs leaves out a source's last partial tick once its audio stops: the ticks judged end
    // with the last one that the stream covers whole.
    for (size_t t = 0; t < ticks.size() && frame_ns(ticks[t], ticks[t].silent.size()) <= end_ns;
         ++t) {
        for (size_t i = 0; i < ticks[t].silent.size(); ++i) {
            const uint64_t at = frame_ns(ticks[t], i);
            if (!sounded) {
                if (!ticks[t].silent[i]) {
                    sounded = true;
                    first_tick = t;
                    std::printf("FIRST_SOUND %.3f\n",
                                static_cast<double>(static_cast<int64_t>(at - due_ns[0])) / 1e6);
                }
                continue;
            }
            if (ticks[t].silent[i]) {
                if (run++ == 0) {
                    run_from = at;
                    run_tick = t;
                }
            } else {
                if (run >= kGapFrames) {
                    report_gap(run_tick);
                }
                run = 0;
            }
        }
    }
    if (run >= kGapFrames) {
        report_gap(run_tick);
    }
    // libobs's output timeline itself: a tick that does not follow on from the one before
    // (libobs left out or repeated a stretch of its mix) after the first sound.
    for (size_t t = first_tick + 1; sounded && t < ticks.size() && ticks[t].timestamp < end_ns;
         ++t) {
        const int64_t step = static_cast<int64_t>(
            ticks[t].timestamp - frame_ns(ticks[t - 1], ticks[t - 1].silent.size()));
        if (step > 100000 || step < -100000) {
            std::printf("JUMP %zu %.3f %.3f\n", t - first_tick, ms_of(ticks[t].timestamp),
                        static_cast<double>(step) / 1e6);
        }
    }
    // The start: the first block's hand-over (the silence ahead of it goes just before), and
    // the first mix after it: which tick it mixed, when.
    for (const MixRecord::Tick &tick : ticks) {
        if (handed_ns[0] != 0 && tick.mixed_ns >= handed_ns[0]) {
            std::printf("FIRST_MIX %.3f %.3f %.3f\n", ms_of(handed_ns[0]),
                        ms_of(frame_ns(tick, tick.silent.size())), ms_of(tick.mixed_ns));
            break;
        }
    }
    for (uint32_t k = 0; k < blocks; ++k) {
        if (handed_ns[k] != 0) {
            std::printf("LATE %.4f\n",
                        static_cast<double>(static_cast<int64_t>(handed_ns[k] - due_ns[k])) / 1e6);
        }
    }
    std::printf("BUFFERING %d\nBUSY %zu\nPRODUCER_LATE %.3f\nSOUNDED %d\nDONE\n", buffering_ms,
                busy, static_cast<double>(producer_late_ns) / 1e6, sounded ? 1 : 0);
    std::fflush(stdout);
    return 0;
}

namespace {

// Runs this program with `arguments` and returns what it printed; empty when it could not run
// or took longer than `limit_ms`.
std::string run_self(const std::wstring &arguments, DWORD limit_ms) {
    wchar_t self[MAX_PATH];
    if (GetModuleFileNameW(nullptr, self, MAX_PATH) == 0) {
        return {};
    }
    SECURITY_ATTRIBUTES inherit{sizeof inherit, nullptr, TRUE};
    HANDLE read_end = nullptr, write_end = nullptr;
    if (!CreatePipe(&read_end, &write_end, &inherit, 0)) {
        return {};
    }
    SetHandleInformation(read_end, HANDLE_FLAG_INHERIT, 0);
    STARTUPINFOW startup{};
    startup.cb = sizeof startup;
    startup.dwFlags = STARTF_USESTDHANDLES;
    startup.hStdInput = GetStdHandle(STD_INPUT_HANDLE);
    startup.hStdOutput = write_end;
    startup.hStdError = GetStdHandle(STD_ERROR_HANDLE);
    std::wstring command = L"\"" + std::wstring(self) + L"\" " + arguments;
    PROCESS_INFORMATION child{};
    const BOOL made = CreateProcessW(nullptr, &command[0], nullptr, nullptr, TRUE, 0, nullptr,
                                     nullptr, &startup, &child);
    CloseHandle(write_end);
    std::string output;
    if (made) {
        const uint64_t give_up = now_ns() + uint64_t{limit_ms} * 1000000;
        for (;;) {
            DWORD ready = 0;
            if (!PeekNamedPipe(read_end, nullptr, 0, nullptr, &ready, nullptr)) {
                break; // the child has ended and its output is all read
            }
            if (ready == 0) {
                if (now_ns() > give_up) {
                    TerminateProcess(child.hProcess, 1);
                    output.clear();
                    break;
                }
                Sleep(10);
                continue;
            }
            char buffer[4096];
            DWORD got = 0;
            if (!ReadFile(read_end, buffer, std::min<DWORD>(ready, sizeof buffer), &got, nullptr)) {
                break;
            }
            output.append(buffer, got);
        }
        DWORD code = STILL_ACTIVE;
        WaitForSingleObject(child.hProcess, 10000);
        GetExitCodeProcess(child.hProcess, &code);
        if (output.find("DONE") == std::string::npos) {
            std::printf("a start failed: exit code %lu, %zu bytes of output\n",
                        static_cast<unsigned long>(code), output.size());
        }
        CloseHandle(child.hThread);
        CloseHandle(child.hProcess);
    }
    CloseHandle(read_end);
    return output;
}

// What the starts of one set-up saw.
struct SetUp {
    SetUp(const char *c, const char *l) : channel(c), load(l) {}
    const char *channel; // documented | declared
    const char *load;    // idle | loaded
    int runs = 0, failed = 0, with_gap = 0;
    int with_jump = 0; // starts whose mix timeline did not follow on
    // Starts whose first block came after a tick's end and before that tick's mix.
    int mixed_before = 0;
    std::map<int, int> buffering; // ms added in a start -> starts
    std::vector<double> late_ms;
    std::vector<double>
        first_sound_ms;            // the mix's first sound after the first block's first sample
    std::vector<std::string> gaps; // where each gap was, and how those starts began
    size_t busy = 0;
    double producer_late_ms = 0;
};

void gather(SetUp &s, const std::string &output) {
    if (output.find("DONE") == std::string::npos) {
        ++s.failed;
        return;
    }
    ++s.runs;
    bool gap = false, jump = false;
    int buffering_ms = -1;
    std::string start_text;
    size_t from = 0;
    while (from < output.size()) {
        size_t to = output.find('\n', from);
        if (to == std::string::npos) {
            to = output.size();
        }
        const std::string line = output.substr(from, to - from);
        from = to + 1;
        double value = 0;
        int ms = 0;
        size_t busy = 0;
        size_t tick = 0;
        double tick_from = 0, tick_to = 0, mixed = 0, at = 0, late = 0;
        unsigned frames = 0;
        long block = 0;
        int sounded = 1;
        if (std::sscanf(line.c_str(), "FIRST_SOUND %lf", &value) == 1) {
            s.first_sound_ms.push_back(value);
        } else if (std::sscanf(line.c_str(), "SOUNDED %d", &sounded) == 1 && sounded == 0) {
            gap = true; // the whole run is one
            s.gaps.push_back("start " + std::to_string(s.runs) + ": no sound in the mix at all");
        } else if (std::sscanf(line.c_str(), "JUMP %zu %lf %lf", &tick, &at, &value) == 3) {
            jump = true;
            char text[160];
            std::snprintf(
                text, sizeof text,
                "start %d: libobs's mix steps %+.2f ms at %.1f ms (tick %zu of the sound)", s.runs,
                value, at, tick);
            s.gaps.push_back(text);
        } else if (std::sscanf(line.c_str(), "FIRST_MIX %lf %lf %lf", &at, &tick_to, &mixed) == 3) {
            char text[200];
            std::snprintf(text, sizeof text,
                          "first block handed over %.2f ms after its first sample; the first mix "
                          "after it came %.2f ms later, for the tick ending %+.2f ms from the "
                          "hand-over",
                          at, mixed - at, tick_to - at);
            start_text = text;
            s.mixed_before += tick_to < at;
        } else if (std::sscanf(line.c_str(), "LATE %lf", &value) == 1) {
            s.late_ms.push_back(value);
        } else if (std::sscanf(line.c_str(), "BUFFERING %d", &ms) == 1) {
            ++s.buffering[ms];
            buffering_ms = ms;
        } else if (std::sscanf(line.c_str(), "BUSY %zu", &busy) == 1) {
            s.busy = busy;
        } else if (std::sscanf(line.c_str(), "PRODUCER_LATE %lf", &value) == 1) {
            s.producer_late_ms = std::max(s.producer_late_ms, value);
        } else if (std::sscanf(line.c_str(), "GAP %zu %lf %lf %lf %lf %u %ld %lf", &tick,
                               &tick_from, &tick_to, &mixed, &at, &frames, &block, &late) == 8) {
            gap = true;
            char text[256];
            std::snprintf(
                text, sizeof text,
                "start %d: %u silent frames at %.1f ms, tick %zu of the sound [%.1f, %.1f) "
                "mixed at %.1f ms; its last block (%ld) handed over %.2f ms after its "
                "first sample",
                s.runs, frames, at, tick, tick_from, tick_to, mixed, block, late);
            s.gaps.push_back(text);
        }
    }
    s.with_gap += gap;
    s.with_jump += jump;
    if (gap || buffering_ms == 0) {
        s.gaps.push_back("start " + std::to_string(s.runs) + ": " + std::to_string(buffering_ms) +
                         " ms of buffering added; " + start_text);
    }
}

} // namespace

void start_rows(int starts, int seconds) {
    SetUp setups[] = {{"documented", "idle"},
                      {"declared", "idle"},
                      {"documented", "loaded"},
                      {"declared", "loaded"}};
    for (int i = 0; i < starts; ++i) {
        for (SetUp &s : setups) {
            const std::string args =
                std::string("start ") + s.channel + " " + s.load + " " + std::to_string(seconds);
            gather(s, run_self(std::wstring(args.begin(), args.end()),
                               static_cast<DWORD>(seconds) * 1000 + 60000));
        }
    }
    for (const SetUp &s : setups) {
        const std::string what =
            std::string("windows libobs: starts of a source, ") +
            (std::strcmp(s.channel, "documented") == 0 ? "documented channel (polled every 1 ms)"
                                                       : "the project's producer (its wake)") +
            ", 10 ms blocks written at their first sample's time, " +
            (std::strcmp(s.load, "loaded") == 0 ? std::to_string(s.busy) + " busy threads beside it"
                                                : std::string("no load")) +
            ", " + std::to_string(seconds) + " s each";
        std::string buffering;
        for (const auto &entry : s.buffering) {
            buffering += (buffering.empty() ? "" : ", ") + std::to_string(entry.first) + " ms in " +
                         std::to_string(entry.second);
        }
        char value[400];
        std::snprintf(
            value, sizeof value,
            "%d of %d starts with a gap%s; buffering added: %s; the first block handed "
            "over between a tick's end and its mix in %d; libobs's mix timeline broken in %d; "
            "producer at most %.2f ms late",
            s.with_gap, s.runs,
            s.failed != 0 ? (", " + std::to_string(s.failed) + " failed").c_str() : "",
            buffering.c_str(), s.mixed_before, s.with_jump, s.producer_late_ms);
        bench::figure(what + ": starts with a gap after the first sound", value,
                      "0 starts with a gap",
                      s.with_gap == 0 && s.with_jump == 0 && s.failed == 0 && s.runs > 0);
        // Where the tone starts in the mix: libobs may mix a tick before the first block
        // reaches it, and that tick's part of the block is then lost.
        int cut = 0;
        for (const double ms : s.first_sound_ms) {
            cut += ms > 0.1;
        }
        const windows_bench::Spread first = windows_bench::spread_ms(s.first_sound_ms);
        char start_value[200];
        std::snprintf(start_value, sizeof start_value,
                      "later than 0.1 ms in %d of %zu starts; median %.2f ms, max %.2f ms", cut,
                      s.first_sound_ms.size(), first.median, first.max);
        bench::info(what +
                        ": the tone's first sound in the mix after the first block's first sample",
                    start_value);
        bench::info(what + ": hand-over lateness (capture callback minus the block's first sample)",
                    windows_bench::describe(windows_bench::spread_ms(s.late_ms)));
        for (const std::string &gap : s.gaps) {
            std::printf("%s: %s\n", what.c_str(), gap.c_str());
        }
    }
}

} // namespace windows_starts
