// SPDX-License-Identifier: GPL-2.0-or-later
// The tick of silence ahead of a run's first packet: its length and its samples.
#include "start_lead.h"

#include <gtest/gtest.h>

#include <vector>

namespace {

struct LeadCase {
    const char *what;
    uint32_t packet_rate, host_rate;
    uint64_t first_ns, now_ns, handed_until_ns;
    uint32_t frames;
};

constexpr uint64_t kS = 1000000000u, kMs = 1000000u;

TEST(StartLead, StartsOneHostTickBeforeTheHandOver) {
    // A tick of 48 kHz: 21.333 ms; of 44.1 kHz: 23.22 ms.
    const LeadCase cases[] = {
        {"handed over as it starts", 48000, 48000, 5 * kS, 5 * kS, 0, 1023},
        {"3 ms after it starts", 48000, 48000, 5 * kS, 5 * kS + 3 * kMs, 0, 879},
        {"at 44.1 kHz into 48 kHz", 44100, 48000, 5 * kS, 5 * kS, 0, 940},
        {"at 8 kHz into 44.1 kHz", 8000, 44100, 5 * kS, 5 * kS, 0, 185},
        {"a tick late: libobs buffers by itself", 48000, 48000, 5 * kS, 5 * kS + 22 * kMs, 0, 0},
        {"stamped 10 ms ahead", 48000, 48000, 5 * kS + 10 * kMs, 5 * kS, 0, 1503},
        {"stamped far ahead: four ticks", 48000, 48000, 9 * kS, 5 * kS, 0, 4095},
        {"5 ms after the last run's audio", 48000, 48000, 5 * kS, 5 * kS, 5 * kS - 5 * kMs, 240},
        {"right after it", 48000, 48000, 5 * kS, 5 * kS, 5 * kS, 0},
        {"stamped back over it", 48000, 48000, 5 * kS, 5 * kS, 6 * kS, 0},
        {"near the clock's zero", 48000, 48000, 10 * kMs, 10 * kMs, 0, 480},
        {"a host without audio", 48000, 0, 5 * kS, 5 * kS, 0, 0},
        {"a packet without a rate", 0, 48000, 5 * kS, 5 * kS, 0, 0},
    };
    for (const LeadCase &c : cases) {
        EXPECT_EQ(start_lead::LeadFrames(c.packet_rate, c.host_rate, c.first_ns, c.now_ns,
                                         c.handed_until_ns, start_lead::LastMix{}),
                  c.frames)
            << c.what;
    }
}

// With the host's last mix in view, a host without buffering gets silence from half a tick
// before the window it mixes next, wherever its ticks fall against the hand-over and however late
// its thread mixes them; a buffered host, or a mix not seen lately, the tick before now.
TEST(StartLead, StartsHalfATickBeforeTheWindowAnUnbufferedHostMixesNext) {
    constexpr uint64_t kNow = 5 * kS;
    constexpr uint64_t kTick = 21333333; // 1024 frames at 48 kHz
    struct MixCase {
        const char *what;
        uint64_t window_ns, mixed_at_ns; // the last mix seen
        uint32_t frames;                 // of 48 kHz, the first packet stamped and handed over now
    };
    const MixCase cases[] = {
        // The window [now - 2 ms - tick, now - 2 ms) mixed 1 ms after it ended: the next starts
        // 2 ms ago, the silence 12.67 ms ago (frames round down).
        {"the last tick mixed on time", kNow - 2 * kMs - kTick, kNow - kMs, 607},
        // The tick that ended 2 ms ago is not mixed yet: its window is next, from 23.33 ms ago.
        {"the last tick not mixed yet", kNow - 2 * kMs - 2 * kTick, kNow - kTick - kMs, 1631},
        {"a tick ended just now, mixed 5 ms late", kNow - 2 * kTick, kNow - kTick + 5 * kMs, 1535},
        // A host buffered by a tick mixes a window a tick further back: the tick before now.
        {"a host buffered by a tick", kNow - 2 * kMs - 2 * kTick, kNow - kMs, 1023},
        {"a mix seen 200 ms ago", kNow - 200 * kMs - kTick - kMs, kNow - 200 * kMs, 1023},
        {"a mix that came before its window ended", kNow - 2 * kMs, kNow - kMs, 1023},
        {"a mix seen after now", kNow - kTick, kNow + kMs, 1023},
        {"no mix seen", 0, 0, 1023},
    };
    for (const MixCase &c : cases) {
        EXPECT_EQ(start_lead::LeadFrames(48000, 48000, kNow, kNow, 0,
                                         start_lead::LastMix{c.window_ns, c.mixed_at_ns}),
                  c.frames)
            << c.what;
    }
    // Never back over audio already handed over, with the mix in view too.
    EXPECT_EQ(start_lead::LeadFrames(48000, 48000, kNow, kNow, kNow - 5 * kMs,
                                     start_lead::LastMix{kNow - 2 * kMs - kTick, kNow - kMs}),
              240u);
}

TEST(StartLead, SilenceInThePacketsFormatEndingWhereItStarts) {
    struct FormatCase {
        audio_format format;
        speaker_layout speakers;
        size_t planes, frame_bytes;
        uint8_t silence;
    };
    const FormatCase cases[] = {
        {AUDIO_FORMAT_16BIT, SPEAKERS_STEREO, 1, 4, 0x00},
        {AUDIO_FORMAT_U8BIT, SPEAKERS_STEREO, 1, 2, 0x80},
        {AUDIO_FORMAT_U8BIT_PLANAR, SPEAKERS_STEREO, 2, 1, 0x80},
        {AUDIO_FORMAT_FLOAT_PLANAR, SPEAKERS_5POINT1, 6, 4, 0x00},
    };
    const uint8_t own[8] = {1, 2, 3, 4, 5, 6, 7, 8};
    for (const FormatCase &c : cases) {
        obs_source_audio packet = {};
        for (size_t p = 0; p < c.planes; ++p) {
            packet.data[p] = own;
        }
        packet.format = c.format;
        packet.speakers = c.speakers;
        packet.samples_per_sec = 48000;
        packet.frames = 2;
        packet.timestamp = 1000000000u;
        std::vector<uint8_t> storage;
        const obs_source_audio lead = start_lead::SilenceAhead(packet, 48, storage);
        EXPECT_EQ(lead.frames, 48u);
        EXPECT_EQ(lead.timestamp, 1000000000u - 1000000u); // 48 frames at 48 kHz: 1 ms
        EXPECT_EQ(start_lead::EndNs(lead), packet.timestamp);
        EXPECT_EQ(lead.format, c.format);
        EXPECT_EQ(lead.speakers, c.speakers);
        for (size_t p = 0; p < MAX_AV_PLANES; ++p) {
            if (p >= c.planes) {
                EXPECT_EQ(lead.data[p], nullptr) << "format " << c.format << " plane " << p;
                continue;
            }
            const std::vector<uint8_t> plane(lead.data[p], lead.data[p] + 48 * c.frame_bytes);
            EXPECT_EQ(plane, std::vector<uint8_t>(48 * c.frame_bytes, c.silence))
                << "format " << c.format << " plane " << p;
        }
        EXPECT_EQ(packet.data[0], own) << "the packet itself is left as it is";
    }
}

} // namespace
