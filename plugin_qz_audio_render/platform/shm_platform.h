// Named shared mapping and named cross-process lock: the only operations the channel and the
// producer need from the operating system. One implementation per platform (win32, posix); no
// other file of the project includes a platform header.
#pragma once

#include "../audio_shm.h"

#include <cstddef>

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
CreateResult create_mapping(const audio_shm_char *name, size_t size, Mapping *out);
CreateResult create_lock(const audio_shm_char *name, Handle *out);
// Takes the name out of the namespace where the platform keeps names apart from handles (POSIX);
// a no-op on Windows, where a name goes with its last handle.
void remove_mapping_name(const audio_shm_char *name);
void remove_lock_name(const audio_shm_char *name);

} // namespace shm_platform
