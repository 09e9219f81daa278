// SPDX-License-Identifier: GPL-2.0-or-later
// Start lead: a run's first packet goes to the host after a packet of silence, about a host tick
// long, that ends where it starts.
//
// libobs sets its audio buffering from how late the sources' first packets are, and only ever
// grows it. Our blocks reach it a fraction of a millisecond after their first sample, so without
// the lead it starts with no buffering, and the first block that is later handed over after its
// tick's mix leaves a tick-long gap before libobs adds a tick. Silence ahead of the first packet
// that starts before the window libobs mixes next makes libobs add that tick at the start:
// from then on
// every block handed over up to a tick late (21.3 ms at 48 kHz: the poll, the wake, a timer under
// load, one late wake) is mixed in time. A host already buffered that far adds nothing and plays
// the silence.
#pragma once

#include <obs.h>

#include <cstdint>
#include <vector>

namespace start_lead {

// Samples per channel of one host mix tick.
constexpr uint32_t kTickFrames = 1024;
// The longest lead, in host ticks: a producer that stamps further ahead of the host's clock has
// that much margin of its own.
constexpr uint32_t kMaxLeadTicks = 4;

// What the reader keeps from one run to the next.
struct State {
    bool due = false;             // the next packet handed over starts a run
    uint64_t handed_until_ns = 0; // host time stamp where the audio handed over so far ends
    std::vector<uint8_t> storage; // the lead packet's samples
};

// The last mix of the host that a source saw (host_mix_clock.h): the start of the window mixed
// and when the mix came out, on the host's clock. All zero: none seen.
struct LastMix {
    uint64_t window_ns = 0;
    uint64_t mixed_at_ns = 0;
};

// Frames of silence to put ahead of a run's first packet stamped `first_ns` at `packet_rate`,
// handed over at `now_ns` (the host's clock), so that the next mix finds the source less than
// one host tick (at `host_rate`) behind and libobs adds exactly one tick:
// - with no buffering in the host's last mix (`mix`, seen lately), the silence starts half a
//   tick before the next window libobs will mix, however late its thread is mixing;
// - else (a host already buffered, or no mix seen) one tick before now: a buffered host adds
//   nothing, and its first partial tick is silence.
// None where the packet is already that late (libobs buffers for it by itself), at most
// kMaxLeadTicks for stamps far ahead, and never back over audio already handed over (ending at
// `handed_until_ns`).
uint32_t LeadFrames(uint32_t packet_rate, uint32_t host_rate, uint64_t first_ns, uint64_t now_ns,
                    uint64_t handed_until_ns, const LastMix &mix);

// A packet of `lead_frames` of silence in `packet`'s format that ends where `packet` starts; its
// samples live in `storage`. Needs a packet whose format and layout libobs knows.
obs_source_audio SilenceAhead(const obs_source_audio &packet, uint32_t lead_frames,
                              std::vector<uint8_t> &storage);

// The host time stamp where `packet` ends.
uint64_t EndNs(const obs_source_audio &packet);

} // namespace start_lead
