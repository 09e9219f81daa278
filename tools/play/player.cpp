// SPDX-License-Identifier: GPL-2.0-or-later
#include "player.h"

#include "audio_shm_producer.h"
#include "channel_name.h"
#include "exit_codes.h"
#include "mono_clock.h"
#include "pacer.h"
#include "raw_input.h"
#include "sample_convert.h"
#include "sample_source.h"
#include "status_line.h"
#include "std_streams.h"
#include "stop_signal.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <functional>
#include <optional>
#include <random>
#include <string>
#include <utility>
#include <vector>

namespace play {
namespace {

constexpr const char *tool = "audio-shm-play";

struct Counters {
    bool busy = false; // a write gave up on a lock that another process held
    uint64_t written = 0;
    uint64_t dropped = 0;
    uint64_t frames = 0;        // frames of real audio handed to the channel or dropped
    uint64_t worst_late_ns = 0; // how far a write came after its deadline, at worst
    bool drained = false;       // the reader took every block but the closing silence
    bool failed = false;        // a write failed (reported)
    uint64_t stalls = 0;        // times the input delivered a block after its deadline
    uint64_t stalled_ns = 0;    // how long after their deadlines those blocks came, in all
};

// Stamps in ms on the host's clock: the time of each block's first sample, shifted and jittered
// as asked, never below 0.
class Stamper {
  public:
    Stamper(const Options &o, uint64_t start_ns)
        : base_ns_(o.start_ms ? static_cast<int64_t>(*o.start_ms * 1000000u)
                              : static_cast<int64_t>(start_ns)),
          start_ns_(static_cast<int64_t>(start_ns)), offset_ms_(o.offset_ms),
          jitter_(-static_cast<int64_t>(o.jitter_ms), static_cast<int64_t>(o.jitter_ms)),
          jitter_on_(o.jitter_ms > 0), random_(std::random_device{}()) {}

    uint64_t stamp_ms(uint64_t due_ns) {
        int64_t ms = (base_ns_ + (static_cast<int64_t>(due_ns) - start_ns_)) / 1000000 + offset_ms_;
        if (jitter_on_) {
            ms += jitter_(random_);
        }
        return static_cast<uint64_t>(std::max<int64_t>(ms, 0));
    }

  private:
    int64_t base_ns_;
    int64_t start_ns_;
    int64_t offset_ms_;
    std::uniform_int_distribution<int64_t> jitter_;
    bool jitter_on_;
    std::mt19937_64 random_;
};

std::unique_ptr<SampleSource> open_source(const Options &o, std::string *error) {
    if (o.file.empty()) {
        const double amplitude = std::pow(10.0, o.level_dbfs / 20.0);
        return make_tone(o.rate ? o.rate : 48000, o.channels ? o.channels : 2, o.tone_hz,
                         amplitude);
    }
    return open_file(o.file, o.channels, o.loop, error);
}

// Total frames to play, or 0 for "until the audio ends or a stop signal".
uint64_t frames_to_play(const Options &o, uint32_t rate) {
    double seconds = o.duration_s;
    if (seconds < 0) {
        seconds = o.file.empty() && !o.from_stdin ? 5.0 : 0.0;
    }
    if (seconds == 0) {
        return 0;
    }
    // At least one frame: a tiny duration must not read as "until stopped".
    return std::max<uint64_t>(1, static_cast<uint64_t>(std::llround(seconds * rate)));
}

// How a channel left behind goes away: on POSIX its names stay until removed, on Windows they
// go with the last handle to them.
std::string leftover_hint(const Options &o) {
#ifdef _WIN32
    (void)o;
    return "its names go once no process holds them";
#else
    return "remove /dev/shm/" + o.name + " and /dev/shm/" + o.lock;
#endif
}

// The lock wait gave up: stopped by a signal, or the lock stayed held past the library's bound.
void report_busy(const Options &o) {
    if (tools::stop_signal() != 0) {
        std::fprintf(stderr,
                     "%s: stopped while waiting for the lock '%s' of channel '%s', which another "
                     "process holds\n",
                     tool, o.lock.c_str(), o.name.c_str());
    } else {
        std::fprintf(stderr,
                     "%s: the lock '%s' of channel '%s' stayed held by another process for %u ms: "
                     "busy\n",
                     tool, o.lock.c_str(), o.name.c_str(), AUDIO_SHM_PRODUCER_LOCK_WAIT_MS);
    }
}

void report_create_error(int rc, const Options &o, uint32_t block_bytes) {
    if (rc == AUDIO_SHM_PRODUCER_NAME_IN_USE && o.exclusive) {
        std::fprintf(stderr,
                     "%s: a channel '%s' or lock '%s' exists already (another producer runs, or "
                     "one ended without closing: %s)\n",
                     tool, o.name.c_str(), o.lock.c_str(), leftover_hint(o).c_str());
    } else if (rc == AUDIO_SHM_PRODUCER_NAME_IN_USE) {
        std::fprintf(stderr,
                     "%s: a channel '%s' or lock '%s' exists already and is not free to take "
                     "back: another producer runs it, or the channel names a lock other than "
                     "'%s'\n",
                     tool, o.name.c_str(), o.lock.c_str(), o.lock.c_str());
    } else if (rc == AUDIO_SHM_PRODUCER_TOO_SMALL_TO_REUSE) {
        std::fprintf(stderr,
                     "%s: the channel '%s' exists already and is free to take back, but too small "
                     "for blocks of %u bytes: play shorter blocks or fewer channels, or %s once "
                     "no reader maps it\n",
                     tool, o.name.c_str(), block_bytes, leftover_hint(o).c_str());
    } else if (rc == AUDIO_SHM_PRODUCER_ERR_LOCK) {
        report_busy(o);
    } else {
        std::fprintf(stderr, "%s: cannot create the channel '%s' with lock '%s' (error %d)\n", tool,
                     o.name.c_str(), o.lock.c_str(), rc);
    }
}

// What the status lines say about where the channel came from.
const char *origin_text(int origin) {
    switch (origin) {
    case AUDIO_SHM_PRODUCER_REUSED_CLOSED:
        return "reused a closed channel";
    case AUDIO_SHM_PRODUCER_REUSED_ORPHANED:
        return "reused the channel of a producer that has ended";
    default:
        return "created the channel";
    }
}

// What the status line says of the channel's reader.
const char *reader_text(int reader) {
    switch (reader) {
    case AUDIO_SHM_PRODUCER_READER_CONSUMING:
        return "reader consuming";
    case AUDIO_SHM_PRODUCER_READER_IDLE:
        return "reader idle";
    default:
        return "no reader";
    }
}

// Writes the closing block of silence, which lets the reader take the last real block, and waits
// up to `drain_s` for the reader to take all but that one. True when it did.
bool finish_stream(audio_shm_producer *p, const std::vector<uint8_t> &silence,
                   const audio_shm_block_info &info, double drain_s) {
    const uint64_t give_up = tools::mono_now_ns() + static_cast<uint64_t>(drain_s * 1e9);
    bool silence_written = false;
    while (tools::stop_signal() == 0) {
        if (!silence_written) {
            silence_written =
                audio_shm_producer_write(p, silence.data(), static_cast<uint32_t>(silence.size()),
                                         &info) == AUDIO_SHM_PRODUCER_OK;
        }
        if (silence_written && audio_shm_producer_unread(p) <= 1) {
            return true;
        }
        if (tools::mono_now_ns() >= give_up) {
            return false;
        }
        Pacer::sleep_until(tools::mono_now_ns() + 2000000u);
    }
    return false;
}

// Waits for the go-ahead (true: SIGUSR1, or a line on Windows) or a stop signal (false) with the
// channel created (or taken back) and empty.
bool hold_until_started(const Options &o, int origin) {
    std::fprintf(stderr, "%s: channel '%s' %s, waiting for %s to play\n", tool, o.name.c_str(),
                 origin == AUDIO_SHM_PRODUCER_CREATED ? "created" : "taken back",
                 tools::start_request_hint());
    while (!tools::start_requested()) {
        if (tools::stop_signal() != 0) {
            return false;
        }
        Pacer::sleep_until(tools::mono_now_ns() + 1000000u);
    }
    return true;
}

// Why the source cannot be played as asked, or an empty string.
std::string source_problem(const Options &o, const SampleSource &source) {
    char text[256];
    if (o.rate != 0 && o.rate != source.rate()) {
        std::snprintf(text, sizeof text,
                      "'%s' is %u Hz and resampling is not supported: leave out --rate, or "
                      "convert the file first (sox IN -r %u OUT)",
                      o.file.c_str(), source.rate(), o.rate);
        return text;
    }
    if (source.channels() > 8) {
        std::snprintf(text, sizeof text,
                      "'%s' has %u channels and a host takes at most 8: give --channels",
                      o.file.c_str(), source.channels());
        return text;
    }
    return {};
}

// Creates the channel with room for blocks of `block_bytes`, or takes back a closed or orphaned
// one unless --exclusive; null (reported) on failure, with the exit code in `*exit_code`.
audio_shm_producer *create_channel(const Options &o, uint32_t block_bytes, int *origin,
                                   int *exit_code) {
    const auto name = tools::to_channel_name(o.name);
    const auto lock = tools::to_channel_name(o.lock);
    const uint32_t size =
        audio_shm_producer_mapping_size(block_bytes, static_cast<uint32_t>(lock->size()));
    audio_shm_producer *p = nullptr;
    *origin = AUDIO_SHM_PRODUCER_CREATED;
    const int rc = o.exclusive ? audio_shm_producer_create(name->c_str(), lock->c_str(), size, &p)
                               : audio_shm_producer_create_or_reuse(name->c_str(), lock->c_str(),
                                                                    size, origin, &p);
    if (rc != AUDIO_SHM_PRODUCER_OK) {
        report_create_error(rc, o, block_bytes);
        *exit_code =
            rc == AUDIO_SHM_PRODUCER_NAME_IN_USE || rc == AUDIO_SHM_PRODUCER_TOO_SMALL_TO_REUSE
                ? tools::exit_name_in_use
            : rc == AUDIO_SHM_PRODUCER_ERR_LOCK ? tools::exit_busy
                                                : tools::exit_failure;
        return nullptr;
    }
    if (*origin != AUDIO_SHM_PRODUCER_CREATED) {
        std::fprintf(stderr, "%s: '%s': %s\n", tool, o.name.c_str(), origin_text(*origin));
    }
    return p;
}

struct Layout {
    uint32_t rate, channels, block_frames;
};

// Fills `block` with up to `frames` frames in the channel's format and returns how many it
// filled: fewer only at the end of the audio, 0 after it.
using ReadBlock = std::function<size_t(size_t frames, std::vector<uint8_t> *block)>;

// What became of one block handed to the channel.
enum class Written { ok, dropped, stop };

// Writes one block; reports a failure itself (stop: end the stream).
Written write_block(const Options &o, audio_shm_producer *p, const std::vector<uint8_t> &block,
                    const audio_shm_block_info &info, StatusLine *status, Counters *n) {
    const int w =
        audio_shm_producer_write(p, block.data(), static_cast<uint32_t>(block.size()), &info);
    if (w == AUDIO_SHM_PRODUCER_OK) {
        return Written::ok;
    }
    if (w == AUDIO_SHM_PRODUCER_RING_FULL) {
        return Written::dropped; // real time goes on: the block's time passes unheard
    }
    if (w == AUDIO_SHM_PRODUCER_ERR_LOCK && tools::stop_signal() != 0) {
        return Written::stop; // stopped while the lock was held elsewhere
    }
    status->finish();
    if (w == AUDIO_SHM_PRODUCER_ERR_LOCK) {
        report_busy(o);
        n->busy = true;
    } else {
        std::fprintf(stderr, "%s: writing a block failed (error %d)\n", tool, w);
    }
    n->failed = true;
    return Written::stop;
}

// Streams the audio in real time until its end, `total` frames (0: no limit), a stop signal or
// a failed write (false); then, unless stopped, the closing block of silence and the drain. The
// clock starts when the first block has been read, `lead_ns` ahead: a pipe that sends its data
// late by up to that much is not heard; one that stalls longer is counted, and the clock starts
// over from the late block, so that its bytes are played and not dropped.
bool stream(const Options &o, const Layout &l, uint64_t total, const ReadBlock &read_block,
            audio_shm_producer *p, Counters *n) {
    const uint64_t lead_ns = uint64_t{buffer_ms(o)} * 1000000u;
    const bool streamed = from_stream(o); // a tone or a file cannot stall
    std::optional<Pacer> pacer;
    std::optional<Stamper> stamper;
    StatusLine status(stderr, o.quiet);
    std::vector<uint8_t> block;
    audio_shm_block_info info{};
    info.sample_rate = l.rate;
    info.channels = l.channels;
    info.bits_per_sample = o.format.bytes * 8;
    info.audio_format = o.format.id;

    while (total == 0 || n->frames < total) {
        const size_t want =
            total == 0 ? l.block_frames
                       : static_cast<size_t>(std::min<uint64_t>(l.block_frames, total - n->frames));
        const uint64_t read_ns = tools::mono_now_ns();
        const size_t got = read_block(want, &block);
        if (got == 0) {
            break;
        }
        if (!pacer) {
            pacer.emplace(tools::mono_now_ns() + lead_ns, l.rate);
            stamper.emplace(o, pacer->due_ns(0));
        } else if (const uint64_t late =
                       streamed ? pacer->arrived(n->frames, read_ns, tools::mono_now_ns(), lead_ns)
                                : 0) {
            ++n->stalls;
            n->stalled_ns += late;
        }
        const uint64_t due = pacer->due_ns(n->frames);
        if (!Pacer::sleep_until(due)) {
            break;
        }
        info.timestamp_ms = stamper->stamp_ms(due);
        const Written w = write_block(o, p, block, info, &status, n);
        const uint64_t now = tools::mono_now_ns();
        n->worst_late_ns = std::max(n->worst_late_ns, now > due ? now - due : 0);
        if (w == Written::stop) {
            break;
        }
        ++(w == Written::ok ? n->written : n->dropped);
        n->frames += got;
        if (status.due(now)) {
            status.update(now,
                          {static_cast<double>(n->frames) / l.rate, n->written, n->dropped,
                           n->stalls, n->stalled_ns / 1e9},
                          reader_text(audio_shm_producer_reader(p)));
        }
    }
    status.finish();
    if (n->failed) {
        return false;
    }
    if (tools::stop_signal() != 0) {
        return true;
    }
    if (!pacer) { // nothing came: the closing block alone, now
        pacer.emplace(tools::mono_now_ns(), l.rate);
        stamper.emplace(o, pacer->due_ns(0));
    }
    const std::vector<float> silence(static_cast<size_t>(l.block_frames) * l.channels, 0.0f);
    convert_block(silence.data(), l.block_frames, l.channels, o.format, &block);
    const uint64_t due = pacer->due_ns(n->frames);
    Pacer::sleep_until(due);
    info.timestamp_ms = stamper->stamp_ms(due);
    n->drained = finish_stream(p, block, info, o.drain_s);
    return true;
}

// How often the input came late and for how long, for a stream (where it can) or when it did.
std::string stall_text(const Options &o, const Counters &n) {
    if (n.stalls == 0 && !from_stream(o)) {
        return {};
    }
    char text[96];
    std::snprintf(text, sizeof text, "; %llu input stalls (%.1f ms in all)",
                  static_cast<unsigned long long>(n.stalls), n.stalled_ns / 1e6);
    return text;
}

void print_summary(const Options &o, const Layout &l, const Counters &n, int origin) {
    std::printf(
        "%s: '%s': %s%.2f s of %u Hz, %u ch, %s in %u ms blocks: %llu written, %llu "
        "dropped%s; latest write %.2f ms after its deadline; %s\n",
        tool, o.name.c_str(),
        origin == AUDIO_SHM_PRODUCER_CREATED ? ""
                                             : (std::string(origin_text(origin)) + "; ").c_str(),
        static_cast<double>(n.frames) / l.rate, l.rate, l.channels, o.format.name, o.block_ms,
        static_cast<unsigned long long>(n.written), static_cast<unsigned long long>(n.dropped),
        stall_text(o, n).c_str(), n.worst_late_ns / 1e6,
        tools::stop_signal() != 0 ? "stopped by a signal, channel closed"
        : n.drained               ? "the reader took every block, channel closed"
                                  : "no reader took the last block, channel closed");
    std::fflush(stdout);
}

// What the end of standard input left behind: a partial last frame, or a failed read.
void report_input_end(const RawInput &input, const Layout &l, const Options &o) {
    if (input.partial_bytes() != 0) {
        std::fprintf(stderr,
                     "%s: the input ended inside a frame: its last %zu bytes (a frame is %u) were "
                     "dropped\n",
                     tool, input.partial_bytes(), l.channels * o.format.bytes);
    }
    if (input.error() != 0) {
        std::fprintf(stderr, "%s: reading standard input failed: %s; the stream ends there\n", tool,
                     std::strerror(input.error()));
    }
}

// Plays `read_block` into a new channel; returns the exit code.
int play_into_channel(const Options &o, const Layout &l, const ReadBlock &read_block) {
    // Handlers first: a signal from here on closes the channel rather than leave it behind, and
    // ends any wait for the channel's lock at once.
    tools::install_stop_signals();
    audio_shm_producer_set_stop_check([](void *) { return tools::stop_signal(); }, nullptr);
    int exit_code = tools::exit_ok;
    int origin = AUDIO_SHM_PRODUCER_CREATED;
    audio_shm_producer *p =
        create_channel(o, l.block_frames * l.channels * o.format.bytes, &origin, &exit_code);
    if (p == nullptr) {
        return exit_code;
    }
    Counters n;
    bool ok = true;
    if (!o.hold || hold_until_started(o, origin)) {
        ok = stream(o, l, frames_to_play(o, l.rate), read_block, p, &n);
        print_summary(o, l, n, origin);
    }
    audio_shm_producer_close(p);
    if (tools::stop_signal() != 0) {
        return tools::exit_signal_base + tools::stop_signal();
    }
    return ok ? tools::exit_ok : n.busy ? tools::exit_busy : tools::exit_failure;
}

uint32_t block_frames(uint32_t rate, uint32_t block_ms) {
    return std::max<uint32_t>(1, rate * block_ms / 1000);
}

} // namespace

int run(const Options &o) {
    if (o.from_stdin) {
        const uint32_t rate = o.rate ? o.rate : 48000;
        const Layout l{rate, o.channels ? o.channels : 2, block_frames(rate, o.block_ms)};
        tools::set_binary_stdin();
        std::setvbuf(stdin, nullptr, _IONBF, 0); // every byte read is the reader's (RawInput)
        // Room for the read-ahead twice over, so a writer in real time never waits on it.
        const uint64_t second_bytes = uint64_t{rate} * l.channels * o.format.bytes;
        tools::grow_stdin_pipe(static_cast<size_t>(second_bytes * buffer_ms(o) * 2 / 1000));
        RawInput input(stdin, l.channels, o.format);
        bool first = true;
        const int rc = play_into_channel(o, l, [&](size_t frames, std::vector<uint8_t> *block) {
            const size_t got = input.read_block(frames, block);
            if (std::exchange(first, false) && input.container() != nullptr) {
                std::fprintf(stderr,
                             "%s: standard input starts with a %s header, played as raw PCM "
                             "(--stdin): to play it as a file, use --file - instead\n",
                             tool, input.container());
            }
            return got;
        });
        report_input_end(input, l, o);
        return rc == tools::exit_ok && input.error() != 0 ? tools::exit_failure : rc;
    }
    std::string error;
    auto source = open_source(o, &error);
    if (!source) {
        std::fprintf(stderr, "%s: cannot read '%s': %s\n", tool, o.file.c_str(), error.c_str());
        return tools::exit_failure;
    }
    error = source_problem(o, *source);
    if (!error.empty()) {
        std::fprintf(stderr, "%s: %s\n", tool, error.c_str());
        return tools::exit_usage;
    }
    const Layout l{source->rate(), source->channels(), block_frames(source->rate(), o.block_ms)};
    std::vector<float> samples;
    return play_into_channel(o, l, [&](size_t frames, std::vector<uint8_t> *block) {
        samples.resize(frames * l.channels);
        const size_t got = source->read(samples.data(), frames);
        convert_block(samples.data(), got, l.channels, o.format, block);
        return got;
    });
}

} // namespace play
