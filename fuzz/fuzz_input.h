// SPDX-License-Identifier: GPL-2.0-or-later
// The fuzz target's input, shared with the seed generator so that both agree on it:
//
//   byte 0        flags; bit 0: the target writes the name of its own lock at byte 280
//   byte 1        number of operations (taken mod max_ops + 1)
//   5 bytes each  one operation: its kind (mod kinds), then a little-endian u32 argument
//   the rest      the mapping's bytes, exactly as a producer might have left them
//
// A short input simply has fewer operations and an empty mapping.
#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

namespace fuzz_input {

constexpr uint8_t flag_lock_name = 1;
constexpr size_t max_ops = 16;
constexpr size_t op_bytes = 5;

enum Kind : uint8_t {
    source_read,     // like the source's reader loop: one buffer, grown on "buffer too small"
    sized_read,      // a fresh buffer of exactly (argument mod (mapping size + 17)) bytes
    null_outs_read,  // the eight value pointers null, capacity as for sized_read
    null_dst_read,   // dst null
    set_write_index, // the producer moves write_index to the argument
    set_read_index,  // a hostile producer writes read_index
    set_state,       // the producer writes state (3 closes the channel)
    resize,          // the producer truncates the object to (argument mod (mapping size + 1))
                     // bytes, or grows it back with zeros
    kinds
};

struct Op {
    uint8_t kind;
    uint32_t arg;
};

struct Input {
    uint8_t flags = 0;
    std::vector<Op> ops;
    const uint8_t *mapping = nullptr;
    size_t mapping_size = 0;
};

inline Input decode(const uint8_t *data, size_t size) {
    Input in;
    if (size < 2) {
        return in;
    }
    in.flags = data[0];
    size_t count = data[1] % (max_ops + 1);
    size_t at = 2;
    for (; count > 0 && at + op_bytes <= size; --count, at += op_bytes) {
        const uint32_t arg = uint32_t{data[at + 1]} | uint32_t{data[at + 2]} << 8 |
                             uint32_t{data[at + 3]} << 16 | uint32_t{data[at + 4]} << 24;
        in.ops.push_back(Op{static_cast<uint8_t>(data[at] % kinds), arg});
    }
    in.mapping = data + at;
    in.mapping_size = size - at;
    return in;
}

inline std::vector<uint8_t> encode(uint8_t flags, const std::vector<Op> &ops,
                                   const std::vector<uint8_t> &mapping) {
    std::vector<uint8_t> out{flags, static_cast<uint8_t>(ops.size())};
    for (const Op &op : ops) {
        out.push_back(op.kind);
        for (int b = 0; b < 4; ++b) {
            out.push_back(static_cast<uint8_t>(op.arg >> (8 * b)));
        }
    }
    out.insert(out.end(), mapping.begin(), mapping.end());
    return out;
}

} // namespace fuzz_input
