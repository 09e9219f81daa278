// SPDX-License-Identifier: GPL-2.0-or-later
#include "host_mix_clock.h"

#include <media-io/audio-io.h>
#include <obs.h>
#include <util/platform.h>

#include <mutex>

namespace host_mix_clock {

namespace {

// The mix listened to: the main one, which every host has.
constexpr size_t kMix = 0;

// Two locks, so that no lock is taken in both orders: libobs calls OnMix under the lock of its
// outputs, which audio_output_connect and _disconnect take too. `holders_mutex` is taken before
// that lock (by the holders), `last_mutex` after it (by OnMix) and alone (by Latest).
struct Clock {
    std::mutex holders_mutex;
    int holders = 0;
    audio_t *audio = nullptr; // the host's audio output the listener is on
    std::mutex last_mutex;
    start_lead::LastMix last;
};

Clock &TheClock() {
    static Clock clock;
    return clock;
}

// On libobs's audio thread after each mix it hands out: the window's start and the time now.
void OnMix(void *param, size_t, struct audio_data *data) {
    Clock &clock = *static_cast<Clock *>(param);
    const uint64_t now_ns = os_gettime_ns();
    std::lock_guard<std::mutex> lock(clock.last_mutex);
    clock.last.window_ns = data->timestamp;
    clock.last.mixed_at_ns = now_ns;
}

} // namespace

Holder::Holder() {
    Clock &clock = TheClock();
    std::lock_guard<std::mutex> lock(clock.holders_mutex);
    if (clock.holders++ != 0) {
        return;
    }
    {
        std::lock_guard<std::mutex> last(clock.last_mutex);
        clock.last = {};
    }
    audio_t *audio = obs_get_audio();
    clock.audio = audio != nullptr && audio_output_connect(audio, kMix, nullptr, OnMix, &clock)
                      ? audio
                      : nullptr;
}

Holder::~Holder() {
    Clock &clock = TheClock();
    std::lock_guard<std::mutex> lock(clock.holders_mutex);
    if (--clock.holders != 0) {
        return;
    }
    // A host that has stopped its audio already took the listener with it.
    if (clock.audio != nullptr && obs_get_audio() == clock.audio) {
        audio_output_disconnect(clock.audio, kMix, OnMix, &clock);
    }
    clock.audio = nullptr;
}

start_lead::LastMix Latest() {
    Clock &clock = TheClock();
    std::lock_guard<std::mutex> lock(clock.last_mutex);
    return clock.last;
}

} // namespace host_mix_clock
