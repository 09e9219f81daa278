// SPDX-License-Identifier: GPL-2.0-or-later
// The landing bench's reference: a libobs module of its own with one audio source,
// "landing_reference", that OBS Studio loads beside ours. Its audio is a stream of 10 ms packets
// stamped with the exact time of their first sample on libobs's clock (os_gettime_ns), with a
// one-sample click in the right channel at every 500 ms of that clock (0, 500, 1000 ... ms).
//
// A packet handed over ahead of its stamp is mixed exactly where its stamp says (libobs places a
// source's samples by their time stamps and takes direct ones, within 2 s of its clock, as they
// are), and one that is early never makes libobs add buffering. So in a recording the clicks mark
// where each 500 ms of the clock lies, whatever buffering the other sources made libobs add.
//
// "hand_over_ms" is how far from its stamp a packet is handed over: negative is ahead (the
// reference, -40 by default), positive late. A late one with "clicks" off is the bench's
// "already buffered" source: libobs adds buffering for its lateness before ours starts.
#include <obs-module.h>
#include <util/platform.h>

#include <atomic>
#include <cstdint>
#include <thread>
#include <vector>

OBS_DECLARE_MODULE()

namespace {

constexpr uint32_t kRate = 48000;
constexpr uint32_t kPacketFrames = 480;  // 10 ms
constexpr uint64_t kPacketNs = 10000000; // 10 ms
constexpr uint64_t kClickEveryMs = 500;  // the clicks' grid on libobs's clock
constexpr float kClick = 0.5f;

struct Reference {
    obs_source_t *source = nullptr;
    int64_t hand_over_ns = -40000000;
    bool clicks = true;
    std::atomic<bool> stop{false};
    std::thread thread;
};

// Whether the sample `index` of a stream whose first sample is at `start_ns` (a whole number of
// milliseconds) lies on the click grid: on a whole millisecond that is a multiple of the grid.
bool IsClick(uint64_t start_ns, uint64_t index) {
    constexpr uint64_t kFramesPerMs = kRate / 1000;
    return index % kFramesPerMs == 0 &&
           (start_ns / 1000000 + index / kFramesPerMs) % kClickEveryMs == 0;
}

void Play(Reference *r) {
    // The stream starts on a whole 10 ms a little ahead, so that every click falls on a sample.
    const uint64_t start_ns = (os_gettime_ns() / kPacketNs + 20) * kPacketNs;
    std::vector<float> left(kPacketFrames, 0.0f);
    std::vector<float> right(kPacketFrames, 0.0f);
    for (uint64_t k = 0; !r->stop.load(); ++k) {
        const uint64_t stamp_ns = start_ns + k * kPacketNs;
        const int64_t due = static_cast<int64_t>(stamp_ns) + r->hand_over_ns;
        if (due > static_cast<int64_t>(os_gettime_ns())) {
            os_sleepto_ns(static_cast<uint64_t>(due));
        }
        for (uint32_t i = 0; i < kPacketFrames; ++i) {
            right[i] = r->clicks && IsClick(start_ns, k * kPacketFrames + i) ? kClick : 0.0f;
        }
        obs_source_audio packet{};
        packet.data[0] = reinterpret_cast<const uint8_t *>(left.data());
        packet.data[1] = reinterpret_cast<const uint8_t *>(right.data());
        packet.frames = kPacketFrames;
        packet.speakers = SPEAKERS_STEREO;
        packet.format = AUDIO_FORMAT_FLOAT_PLANAR;
        packet.samples_per_sec = kRate;
        packet.timestamp = stamp_ns;
        obs_source_output_audio(r->source, &packet);
    }
}

const char *GetName(void *) {
    return "Landing reference";
}

void *Create(obs_data_t *settings, obs_source_t *source) {
    auto *r = new Reference;
    r->source = source;
    r->hand_over_ns = obs_data_get_int(settings, "hand_over_ms") * 1000000;
    r->clicks = obs_data_get_bool(settings, "clicks");
    r->thread = std::thread(Play, r);
    return r;
}

void Destroy(void *data) {
    auto *r = static_cast<Reference *>(data);
    r->stop = true;
    r->thread.join();
    delete r;
}

void GetDefaults(obs_data_t *settings) {
    obs_data_set_default_int(settings, "hand_over_ms", -40);
    obs_data_set_default_bool(settings, "clicks", true);
}

} // namespace

bool obs_module_load(void) {
    obs_source_info info{};
    info.id = "landing_reference";
    info.type = OBS_SOURCE_TYPE_INPUT;
    info.output_flags = OBS_SOURCE_AUDIO;
    info.get_name = GetName;
    info.create = Create;
    info.destroy = Destroy;
    info.get_defaults = GetDefaults;
    obs_register_source(&info);
    return true;
}
