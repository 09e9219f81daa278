// SPDX-License-Identifier: GPL-2.0-or-later
// Writes the fuzz target's seed corpus: well-formed channels in several formats and one broken
// header per check the reader and the block output make. Usage: fuzz_corpus_gen DIR
#include "fuzz_input.h"

#include "audio_shm.h"

#include <cstdio>
#include <string>
#include <vector>

namespace {

using fuzz_input::Op;

// Block areas start past the header and room for the target's lock name.
constexpr uint32_t data_start = 352;
// Bytes per slot, a whole number of frames in the valid seeds: 16 of 16-bit stereo, 8 of float
// stereo, 64 of 8-bit mono.
constexpr uint32_t area = 64;
constexpr size_t full_size = data_start + AUDIO_SHM_SLOTS * area;

// The bytes are little-endian, and the numeric offsets in the methods must match the channel
// header the reader parses. The helpers do no bounds checks.
struct Mapping {
    std::vector<uint8_t> bytes;

    // A well-formed channel, cut to `size` bytes when that is smaller.
    explicit Mapping(size_t size = full_size) : bytes(full_size, 0) {
        // The channel is filled at full size and cut last, so a small `size` never makes these
        // writes run past the vector.
        for (uint32_t i = 0; i < AUDIO_SHM_SLOTS; ++i) {
            slot(i, 48000, 2, 16, 2);
        }
        // read_index stays 0. The newest written block is not yet readable, so 3 written gives 3 -
        // 1 = 2 ready.
        u32(0, 3); // three blocks written: two are ready
        bytes.resize(size);
    }
    void u32(size_t at, uint32_t v) {
        for (int b = 0; b < 4; ++b) {
            bytes[at + b] = static_cast<uint8_t>(v >> (8 * b));
        }
    }
    void u64(size_t at, uint64_t v) {
        u32(at, static_cast<uint32_t>(v));
        u32(at + 4, static_cast<uint32_t>(v >> 32));
    }
    // Sets one slot's entry in the header's per-slot tables, which lie 20 bytes apart: five u32
    // entries. The table at 112 is left as it was, zero in a new mapping.
    void slot(uint32_t i, uint32_t rate, uint32_t channels, uint32_t bits, uint32_t format) {
        u32(12 + 4 * i, data_start + i * area);
        u32(32 + 4 * i, area);
        u32(52 + 4 * i, rate);
        u32(72 + 4 * i, channels);
        u32(92 + 4 * i, bits);
        u32(132 + 4 * i, format);
        u64(200 + 8 * i, 1000 + 10 * i);
        for (uint32_t b = 0; b < area; ++b) {
            // The pattern starts at a different value per slot (0, 37, 74...), so bytes taken from
            // the wrong slot differ from the expected ones.
            bytes[data_start + i * area + b] = static_cast<uint8_t>(i * 37 + b);
        }
    }
};

// The reader's buffer starts at one byte: on a valid channel the first read only grows it to 64,
// and the next two take blocks 0 and 1. Moving write_index from 3 round to 0 then makes blocks 2
// and 3 ready, and the last read finds nothing.
const std::vector<Op> reader_loop = {
    {fuzz_input::source_read, 0},     {fuzz_input::source_read, 0}, {fuzz_input::source_read, 0},
    {fuzz_input::set_write_index, 0}, {fuzz_input::source_read, 0}, {fuzz_input::source_read, 0},
    {fuzz_input::source_read, 0},
};

// Keep `ops` to at most 16 entries: decode takes the count mod 17, so 17 would read back as none
// and the operations would become mapping bytes.
bool write_seed(const std::string &dir, const char *name, uint8_t flags, const std::vector<Op> &ops,
                const Mapping &m) {
    const std::vector<uint8_t> input = fuzz_input::encode(flags, ops, m.bytes);
    const std::string path = dir + "/" + name;
    std::FILE *f = std::fopen(path.c_str(), "wb");
    if (f == nullptr) {
        std::perror(path.c_str());
        return false;
    }
    const bool ok = std::fwrite(input.data(), 1, input.size(), f) == input.size();
    // Buffered data may fail to reach the disk only at fclose, so its result counts too. It is
    // called first so that the file is closed even after a short write.
    return std::fclose(f) == 0 && ok;
}

} // namespace

int main(int argc, char **argv) {
    if (argc != 2) {
        std::fprintf(stderr, "usage: %s DIR\n", argv[0]);
        return 2;
    }
    const std::string dir = argv[1];
    bool ok = true;
    auto seed = [&](const char *name, const Mapping &m, const std::vector<Op> &ops = reader_loop,
                    uint8_t flags = fuzz_input::flag_lock_name) {
        // write_seed stands before `ok`, so one failed seed does not keep the later ones from
        // being written.
        ok = write_seed(dir, name, flags, ops, m) && ok;
    };

    seed("valid_s16_stereo", Mapping{});
    Mapping planar;
    for (uint32_t i = 0; i < AUDIO_SHM_SLOTS; ++i) {
        planar.slot(i, 44100, 2, 32, 8);
    }
    seed("valid_float_planar", planar);
    Mapping u8_mono;
    for (uint32_t i = 0; i < AUDIO_SHM_SLOTS; ++i) {
        u8_mono.slot(i, 8000, 1, 8, 1);
    }
    seed("valid_u8_mono", u8_mono);
    // Capacities 1 and 63 are too small for the 64-byte block, 64 fits exactly, and 69 leaves room
    // to spare.
    seed("sized_reads", Mapping{},
         {{fuzz_input::sized_read, 1},
          {fuzz_input::sized_read, area - 1},
          {fuzz_input::sized_read, area},
          {fuzz_input::null_outs_read, area + 5},
          {fuzz_input::null_dst_read, 8},
          {fuzz_input::sized_read, 0}});
    seed("closed_with_blocks", Mapping{},
         {{fuzz_input::set_state, AUDIO_SHM_STATE_CLOSED}, {fuzz_input::source_read, 0}});

    // Truncating to 0 wipes the header, and growing back yields zeros, so write_index must be set
    // again before the last read. The mapping is 672 bytes, so the last resize gives 0xFFFFFFFF
    // mod 673 = 416 bytes.
    seed("shrunk_between_reads", Mapping{},
         {{fuzz_input::source_read, 0},
          {fuzz_input::resize, 0},
          {fuzz_input::source_read, 0},
          {fuzz_input::resize, 300},
          {fuzz_input::source_read, 0},
          {fuzz_input::resize, 0xFFFFFFFF},
          {fuzz_input::set_write_index, 3},
          {fuzz_input::source_read, 0}});

    Mapping bad_read_index;
    bad_read_index.u32(4, 7);
    seed("read_index_7", bad_read_index);
    // The index is valid at open and goes bad between reads; 5 is the first value that names no
    // slot.
    seed("read_index_set_later", Mapping{},
         {{fuzz_input::source_read, 0},
          {fuzz_input::set_read_index, 5},
          {fuzz_input::source_read, 0},
          {fuzz_input::set_read_index, 0xFFFFFFFF},
          {fuzz_input::source_read, 0}});
    Mapping bad_write_index;
    bad_write_index.u32(0, 7);
    seed("write_index_7", bad_write_index);
    seed("write_index_counted_on", Mapping{},
         {{fuzz_input::source_read, 0},
          {fuzz_input::set_write_index, 5},
          {fuzz_input::source_read, 0},
          {fuzz_input::set_write_index, 6},
          {fuzz_input::source_read, 0},
          {fuzz_input::set_write_index, 0xFFFFFFFF},
          {fuzz_input::source_read, 0}});
    Mapping outside;
    // The block starts 8 bytes before the end but claims 64, so it runs 56 bytes over.
    outside.u32(12, static_cast<uint32_t>(outside.bytes.size()) - 8);
    seed("block_past_end", outside);
    Mapping wraps;
    // In 32 bits, 0xFFFFFFF0 + 0x20 wraps to 0x10, which looks inside the mapping; only a wider
    // sum shows the overrun.
    wraps.u32(12, 0xFFFFFFF0u);
    wraps.u32(32, 0x20);
    seed("block_offset_wraps", wraps);
    Mapping huge;
    huge.u32(32, 0xFFFFFFFFu);
    seed("block_size_huge", huge);

    seed("smaller_than_header", Mapping(200));
    seed("header_without_name", Mapping(AUDIO_SHM_LOCK_NAME_OFFSET));
    // Five two-byte units with no zero unit among them. The flag is off in this seed, so the
    // target leaves the name alone.
    Mapping unterminated(AUDIO_SHM_LOCK_NAME_OFFSET + 10);
    for (size_t at = AUDIO_SHM_LOCK_NAME_OFFSET; at < unterminated.bytes.size(); ++at) {
        unterminated.bytes[at] = 'A';
    }
    seed("lock_name_unterminated", unterminated, reader_loop, 0);
    seed("lock_name_missing", Mapping{}, reader_loop, 0);

    const struct {
        const char *name;
        uint32_t rate, channels, bits, format;
    } refused[] = {
        {"no_channels", 48000, 0, 16, 2},      {"no_sample_rate", 0, 2, 16, 2},
        {"bits_below_8", 48000, 2, 4, 2},      {"format_0", 48000, 2, 16, 0},
        {"format_9", 48000, 2, 16, 9},         {"bits_mismatch_u8", 48000, 2, 16, 1},
        {"bits_mismatch_s16", 48000, 2, 8, 2}, {"channels_258", 48000, 258, 16, 6},
        {"channels_7", 48000, 7, 32, 4},       {"channels_9", 48000, 9, 16, 2},
    };
    for (const auto &r : refused) {
        Mapping m;
        // Only slot 0 is changed, so the same run goes on to a well-formed block in slot 1. A
        // count of 258 would pass for stereo if cut to 8 bits (258 - 256 = 2), and libobs has no
        // speaker layout for 7 or 9 channels.
        m.slot(0, r.rate, r.channels, r.bits, r.format);
        seed(r.name, m);
    }
    return ok ? 0 : 1;
}
