// Win32 named file mapping and named mutex.
#include "shm_platform.h"

#include <windows.h>

namespace shm_platform {
namespace {

// Bytes that may be accessed from `view`: the committed region of the mapped view, whole pages.
size_t view_size(const void *view) {
    // RegionSize counts whole pages of like state and protection from the view's page on, so with
    // 4 KiB pages a 5000-byte mapping reports 8192. Zero stands for a failed query.
    MEMORY_BASIC_INFORMATION info{};
    if (VirtualQuery(view, &info, sizeof info) != sizeof info) {
        return 0;
    }
    return info.RegionSize;
}

// On success the handle passes to `out`, to be closed by close_mapping. On failure `out` is
// untouched and the handle is still the caller's to close.
bool map_whole(HANDLE mapping, Mapping *out) {
    // A length of zero maps from the offset to the end of the object, so no size need be known
    // beforehand.
    void *view = MapViewOfFile(mapping, FILE_MAP_ALL_ACCESS, 0, 0, 0);
    if (view == nullptr) {
        return false;
    }
    const size_t size = view_size(view);
    if (size == 0) {
        UnmapViewOfFile(view);
        return false;
    }
    out->handle = mapping;
    out->view = view;
    out->size = size;
    return true;
}

bool usable(const audio_shm_char *name) {
    return name != nullptr && name[0] != 0;
}

} // namespace

bool open_mapping(const audio_shm_char *name, Mapping *out) {
    if (!usable(name) || out == nullptr) {
        return false;
    }
    HANDLE mapping = OpenFileMappingW(FILE_MAP_ALL_ACCESS, FALSE, name);
    if (mapping == nullptr) {
        return false;
    }
    if (!map_whole(mapping, out)) {
        CloseHandle(mapping);
        return false;
    }
    return true;
}

// The reset at the end makes a second call on the same Mapping do nothing.
void close_mapping(Mapping *mapping) {
    if (mapping == nullptr) {
        return;
    }
    if (mapping->view != nullptr) {
        UnmapViewOfFile(mapping->view);
    }
    if (mapping->handle != nullptr) {
        CloseHandle(mapping->handle);
    }
    *mapping = Mapping{};
}

Handle open_lock(const audio_shm_char *name) {
    if (!usable(name)) {
        return nullptr;
    }
    return OpenMutexW(MUTEX_ALL_ACCESS, FALSE, name);
}

LockResult take_lock(Handle lock) {
    if (lock == nullptr) {
        return LockResult::failed;
    }
    switch (WaitForSingleObject(lock, INFINITE)) {
    case WAIT_OBJECT_0:
        return LockResult::acquired;
    // An abandoned mutex still passes to this thread, so it must be released like a normal
    // acquisition; the data it guards may be half written.
    case WAIT_ABANDONED:
        return LockResult::acquired_owner_died;
    default:
        return LockResult::failed;
    }
}

// Must run on the thread that took the lock, since a Win32 mutex belongs to a thread.
void release_lock(Handle lock) {
    if (lock != nullptr) {
        ReleaseMutex(lock);
    }
}

void close_lock(Handle lock) {
    if (lock != nullptr) {
        CloseHandle(lock);
    }
}

CreateResult create_mapping(const audio_shm_char *name, size_t size, Mapping *out) {
    if (!usable(name)) {
        return CreateResult::invalid_name;
    }
    if (out == nullptr || size == 0) {
        return CreateResult::failed;
    }
    // Widened to 64 bits first, because shifting a 32-bit size_t by 32 is undefined. A size of
    // 0x100000010 splits into high 1 and low 0x10.
    const auto wide = static_cast<unsigned long long>(size);
    HANDLE mapping =
        CreateFileMappingW(INVALID_HANDLE_VALUE, nullptr, PAGE_READWRITE,
                           static_cast<DWORD>(wide >> 32), static_cast<DWORD>(wide), name);
    if (mapping == nullptr) {
        return CreateResult::failed;
    }
    // For a name in use the call succeeds with a handle to the existing object, and only the last
    // error tells. It must be read before another call changes it; closing this handle leaves the
    // other owner's object alone.
    if (GetLastError() == ERROR_ALREADY_EXISTS) {
        CloseHandle(mapping);
        return CreateResult::name_in_use;
    }
    if (!map_whole(mapping, out)) {
        CloseHandle(mapping);
        return CreateResult::failed;
    }
    return CreateResult::created;
}

CreateResult create_lock(const audio_shm_char *name, Handle *out) {
    if (!usable(name)) {
        return CreateResult::invalid_name;
    }
    if (out == nullptr) {
        return CreateResult::failed;
    }
    // FALSE creates the mutex unowned, so the creator too has to go through take_lock.
    HANDLE mutex = CreateMutexW(nullptr, FALSE, name);
    if (mutex == nullptr) {
        return CreateResult::failed;
    }
    if (GetLastError() == ERROR_ALREADY_EXISTS) {
        CloseHandle(mutex);
        return CreateResult::name_in_use;
    }
    *out = mutex;
    return CreateResult::created;
}

void remove_mapping_name(const audio_shm_char *) {}
void remove_lock_name(const audio_shm_char *) {}

} // namespace shm_platform
