// SPDX-License-Identifier: GPL-2.0-or-later
#include "status_copy.h"

#include <cstring>
#include <type_traits>

namespace status_copy {

static_assert(std::is_trivially_copyable_v<Copy>, "a copy moves between threads by memcpy");
// Offsets run from 0 to 1023, so none can be mistaken for 0xFFFF, and each fits in 16 bits.
static_assert(kTextBytes < Copy::kLeftOut, "every place in the pool has a TextAt");

void Copy::Clear() {
    // Entries keep their old values: every index must be Set again before ToRecord, which reads
    // them all.
    used_ = 0;
    whole_ = true;
}

void Copy::Set(size_t index, const record_fields::Value &value) {
    Entry &e = entries_[index];
    e.integer = value.integer;
    e.flag = value.flag;
    e.number = value.number;
    // Only a string field uses pool space. Other kinds get kLeftOut without the copy ceasing to be
    // whole.
    e.text = record_fields::kStatusFields[index].kind == record_fields::Kind::kString
                 ? Keep(value.text)
                 : kLeftOut;
}

Copy::TextAt Copy::Keep(const char *text) {
    const size_t length = std::strlen(text != nullptr ? text : "");
    // `>=` keeps a byte for the terminating zero: with 1000 bytes used, 24 are left, so a length
    // of 23 fits and 24 does not. `used_` never passes kTextBytes, so the subtraction cannot wrap.
    if (length >= kTextBytes - used_) {
        whole_ = false;
        return kLeftOut;
    }
    std::memcpy(pool_ + used_, text != nullptr ? text : "", length + 1);
    const auto at = static_cast<TextAt>(used_);
    used_ += length + 1;
    return at;
}

const char *Copy::Text(TextAt at) const {
    return at != kLeftOut ? pool_ + at : nullptr;
}

record_fields::Record Copy::ToRecord() const {
    record_fields::Record record;
    record.reserve(record_fields::kStatusFieldCount);
    for (size_t i = 0; i < record_fields::kStatusFieldCount; ++i) {
        const record_fields::StatusField &f = record_fields::kStatusFields[i];
        record_fields::Value v;
        v.integer = entries_[i].integer;
        v.flag = entries_[i].flag;
        v.number = entries_[i].number;
        const char *text = Text(entries_[i].text);
        v.text = text != nullptr ? text : "";
        record.push_back(record_fields::Make(f.key, f.kind, v));
    }
    return record;
}

} // namespace status_copy
