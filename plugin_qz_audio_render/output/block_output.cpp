// SPDX-License-Identifier: GPL-2.0-or-later
// Packet assembly and time stamp regulation for one block.
#include "block_output.h"

#include <initializer_list>

namespace block_output {

// The libobs-free check of a block names libobs's values by number.
static_assert(kMaxChannels == MAX_AUDIO_CHANNELS, "channel counts");
static_assert(FormatBits(AUDIO_FORMAT_U8BIT) == 8 && FormatBits(AUDIO_FORMAT_16BIT) == 16 &&
                  FormatBits(AUDIO_FORMAT_32BIT) == 32 && FormatBits(AUDIO_FORMAT_FLOAT) == 32 &&
                  FormatBits(AUDIO_FORMAT_U8BIT_PLANAR) == 8 &&
                  FormatBits(AUDIO_FORMAT_16BIT_PLANAR) == 16 &&
                  FormatBits(AUDIO_FORMAT_32BIT_PLANAR) == 32 &&
                  FormatBits(AUDIO_FORMAT_FLOAT_PLANAR) == 32 &&
                  FormatBits(AUDIO_FORMAT_UNKNOWN) == 0,
              "sample formats");

namespace {

constexpr uint64_t kNsPerMs = 1000000;
constexpr uint64_t kWindowNs = 300 * kNsPerMs;
// Audio that may be handed over in a row with stamps too small before the regulator gives up
// its anchor and follows the producer's clock (units of 100 ns).
constexpr uint64_t kLateLimit100ns = 300 * 10000;

uint64_t Distance(uint64_t a, uint64_t b) {
    return a > b ? a - b : b - a;
}

// Within 300 ms of `cur_calc_pts` either way, the bounds included.
bool InWindow(uint64_t time_stamp_ns, uint64_t cur_calc_pts) {
    return time_stamp_ns <= cur_calc_pts + kWindowNs && cur_calc_pts <= time_stamp_ns + kWindowNs;
}

// Frames of a block whose channel count and bits_per_sample are not 0 (ValidateBlock).
uint32_t FramesOf(const BlockValues &values) {
    return (values.data_size / values.channels) / (values.bits_per_sample / 8);
}

// The layout of a channel count; SPEAKERS_UNKNOWN for the counts ValidateBlock refuses.
speaker_layout Speakers(uint32_t channels) {
    switch (channels) {
    case 1:
        return SPEAKERS_MONO;
    case 2:
        return SPEAKERS_STEREO;
    case 3:
        return SPEAKERS_2POINT1;
    case 4:
        return SPEAKERS_4POINT0;
    case 5:
        return SPEAKERS_4POINT1;
    case 6:
        return SPEAKERS_5POINT1;
    case 8:
        return SPEAKERS_7POINT1;
    default:
        return SPEAKERS_UNKNOWN;
    }
}

// Logs `line` (a format ending in %s, for the suffix) unless it is left out under the repeat
// limit; the arguments come before the suffix.
template <typename... Args>
void LogRepeating(repeat_limit::Line &line, ClockFn now_ns, LogFn log, int level,
                  const char *format, Args... args) {
    uint64_t left_out = 0;
    if (repeat_limit::Due(line, now_ns(), &left_out)) {
        log(level, format, args..., repeat_limit::SuffixFor(left_out).text);
    }
}

} // namespace

bool IsPlanar(uint32_t format) {
    return format >= AUDIO_FORMAT_U8BIT_PLANAR;
}

uint32_t SampleBits(uint32_t format) {
    switch (format) {
    case AUDIO_FORMAT_U8BIT:
    case AUDIO_FORMAT_U8BIT_PLANAR:
        return 8;
    case AUDIO_FORMAT_16BIT:
    case AUDIO_FORMAT_16BIT_PLANAR:
        return 16;
    default:
        return 32;
    }
}

obs_source_audio AssemblePacket(const uint8_t *block, const BlockValues &values) {
    obs_source_audio packet = {};
    packet.samples_per_sec = values.sample_rate;
    packet.frames = FramesOf(values);
    const uint32_t format = values.audio_format >= 1 && values.audio_format <= 8
                                ? values.audio_format
                                : uint32_t{AUDIO_FORMAT_UNKNOWN};
    packet.format = static_cast<audio_format>(format);
    if (IsPlanar(format)) {
        for (uint32_t i = 0; i < values.channels && i < MAX_AV_PLANES; ++i) {
            packet.data[i] = block + (uint64_t{values.data_size} * i) / values.channels;
        }
    } else {
        packet.data[0] = block;
    }
    packet.speakers = Speakers(values.channels);
    return packet;
}

unsigned ValidateBlock(const BlockValues &values) {
    const unsigned troubles = BlockTroubles(values);
    for (const unsigned trouble : {kNoChannels, kNoLayout, kNoSampleRate, kRateOutOfRange,
                                   kBitsTooSmall, kUnknownFormat, kBitsMismatch, kTooLarge}) {
        if ((troubles & trouble) != 0) {
            return trouble;
        }
    }
    return 0;
}

bool MarkReported(Run &run, unsigned trouble) {
    if ((run.reported & trouble) != 0) {
        return false;
    }
    run.reported |= trouble;
    return true;
}

void ReportTrouble(Run &run, unsigned trouble, const BlockValues &values, LogFn log) {
    if (!MarkReported(run, trouble)) {
        return;
    }
    switch (trouble) {
    case kNoChannels:
        log(LOG_WARNING, "audio block dropped, no channels [channels:%u]", values.channels);
        break;
    case kNoSampleRate:
        log(LOG_WARNING, "audio block dropped, no sample rate [sample_rate:%u]",
            values.sample_rate);
        break;
    case kBitsTooSmall:
        log(LOG_WARNING, "audio block dropped, bits per sample too small [bits_per_sample:%u]",
            values.bits_per_sample);
        break;
    case kUnknownFormat:
        log(LOG_WARNING, "audio block dropped, unknown audio format [audio_format:%u]",
            values.audio_format);
        break;
    case kBitsMismatch:
        log(LOG_WARNING,
            "audio block dropped, bits per sample do not match the format "
            "[bits_per_sample:%u][audio_format:%u]",
            values.bits_per_sample, values.audio_format);
        break;
    case kNoLayout:
        log(LOG_WARNING,
            "audio block dropped, no speaker layout for the channel count [channels:%u]",
            values.channels);
        break;
    case kRateOutOfRange:
        log(LOG_WARNING, "audio block dropped, sample rate out of range [sample_rate:%u]",
            values.sample_rate);
        break;
    case kTooLarge:
        log(LOG_WARNING,
            "audio block dropped, larger than one second or 16 MiB "
            "[data_size:%u][sample_rate:%u][channels:%u][bits_per_sample:%u]",
            values.data_size, values.sample_rate, values.channels, values.bits_per_sample);
        break;
    default:
        break;
    }
}

uint64_t BlockDurationNs(const BlockValues &values) {
    const uint64_t frames = FramesOf(values);
    return frames * 1000000000u / values.sample_rate;
}

uint64_t RegulateTimestamp(RegulatorState &state, uint64_t timestamp_ms, LogFn log,
                           ClockFn now_ns) {
    const uint64_t producer_ns = timestamp_ms * kNsPerMs;
    if (!state.anchored) {
        const uint64_t first_ns = producer_ns + state.clock_shift_ns;
        log(LOG_INFO, "first receive audio data, set start_audio_pts [time_stamp_ns:%llu]",
            static_cast<unsigned long long>(first_ns));
        state.start_audio_pts = first_ns;
        state.anchored = true;
    }
    const uint64_t cur_calc_pts = state.start_audio_pts + state.elapsed_100ns * 100;
    if (state.clock_shift_ns != 0 && InWindow(producer_ns, cur_calc_pts) &&
        Distance(producer_ns, cur_calc_pts) <
            Distance(producer_ns + state.clock_shift_ns, cur_calc_pts)) {
        // The producer's clock is back where it was before it stepped back: its own stamps fit
        // the computed time better than the shifted ones.
        LogRepeating(state.shift_cleared, now_ns, log, LOG_INFO,
                     "receive time_stamp on time again, clear producer clock shift "
                     "[time_stamp_ns:%llu][cur_calc_pts:%llu]%s",
                     static_cast<unsigned long long>(producer_ns),
                     static_cast<unsigned long long>(cur_calc_pts));
        state.clock_shift_ns = 0;
    }
    // The producer's stamp on the regulator's clock (the shift is 0 unless the producer's clock
    // has stayed behind, see below).
    const uint64_t time_stamp_ns = producer_ns + state.clock_shift_ns;
    uint64_t pts = cur_calc_pts;
    bool late = false;
    if (time_stamp_ns > cur_calc_pts + kWindowNs) {
        LogRepeating(state.too_large, now_ns, log, LOG_WARNING,
                     "receive time_stamp too large!!! [time_stamp_ns:%llu][cur_calc_pts:%llu]%s",
                     static_cast<unsigned long long>(time_stamp_ns),
                     static_cast<unsigned long long>(cur_calc_pts));
        state.start_audio_pts = time_stamp_ns;
        state.elapsed_100ns = 0;
        pts = time_stamp_ns;
    } else if (cur_calc_pts > time_stamp_ns + kWindowNs) {
        if (state.behind_100ns > kLateLimit100ns) {
            // The producer's clock has stepped back for good. Packets on its new clock would be
            // dropped once it lies further back than the host buffers (about 1 s), so the
            // packets stay on the computed time, and the producer's clock is shifted onto it:
            // its later stamps are judged from here (a pause on the new clock re-anchors).
            LogRepeating(state.shifted, now_ns, log, LOG_WARNING,
                         "receive time_stamp too small for over 300 ms, shift producer clock "
                         "[time_stamp_ns:%llu][cur_calc_pts:%llu]%s",
                         static_cast<unsigned long long>(time_stamp_ns),
                         static_cast<unsigned long long>(cur_calc_pts));
            state.clock_shift_ns += cur_calc_pts - time_stamp_ns;
        } else {
            // The packet goes on from the computed time, as if on time. Stamped just after the
            // previous packet instead, 10 ms of audio would land 1 ns after the last 10 ms:
            // libobs would stack them, fall behind its mix and grow its audio buffering for the
            // rest of the session, for every source.
            LogRepeating(
                state.too_small, now_ns, log, LOG_WARNING,
                "receive time_stamp too small!!! [time_stamp_ns:%llu][cur_calc_pts:%llu]%s",
                static_cast<unsigned long long>(time_stamp_ns),
                static_cast<unsigned long long>(cur_calc_pts));
            late = true;
        }
    }
    if (!late) {
        state.behind_100ns = 0;
    }
    state.late = late;
    state.last_output_pts = pts;
    return pts;
}

void AdvanceAfterOutput(RegulatorState &state, uint32_t frames, uint32_t sample_rate,
                        uint64_t *carry) {
    uint64_t duration = uint64_t{frames} * 10000000u / sample_rate;
    if (carry != nullptr) {
        *carry += (uint64_t{frames} * 10000000u) % sample_rate;
        if (*carry >= sample_rate) {
            *carry -= sample_rate;
            ++duration;
        }
    }
    state.elapsed_100ns += duration;
    if (state.late) {
        state.behind_100ns += duration;
    }
}

bool AdmitBlock(Run &run, const BlockValues &values, LogFn log) {
    const unsigned trouble = ValidateBlock(values);
    if (trouble != 0) {
        ReportTrouble(run, trouble, values, log);
        return false;
    }
    return true;
}

void OutputPacket(RegulatorState &regulator, obs_source_t *source, obs_source_audio &packet,
                  uint64_t timestamp_ms, const Sink &sink) {
    packet.timestamp = RegulateTimestamp(regulator, timestamp_ms, sink.log, sink.now_ns);
    if (source != nullptr) {
        sink.output(source, &packet);
        AdvanceAfterOutput(regulator, packet.frames, packet.samples_per_sec);
    }
}

bool OutputBlock(Run &run, obs_source_t *source, const uint8_t *block, const BlockValues &values,
                 const Sink &sink) {
    if (!AdmitBlock(run, values, sink.log)) {
        return false;
    }
    obs_source_audio packet = AssemblePacket(block, values);
    OutputPacket(run.regulator, source, packet, values.timestamp_ms, sink);
    return true;
}

} // namespace block_output
