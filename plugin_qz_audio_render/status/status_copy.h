// SPDX-License-Identifier: GPL-2.0-or-later
// A status record copied without allocating, to become a record later on another thread: the
// value of each status field in its order, the texts in a pool of fixed size that the holder
// may add its own to. A text too long for what is left of the pool is left out, and the copy
// says so. Trivially copyable; free of libobs.
#pragma once

#include "record_fields.h"

#include <cstddef>
#include <cstdint>

namespace status_copy {

// Room for the texts of any status whose channel name a system can open, and a source's name.
constexpr size_t kTextBytes = 1024;

class Copy {
  public:
    // Where a text is kept in the pool; kLeftOut for one that did not fit.
    using TextAt = uint16_t;
    static constexpr TextAt kLeftOut = 0xFFFF;

    // Empties the copy.
    void Clear();
    // Keeps status field `index` (of record_fields::kStatusFields) as `value` holds it.
    void Set(size_t index, const record_fields::Value &value);
    // Keeps `text` in the pool.
    TextAt Keep(const char *text);
    // A text kept, or null for kLeftOut.
    const char *Text(TextAt at) const;
    // Whether every text fitted.
    bool Whole() const { return whole_; }
    // The status record (allocates): a text left out is "".
    record_fields::Record ToRecord() const;

  private:
    struct Entry {
        long long integer;
        bool flag;
        double number;
        TextAt text;
    };
    Entry entries_[record_fields::kStatusFieldCount];
    char pool_[kTextBytes];
    size_t used_ = 0;
    bool whole_ = true;
};

} // namespace status_copy
