// SPDX-License-Identifier: GPL-2.0-or-later
#include "start_lead.h"

#include <media-io/audio-io.h>

#include <cstring>

namespace start_lead {

namespace {

constexpr uint64_t kNsPerS = 1000000000u;

// A mix seen this long ago says nothing of the next: the host's audio may have stopped.
constexpr uint64_t kFreshMixTicks = 8;

bool IsUnsigned8(audio_format format) {
    return format == AUDIO_FORMAT_U8BIT || format == AUDIO_FORMAT_U8BIT_PLANAR;
}

// The start of the window libobs mixes next when its last mix (seen lately) had no buffering;
// else 0. libobs mixes each tick after it has ended, late by its thread's delay (well under a
// tick), and a buffered host mixes a window as many ticks further back as it buffers.
uint64_t NextUnbufferedWindow(const LastMix &mix, uint64_t tick_ns, uint64_t now_ns) {
    const uint64_t window_end_ns = mix.window_ns + tick_ns;
    if (mix.window_ns == 0 || mix.mixed_at_ns < window_end_ns || now_ns < mix.mixed_at_ns ||
        now_ns - mix.mixed_at_ns > kFreshMixTicks * tick_ns) {
        return 0;
    }
    return mix.mixed_at_ns - window_end_ns < tick_ns ? window_end_ns : 0;
}

} // namespace

uint32_t LeadFrames(uint32_t packet_rate, uint32_t host_rate, uint64_t first_ns, uint64_t now_ns,
                    uint64_t handed_until_ns, const LastMix &mix) {
    if (packet_rate == 0 || host_rate == 0) {
        return 0;
    }
    const uint64_t tick_ns = uint64_t{kTickFrames} * kNsPerS / host_rate;
    // Where the silence starts: a tick before now, or half a tick before the window libobs
    // mixes next when it has no buffering yet; not before the audio handed over.
    uint64_t from_ns = now_ns > tick_ns ? now_ns - tick_ns : 0;
    if (const uint64_t next_ns = NextUnbufferedWindow(mix, tick_ns, now_ns)) {
        from_ns = next_ns > tick_ns / 2 ? next_ns - tick_ns / 2 : 0;
    }
    if (from_ns < handed_until_ns) {
        from_ns = handed_until_ns;
    }
    if (first_ns <= from_ns) {
        return 0;
    }
    const uint64_t most_ns = kMaxLeadTicks * tick_ns;
    const uint64_t lead_ns = first_ns - from_ns < most_ns ? first_ns - from_ns : most_ns;
    return static_cast<uint32_t>(lead_ns * packet_rate / kNsPerS);
}

obs_source_audio SilenceAhead(const obs_source_audio &packet, uint32_t lead_frames,
                              std::vector<uint8_t> &storage) {
    const size_t planes = get_audio_planes(packet.format, packet.speakers);
    const size_t frame_bytes = get_audio_bytes_per_channel(packet.format) *
                               (planes == 1 ? get_audio_channels(packet.speakers) : 1);
    const size_t plane_bytes = size_t{lead_frames} * frame_bytes;
    // Every plane reads the same silence.
    storage.assign(plane_bytes, IsUnsigned8(packet.format) ? 0x80 : 0);
    obs_source_audio out = packet;
    for (size_t p = 0; p < MAX_AV_PLANES; ++p) {
        out.data[p] = p < planes ? storage.data() : nullptr;
    }
    out.frames = lead_frames;
    out.timestamp = packet.timestamp - uint64_t{lead_frames} * kNsPerS / packet.samples_per_sec;
    return out;
}

uint64_t EndNs(const obs_source_audio &packet) {
    if (packet.samples_per_sec == 0) {
        return packet.timestamp;
    }
    return packet.timestamp + uint64_t{packet.frames} * kNsPerS / packet.samples_per_sec;
}

} // namespace start_lead
