// SPDX-License-Identifier: MIT
// Named shared mapping and named cross-process lock: the only operations the channel and the
// producer need from the operating system. One implementation per platform (win32, posix); no
// other file of the project includes a platform header.
#pragma once

#include "audio_shm.h"

#include <cstddef>
#include <cstdint>

namespace shm_platform {

// An OS handle, typed as the platform has it: a HANDLE on Windows, a file descriptor on POSIX.
// A default or null Handle holds none.
class Handle {
  public:
#ifdef _WIN32
    using Native = void *;
    static constexpr Native none = nullptr;
#else
    using Native = int;
    static constexpr Native none = -1;
#endif
    constexpr Handle() = default;
    constexpr Handle(std::nullptr_t) {} // NOLINT: null is "no handle", as for a pointer
    constexpr explicit Handle(Native native) : native_(native) {}
    constexpr Native native() const {
        return native_;
    }
    friend constexpr bool operator==(Handle h, std::nullptr_t) {
        return h.native_ == none;
    }
    friend constexpr bool operator!=(Handle h, std::nullptr_t) {
        return h.native_ != none;
    }

  private:
    Native native_ = none;
};

struct Mapping {
    Handle handle = nullptr;
    void *view = nullptr;
    size_t size = 0; // bytes that may be accessed through `view`
};

enum class LockResult {
    acquired,
    acquired_owner_died, // Windows: the previous owner ended holding it (WAIT_ABANDONED)
    failed,
};

// Why an open failed.
enum class OpenFailure {
    none,
    not_found,        // no object of that name, or the name cannot select one
    not_regular,      // the name leads to something else than a shared-memory object (a FIFO, ...)
    foreign,          // owned by another user, or writable by other users (POSIX)
    lock_not_private, // a lock object its group or others may open (POSIX, mode bits 077)
    failed,           // the system refused to open or map it
};

// The longest lock name, in UTF-16 code units, that can name a lock on this platform.
extern const size_t max_lock_name_units;

// Asked while waiting for a lock: non-zero gives up the wait at once.
using ShouldStop = int (*)(void *context);

// Reader side: open existing objects only, never blocking (a FIFO under the name is refused).
// `why` (may be null) tells what went wrong.
bool open_mapping(const audio_shm_char *name, Mapping *out, OpenFailure *why = nullptr);
void close_mapping(Mapping *mapping); // unmaps and closes the handle
Handle open_lock(const audio_shm_char *name, OpenFailure *why = nullptr); // nullptr on failure
LockResult take_lock(Handle lock); // waits without time limit
// Waits at most `timeout_ms`, and gives up as soon as `should_stop` (may be null) says so.
LockResult take_lock_within(Handle lock, unsigned timeout_ms, ShouldStop should_stop,
                            void *context);
void release_lock(Handle lock);
void close_lock(Handle lock);

// Copies bytes of the mapped object without touching the view where the object can shrink
// under it (POSIX: pread/pwrite on the descriptor); false when the object no longer holds
// them all.
bool read_at(const Mapping &mapping, size_t offset, void *dst, size_t size);
bool write_at(const Mapping &mapping, size_t offset, const void *src, size_t size);

// Producer side: create new objects exclusively; a name already in use is not taken over.
enum class CreateResult { created, invalid_name, name_in_use, failed };
// A mapping of `size` zero bytes whose first `head_size` bytes are `head`. Nobody can open it by
// its name before it has its full size and its head: a reader never finds it half made.
CreateResult create_mapping(const audio_shm_char *name, size_t size, const void *head,
                            size_t head_size, Mapping *out);
CreateResult create_mapping(const audio_shm_char *name, size_t size, Mapping *out); // no head
CreateResult create_lock(const audio_shm_char *name, Handle *out);
// Takes the name out of the namespace where the platform keeps names apart from handles (POSIX);
// a no-op on Windows, where a name goes with its last handle.
void remove_mapping_name(const audio_shm_char *name);
void remove_lock_name(const audio_shm_char *name);

// Which object a name leads to, to tell an open mapping from one created anew under its name.
struct ObjectId {
    uint64_t device = 0;
    uint64_t inode = 0;
    bool operator==(const ObjectId &o) const { return device == o.device && inode == o.inode; }
};
// False where the platform cannot tell (Windows: there a name stays with its object as long as
// any handle to it is open, so an open mapping is never replaced under its name).
bool mapping_identity(const Mapping &mapping, ObjectId *out);
bool named_identity(const audio_shm_char *name, ObjectId *out); // false also when no object

} // namespace shm_platform
