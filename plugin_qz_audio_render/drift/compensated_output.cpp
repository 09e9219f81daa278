// SPDX-License-Identifier: GPL-2.0-or-later
// Conversion to float planar, resampling and the packet of a compensated block.
#include "compensated_output.h"

#include <algorithm>
#include <cstring>

namespace compensated_output {

namespace {

// Blocks up to this long fit the buffers made when compensation engages; a longer one makes
// them grow once.
constexpr uint32_t kRoomPerSecond = 10; // a tenth of a second
// The resampler's step glides to a new value with this time constant (per low-pass): short
// enough that the delay hardly moves while it glides, long enough that the tone's frequency
// changes smoothly.
constexpr double kGlideS = 0.1;
// The compensated packets are stamped this much later than the plain ones. Until the corrector
// locks (2 to 2.5 s), the packets keep the nominal pace: those of a slow producer fall behind its
// audio by up to 10 ms (at -5000 ppm), and the compensation then holds that lag. libobs set its
// buffering by the first packets, so a lag that ends up within a millisecond of their arrival
// leaves a window of the mix without them now and then, for as long as the stream lasts. Stamped
// 12 ms later from the first packet on, the packets keep at least 2 ms in hand at any rate the
// compensation follows, whatever the jitter of the stamp that anchored them; the mix plays them
// 12 ms later.
constexpr uint64_t kMarginNs = 12000000;

template <typename T> T Load(const uint8_t *at) {
    T value;
    std::memcpy(&value, at, sizeof value);
    return value;
}

template <typename T, typename F>
void Convert(const uint8_t *first, size_t stride, uint32_t frames, float *out, F to_float) {
    for (uint32_t i = 0; i < frames; ++i) {
        out[i] = to_float(Load<T>(first + i * stride));
    }
}

bool Prepare(Compensation &c, uint32_t channels, uint32_t frames, uint32_t rate,
             block_output::LogFn log) {
    if (c.channels == channels && c.rate == rate && c.resampler.max_frames() >= frames &&
        c.resampler.channels() == channels) {
        return true;
    }
    const uint32_t room = std::max(frames, rate / kRoomPerSecond);
    if (!c.resampler.Prepare(channels, room, kGlideS * rate)) {
        c.channels = 0;
        c.rate = 0;
        if (!c.out_of_memory_reported) {
            c.out_of_memory_reported = true;
            log(LOG_WARNING,
                "drift compensation paused, resampler buffer allocation failed [%s][frames:%u]"
                "[channels:%u]",
                c.corrector.label, room, channels);
        }
        return false;
    }
    c.channels = channels;
    c.rate = rate;
    return true;
}

} // namespace

bool Engage(Compensation &compensation, bool on, bool enabled) {
    if (!enabled) {
        if (on || compensation.channels != 0) {
            compensation.resampler.Release();
            compensation.channels = 0;
            compensation.rate = 0;
        }
        return false;
    }
    if (!on) {
        drift_compensation::Reset(compensation.corrector);
        compensation.resampler.Release();
        compensation.channels = 0;
        compensation.rate = 0;
        compensation.carry = 0;
    }
    return true;
}

void ConvertChannel(const obs_source_audio &packet, uint32_t block_channels, uint32_t channel,
                    uint32_t frames, float *out) {
    const bool planar = block_output::IsPlanar(packet.format);
    const uint32_t bytes = block_output::SampleBits(packet.format) / 8;
    const uint8_t *first = planar ? packet.data[channel] : packet.data[0] + size_t{channel} * bytes;
    const size_t stride = planar ? bytes : size_t{bytes} * block_channels;
    switch (packet.format) {
    case AUDIO_FORMAT_U8BIT:
    case AUDIO_FORMAT_U8BIT_PLANAR:
        Convert<uint8_t>(first, stride, frames, out,
                         [](uint8_t v) { return (static_cast<float>(v) - 128.0f) / 128.0f; });
        break;
    case AUDIO_FORMAT_16BIT:
    case AUDIO_FORMAT_16BIT_PLANAR:
        Convert<int16_t>(first, stride, frames, out,
                         [](int16_t v) { return static_cast<float>(v) / 32768.0f; });
        break;
    case AUDIO_FORMAT_32BIT:
    case AUDIO_FORMAT_32BIT_PLANAR:
        Convert<int32_t>(first, stride, frames, out,
                         [](int32_t v) { return static_cast<float>(v) / 2147483648.0f; });
        break;
    default:
        Convert<float>(first, stride, frames, out, [](float v) { return v; });
        break;
    }
}

bool OutputBlock(Compensation &c, block_output::Run &run, obs_source_t *source,
                 const uint8_t *block, const block_output::BlockValues &values,
                 const block_output::Sink &sink) {
    if (!block_output::AdmitBlock(run, values, sink.log)) {
        return false;
    }
    obs_source_audio packet = block_output::AssemblePacket(block, values);
    const uint32_t channels = std::min<uint32_t>(values.channels, MAX_AV_PLANES);
    if (source == nullptr || !Prepare(c, channels, packet.frames, values.sample_rate, sink.log)) {
        block_output::OutputPacket(run.regulator, source, packet, values.timestamp_ms, sink);
        return true;
    }
    const double step = drift_compensation::StepFor(c.corrector, values.timestamp_ms, packet.frames,
                                                    values.sample_rate, c.resampler.Held(),
                                                    c.resampler.Owed(), sink.log);
    for (uint32_t ch = 0; ch < channels; ++ch) {
        ConvertChannel(packet, values.channels, ch, packet.frames, c.resampler.Input(ch));
    }
    const uint32_t frames = c.resampler.Process(packet.frames, step);
    drift_compensation::Delivered(c.corrector, frames);
    if (frames == 0) {
        return true; // all of it still inside the resampler
    }
    obs_source_audio out = {};
    out.format = AUDIO_FORMAT_FLOAT_PLANAR;
    out.speakers = packet.speakers;
    out.samples_per_sec = values.sample_rate;
    out.frames = frames;
    for (uint32_t ch = 0; ch < channels; ++ch) {
        out.data[ch] = reinterpret_cast<const uint8_t *>(c.resampler.Output(ch));
    }
    out.timestamp =
        block_output::RegulateTimestamp(run.regulator, values.timestamp_ms, sink.log, sink.now_ns) +
        kMarginNs;
    sink.output(source, &out);
    // The packets' lengths vary by a frame or two, so their durations are seldom whole 100 ns:
    // the remainders are carried, or the stamps would fall behind the audio.
    block_output::AdvanceAfterOutput(run.regulator, frames, values.sample_rate, &c.carry);
    return true;
}

} // namespace compensated_output
