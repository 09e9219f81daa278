// SPDX-License-Identifier: GPL-2.0-or-later
// A read-only look at a channel: the object is opened O_RDONLY and read through its descriptor,
// so nothing in it (read_index included) can be changed from here, and a producer that shrinks
// it cannot fault the tool. On Windows the mapping is mapped FILE_MAP_READ (its size is fixed
// when it is made).
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

namespace inspect {

// Whether a process holds the channel, by the marks that the project's producers and readers keep
// (POSIX: OFD write locks on exactly byte 0 or byte 1 of the mapping, or of the lock object when
// a foreign lock keeps the mapping's; Windows: the reader's presence event). `foreign`: another
// kind of lock lies on the byte (a read lock, a classic or a wider one), which is no mark.
enum class Mark { unknown, none, held, foreign };

struct Snapshot {
    std::vector<uint8_t> bytes; // the start of the mapping: header and lock name
    uint64_t mapping_size = 0;
    bool lock_opened = false;      // the lock named in the header exists and opens
    bool under_lock = false;       // the copy was taken holding the lock
    Mark producer = Mark::unknown; // Windows keeps no producer mark
    Mark reader = Mark::unknown;
};

class ChannelView {
  public:
    // Opens the channel `name` (UTF-8); false with `*error` set when it cannot be opened.
    bool open(const std::string &name, std::string *error);
    ~ChannelView();
    ChannelView() = default;
    ChannelView(const ChannelView &) = delete;
    ChannelView &operator=(const ChannelView &) = delete;

    // Copies the header and lock name, holding the channel's lock briefly when it can.
    Snapshot take() const;

  private:
    std::string name_;
    int fd_ = -1;                   // POSIX: the shared-memory object
    void *mapping_ = nullptr;       // Windows: the file mapping's HANDLE
    const uint8_t *view_ = nullptr; // Windows: its read-only view
    size_t size_ = 0;
};

} // namespace inspect
