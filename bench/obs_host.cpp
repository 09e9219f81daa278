// SPDX-License-Identifier: GPL-2.0-or-later
// The benchmarks' libobs host.
#include "obs_host.h"

#include "settings_keys.h"
#include "unique_name.h"

#include <obs.hpp>

#include <chrono>
#include <cstdio>

namespace bench {

uint64_t now_ns() {
    return static_cast<uint64_t>(std::chrono::duration_cast<std::chrono::nanoseconds>(
                                     std::chrono::steady_clock::now().time_since_epoch())
                                     .count());
}

ObsHost::ObsHost(const std::string &module_path, const std::string &data_path) {
    std::string error;
    // The module is loaded only into a session that started; either failure leaves its text in
    // `error` and ok_ false.
    if (!session_.start(48000, obs_session::Pipeline::audio_only, &error) ||
        session_.load_module(module_path, data_path, "audio_render", &error) == nullptr) {
        std::fprintf(stderr, "%s\n", error.c_str());
        return;
    }
    ok_ = true;
    // The log tap is built before the session, so it has already counted what starting and loading
    // logged; this lets the count begin with the benchmark.
    reset_problems();
}

void ObsHost::on_problem(const char *text) {
    // libobs can log from several threads, so the count and the lines change together under the
    // lock.
    std::lock_guard<std::mutex> lock(mutex_);
    ++count_;
    // Only the text is capped: 25 problems give a count of 25 and 20 kept lines.
    if (lines_.size() < 20) {
        lines_.emplace_back(text);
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

namespace {

OBSDataAutoRelease source_settings(const std::string &channel, bool drift_compensation) {
    OBSDataAutoRelease settings = obs_data_create();
    if (!channel.empty()) {
        obs_data_set_string(settings, settings_keys::kSharedMemoryName, channel.c_str());
    }
    // A key left unset falls back to the source's default, which an explicit false would override.
    if (drift_compensation) {
        obs_data_set_bool(settings, settings_keys::kDriftCompensation, true);
    }
    return settings;
}

} // namespace

BenchSource::BenchSource(const std::string &channel, int output_channel, bool drift_compensation)
    : handle_("audio_render", unique_name("bench_source").c_str(),
              source_settings(channel, drift_compensation)) {
    // The sign is tested before the cast, since -1 would become channel 4294967295.
    if (get() != nullptr && output_channel >= 0) {
        handle_.set_output(static_cast<uint32_t>(output_channel));
    }
}

void BenchSource::observe(Observer observer) {
    // Stored before the capture exists, because the callback may run as soon as it is registered.
    // A later call replaces only the observer and keeps the capture.
    observer_ = std::move(observer);
    if (get() != nullptr && capture_ == nullptr) {
        capture_ =
            std::make_unique<obs_session::AudioCapture>(get(), [this](const audio_data &audio) {
                // The clock is read first, so that building the packet does not add to the
                // measured latency.
                const uint64_t seen = now_ns();
                Packet packet{seen, audio.timestamp, 0.0f, audio.frames};
                // Without frames or a first plane the sample stays 0.0, which is no block's
                // marker: marker_block() turns it into 0 - 1, the largest uint64_t, and a check
                // against the number of blocks rejects it.
                if (audio.frames > 0 && audio.data[0] != nullptr) {
                    packet.first_sample = reinterpret_cast<const float *>(audio.data[0])[0];
                }
                observer_(packet);
            });
    }
}

} // namespace bench
