// Named shared mapping and named cross-process lock: the only operations the channel and the
// producer need from the operating system. One implementation per platform (win32, posix); no
// other file of the project includes a platform header.
#pragma once

#include "../audio_shm.h"

#include <cstddef>
#include <cstdint>

namespace shm_platform {

// An OS handle: a HANDLE on Windows, a file descriptor (stored as an integer) on POSIX.
using Handle = void *;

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

// Reader side: open existing objects only.
bool open_mapping(const audio_shm_char *name, Mapping *out); // opens and maps it whole
void close_mapping(Mapping *mapping);                        // unmaps and closes the handle
Handle open_lock(const audio_shm_char *name);                // nullptr on failure
LockResult take_lock(Handle lock);                           // waits without time limit
void release_lock(Handle lock);
void close_lock(Handle lock);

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
