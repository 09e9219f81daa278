// SPDX-License-Identifier: GPL-2.0-or-later
// Drift: a producer whose sample clock runs `ppm` off the host's, its stamps jittering by ±5 ms,
// played into two sources at once, one with "drift_compensation" off and one with it on, each
// an output source on its own mix track. Per source: the delay of its packets (their time
// stamps against the true time of each block's first sample) over the run and after the lock,
// the stamp discontinuities (re-anchors and late packets), the silent or doubled windows of its
// mix, and the THD+N of its 1 kHz tone in every 20 ms window of the mix after the lock (the
// residual after fitting the tone with a slowly varying phase); when the compensation locked.
#include "audio_analysis.h"
#include "feeder.h"
#include "figure.h"
#include "obs_log_tap.h"
#include "source_bench.h"
#include "tone_residual.h"

#include <obs.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <memory>
#include <mutex>
#include <random>
#include <string>
#include <thread>

namespace bench {
namespace {

constexpr uint32_t kRate = 48000;
constexpr uint32_t kFrames = 480; // 10 ms blocks
constexpr double kToneHz = 1000;
constexpr float kAmplitude = 0.5f;

// The host's mix of one track: channel 0's samples and, per tick, whether it had a gap (a
// stretch of 0.5 ms without signal) or more than the tone's amplitude (audio laid twice).
class TrackCapture {
  public:
    TrackCapture(size_t track, size_t capacity) : track_(track) {
        samples.reserve(capacity);
        audio_output_connect(obs_get_audio(), track_, nullptr, on_mix, this);
    }
    ~TrackCapture() { stop(); }
    TrackCapture(const TrackCapture &) = delete;
    TrackCapture &operator=(const TrackCapture &) = delete;

    void stop() {
        if (connected_) {
            audio_output_disconnect(obs_get_audio(), track_, on_mix, this);
            connected_ = false;
        }
    }

    struct Tick {
        size_t first; // index of its first sample
        bool signal;  // any sample above a tenth of the tone
        bool gap;
        bool doubled;
    };
    std::vector<Tick> ticks;
    std::vector<float> samples;

  private:
    static void on_mix(void *param, size_t, struct audio_data *data) {
        auto *self = static_cast<TrackCapture *>(param);
        const auto *x = reinterpret_cast<const float *>(data->data[0]);
        if (x == nullptr) {
            return;
        }
        std::lock_guard<std::mutex> lock(self->mutex_);
        Tick tick{self->samples.size(), false, false, false};
        uint32_t quiet = 0;
        for (uint32_t i = 0; i < data->frames; ++i) {
            const float a = std::fabs(x[i]);
            tick.signal = tick.signal || a > kAmplitude / 10;
            tick.doubled = tick.doubled || a > kAmplitude * 1.2f;
            quiet = a < 0.01f ? quiet + 1 : 0;
            tick.gap = tick.gap || quiet >= 24;
            if (self->samples.size() < self->samples.capacity()) {
                self->samples.push_back(x[i]);
            }
        }
        self->ticks.push_back(tick);
    }

    size_t track_;
    bool connected_ = true;
    std::mutex mutex_;
};

// One source with its own channel (a channel has one reader).
struct Side {
    std::unique_ptr<Feeder> feeder;
    std::vector<double> true_ms; // of each block written, in order
    std::unique_ptr<BenchSource> source;
    std::unique_ptr<TrackCapture> mix;
    std::vector<uint64_t> stamps; // packet time stamps, in order
    std::vector<uint32_t> frames; // and their frames
};

constexpr size_t kWindow = kRate / 50; // 20 ms

struct Summary {
    double start_ms = 0, end_ms = 0, excursion_ms = 0;
    double band_ms = 0, change_ms = 0; // after the lock: largest minus smallest, lock to end
    uint64_t discontinuities = 0, gaps = 0, doubled = 0;
    double hz = 0;
    size_t windows = 0, loud_windows = 0; // 20 ms windows after the lock, those above -80 dB
    double worst_db = -300, worst_at_s = 0, median_db = 0;
};

// `lock_s`: seconds of audio from the first block to the lock (the same moment for both sides).
Summary summarise(const Side &side, const std::vector<double> &true_ms, double lock_s,
                  double expected_hz) {
    Summary s;
    const size_t n = std::min(side.stamps.size(), true_ms.size());
    if (n < 2) {
        return s;
    }
    std::vector<double> delay(n);
    for (size_t i = 0; i < n; ++i) {
        delay[i] = static_cast<double>(side.stamps[i]) / 1e6 - true_ms[i];
    }
    s.start_ms = delay[0];
    s.end_ms = delay[n - 1];
    bool irregular = false;
    size_t lock_packet = n - 1;
    for (size_t i = 0; i < n; ++i) {
        s.excursion_ms = std::max(s.excursion_ms, std::fabs(delay[i] - s.start_ms));
        if (lock_packet == n - 1 && true_ms[i] - true_ms[0] >= lock_s * 1000) {
            lock_packet = i;
        }
        if (i > 0) {
            // A packet follows the one before it by that one's duration: anything else is a
            // re-anchor, a late packet or a shift. A run of them counts once.
            const double step = static_cast<double>(side.stamps[i] - side.stamps[i - 1]) / 1e6;
            const double expected = side.frames[i - 1] * 1000.0 / kRate;
            const bool off = std::fabs(step - expected) > 0.1;
            s.discontinuities += off && !irregular ? 1 : 0;
            irregular = off;
        }
    }
    const auto [lo, hi] =
        std::minmax_element(delay.begin() + static_cast<long>(lock_packet), delay.end());
    s.band_ms = *hi - *lo;
    s.change_ms = delay[n - 1] - delay[lock_packet];
    // The mix from a second after the first tick with signal (libobs settles its buffering as a
    // source starts, the same with compensation off and on) to the last one, left out.
    const auto &ticks = side.mix->ticks;
    size_t first = ticks.size(), last = 0;
    for (size_t i = 0; i < ticks.size(); ++i) {
        if (ticks[i].signal) {
            first = std::min(first, i);
            last = i;
        }
    }
    const size_t settled = first + kRate / 1024 + 1;
    for (size_t i = settled; i < last; ++i) {
        const bool gap = ticks[i].gap || !ticks[i].signal;
        s.gaps += gap ? 1 : 0;
        s.doubled += ticks[i].doubled ? 1 : 0;
        if (gap || ticks[i].doubled) {
            std::fprintf(stderr, "drift: %s mix window at %.2f s\n", gap ? "silent" : "doubled",
                         static_cast<double>(ticks[i].first - ticks[first].first) / kRate);
        }
    }
    if (last <= first + 4) {
        return s;
    }
    const float *x = side.mix->samples.data();
    const size_t end = std::min(ticks[last - 1].first, side.mix->samples.size());
    const size_t half = ticks[first + (last - first) / 2].first;
    if (end > half + kRate) {
        s.hz = analysis::crossing_hz(x + half, end - half, kRate);
    }
    // Every 20 ms window of the mix from the lock on (the mix's first sample with signal is the
    // first block's).
    const size_t from = ticks[first].first + static_cast<size_t>((lock_s + 0.05) * kRate);
    if (end > from + kWindow) {
        const std::vector<double> db =
            analysis::tone_residual_windows(x + from, end - from, kRate, expected_hz, kWindow);
        s.windows = db.size();
        for (size_t w = 0; w < db.size(); ++w) {
            s.loud_windows += db[w] > -80 ? 1 : 0;
            if (db[w] > s.worst_db) {
                s.worst_db = db[w];
                s.worst_at_s = lock_s + 0.05 + static_cast<double>(w * kWindow) / kRate;
            }
        }
        s.median_db = analysis::spread_of(db).median;
    }
    return s;
}

std::string describe(const Summary &s) {
    char text[300];
    std::snprintf(text, sizeof text,
                  "%+.1f ms over the run (%+.1f -> %+.1f, max %.1f); after the lock band %.2f ms, "
                  "change %+.2f ms; %llu re-anchors, %llu silent / %llu doubled",
                  s.end_ms - s.start_ms, s.start_ms, s.end_ms, s.excursion_ms, s.band_ms,
                  s.change_ms, static_cast<unsigned long long>(s.discontinuities),
                  static_cast<unsigned long long>(s.gaps),
                  static_cast<unsigned long long>(s.doubled));
    return text;
}

std::string describe_tone(const Summary &s) {
    char text[200];
    std::snprintf(text, sizeof text,
                  "worst %.1f dB (at %.1f s), %zu of %zu windows above -80 dB, median %.1f dB, "
                  "tone %.3f Hz",
                  s.worst_db, s.worst_at_s, s.loud_windows, s.windows, s.median_db, s.hz);
    return text;
}

} // namespace

int run_drift(ObsHost &host, double ppm, double seconds, const std::string &csv,
              const std::string &which) {
    const auto blocks = static_cast<size_t>(seconds * 100);
    // Alone in its host, a source is judged without the other one's effect on libobs: when a
    // source falls behind, libobs raises its audio buffering for all of them, and every other
    // source loses the stretch it re-mixes.
    const bool present[2] = {which != "on", which != "off"};
    Side sides[2];
    for (int on = 0; on < 2; ++on) {
        if (!present[on]) {
            continue;
        }
        Side &side = sides[on];
        side.feeder = std::make_unique<Feeder>(10);
        if (!side.feeder->ok()) {
            std::fprintf(stderr, "drift: cannot create channel\n");
            return 1;
        }
        side.true_ms.reserve(blocks);
        side.stamps.reserve(blocks + 16);
        side.frames.reserve(blocks + 16);
        side.mix = std::make_unique<TrackCapture>(on, static_cast<size_t>((seconds + 5) * kRate));
        side.source = std::make_unique<BenchSource>(side.feeder->name(), on, on == 1);
        obs_source_set_audio_mixers(side.source->get(), 1u << on);
        Side *self = &side;
        side.source->observe([self](const Packet &p) {
            if (self->stamps.size() < self->stamps.capacity()) {
                self->stamps.push_back(p.timestamp);
                self->frames.push_back(p.frames);
            }
        });
    }
    // When the compensated source says it locked.
    const std::string lock_line =
        present[1] ? "drift compensation locked [" + sides[1].feeder->name() + "]" : "-";
    std::atomic<uint64_t> lock_ns{0};
    std::atomic<double> first_block_ms{static_cast<double>(now_ns()) / 1e6};
    obs_session::LogTap tap(
        LOG_INFO,
        [&](int, const char *text) {
            const std::string line = text;
            if (line.rfind(lock_line, 0) == 0) {
                lock_ns.store(now_ns());
            }
            // libobs raising its audio buffering: every source loses what it mixes again.
            if (line.find("audio buffering") != std::string::npos) {
                std::fprintf(stderr, "drift: host at %.2f s: %s\n",
                             (static_cast<double>(now_ns()) / 1e6 - first_block_ms.load()) / 1000,
                             text);
            }
        },
        obs_session::LogTap::Chain::forward);
    std::this_thread::sleep_for(std::chrono::milliseconds(200));
    host.reset_problems();

    // Block k's first sample is due at start + k x 10 ms / (1 + ppm): the producer's clock.
    std::mt19937 random(12345);
    std::uniform_real_distribution<double> jitter(-5.0, 5.0);
    std::vector<float> samples(kFrames * 2);
    const auto start = std::chrono::steady_clock::now();
    const double start_ms = static_cast<double>(now_ns()) / 1e6;
    first_block_ms.store(start_ms);
    const double period_ms = 10.0 / (1 + ppm * 1e-6);
    for (size_t k = 0; k < blocks; ++k) {
        const auto due =
            start + std::chrono::nanoseconds(static_cast<int64_t>(k * period_ms * 1e6));
        std::this_thread::sleep_until(due);
        for (uint32_t i = 0; i < kFrames; ++i) {
            const double n = static_cast<double>(k * kFrames + i);
            const auto v =
                static_cast<float>(kAmplitude * std::sin(2 * M_PI * kToneHz * n / kRate));
            samples[2 * i] = v;
            samples[2 * i + 1] = v;
        }
        const double t = start_ms + k * period_ms;
        // The stamp comes from the same clock as `due`: CLOCK_MONOTONIC.
        const auto stamp = static_cast<uint64_t>(std::floor(t + jitter(random)));
        for (Side &side : sides) {
            if (side.feeder && side.feeder->write_samples(samples.data(), stamp)) {
                side.true_ms.push_back(t);
            }
        }
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(500));
    for (Side &side : sides) {
        if (side.mix) {
            side.mix->stop();
        }
    }
    sides[0].source.reset();
    sides[1].source.reset();

    const bool locked = lock_ns.load() != 0;
    // Without a compensated source, the off one is judged from 3 s on.
    const double lock_s = locked ? (static_cast<double>(lock_ns.load()) / 1e6 - start_ms) / 1000
                                 : (present[1] ? seconds : 3.0);
    char what[120];
    std::snprintf(what, sizeof what, "drift %+g ppm (+-5 ms jitter, %g min)", ppm, seconds / 60);
    const std::string name = what;
    const std::string alone = which == "both" ? "" : ", alone in its host";
    if (present[0]) {
        // Without compensation the tone stays at 1 kHz on the host's clock.
        const Summary off = summarise(sides[0], sides[0].true_ms, lock_s, kToneHz);
        info(name + ": delay, re-anchors, mix windows; compensation off" + alone, describe(off));
        info(name + ": THD+N of the mix per 20 ms window after the lock; compensation off" + alone,
             describe_tone(off));
    }
    if (present[1]) {
        // With it, the tone lands at the producer's 1 kHz on the host's clock.
        const Summary on =
            summarise(sides[1], sides[1].true_ms, lock_s, kToneHz * (1 + ppm * 1e-6));
        const bool delay_holds = on.band_ms <= 2.0 && std::fabs(on.change_ms) <= 1.0 &&
                                 on.discontinuities == 0 && on.gaps == 0 && on.doubled == 0;
        figure(name + ": delay, re-anchors, mix windows; compensation on" + alone, describe(on),
               "band <= 2 ms and change <= 1 ms after the lock, 0 re-anchors, 0 silent or "
               "doubled",
               locked && delay_holds);
        char text[120];
        std::snprintf(text, sizeof text, "%.2f s after the first block", lock_s);
        figure(name + ": compensation locked", locked ? text : "never", "<= 3 s",
               locked && lock_s <= 3.0);
        figure(name + ": THD+N of the mix per 20 ms window after the lock; compensation on" + alone,
               describe_tone(on), "no window above -80 dB",
               locked && on.windows > 0 && on.loud_windows == 0);
    }
    if (!csv.empty()) {
        // The delay over time of each source, every tenth packet, for the picture.
        if (FILE *f = std::fopen(csv.c_str(), "w")) {
            std::fprintf(f, "# ppm %g, lock %.3f s\nseconds%s%s\n", ppm, lock_s,
                         present[0] ? ",off_ms" : "", present[1] ? ",on_ms" : "");
            const Side &any = present[0] ? sides[0] : sides[1];
            size_t n = any.true_ms.size();
            for (int on = 0; on < 2; ++on) {
                if (present[on]) {
                    n = std::min({n, sides[on].stamps.size(), sides[on].true_ms.size()});
                }
            }
            for (size_t k = 0; k < n; k += 10) {
                std::fprintf(f, "%.2f", (any.true_ms[k] - start_ms) / 1000);
                for (int on = 0; on < 2; ++on) {
                    if (present[on]) {
                        std::fprintf(f, ",%.3f",
                                     static_cast<double>(sides[on].stamps[k]) / 1e6 -
                                         sides[on].true_ms[k]);
                    }
                }
                std::fprintf(f, "\n");
            }
            std::fclose(f);
        }
    }
    for (const std::string &line : host.problem_lines()) {
        std::fprintf(stderr, "drift: host: %s\n", line.c_str());
    }
    return 0;
}

} // namespace bench
