// SPDX-License-Identifier: MIT
// Win32 named file mapping and named mutex.
#include "shm_platform.h"

#include <windows.h>

#include <cstring>
#include <cwchar>

namespace shm_platform {

// Kernel object names are at most MAX_PATH characters.
const size_t max_lock_name_units = MAX_PATH;

namespace {

void set(OpenFailure *why, OpenFailure value) {
    if (why != nullptr) {
        *why = value;
    }
}

// Named objects live in the session's own namespace, which other users' sessions cannot
// create names in; an object of the other kind under the name fails to open.
OpenFailure failure_of(DWORD error) {
    switch (error) {
    case ERROR_FILE_NOT_FOUND:
    case ERROR_INVALID_NAME:
    case ERROR_PATH_NOT_FOUND:
        return OpenFailure::not_found;
    case ERROR_INVALID_HANDLE: // the name belongs to an object of another kind
        return OpenFailure::not_regular;
    case ERROR_ACCESS_DENIED:
        return OpenFailure::foreign;
    default:
        return OpenFailure::failed;
    }
}

bool in_mapping(const Mapping &mapping, size_t offset, size_t size) {
    return mapping.view != nullptr && offset <= mapping.size && size <= mapping.size - offset;
}

// Bytes that may be accessed from `view`: the committed region of the mapped view, whole pages.
size_t view_size(const void *view) {
    MEMORY_BASIC_INFORMATION info{};
    if (VirtualQuery(view, &info, sizeof info) != sizeof info) {
        return 0;
    }
    return info.RegionSize;
}

bool map_whole(HANDLE mapping, Mapping *out) {
    void *view = MapViewOfFile(mapping, FILE_MAP_ALL_ACCESS, 0, 0, 0);
    if (view == nullptr) {
        return false;
    }
    const size_t size = view_size(view);
    if (size == 0) {
        UnmapViewOfFile(view);
        return false;
    }
    out->handle = Handle(mapping);
    out->view = view;
    out->size = size;
    return true;
}

// A new temporary file holding `head`, deleted once its last handle (a mapping's included) is
// closed; INVALID_HANDLE_VALUE on failure.
HANDLE backing_file(const void *head, size_t head_size) {
    static volatile LONG counter = 0;
    wchar_t dir[MAX_PATH + 1];
    const DWORD length = GetTempPathW(MAX_PATH + 1, dir);
    if (length == 0 || length > MAX_PATH || head_size > MAXDWORD) {
        return INVALID_HANDLE_VALUE;
    }
    wchar_t path[MAX_PATH + 64];
    swprintf(path, sizeof path / sizeof path[0], L"%lsaudio_shm_%lu_%ld_%llu.tmp", dir,
             GetCurrentProcessId(), InterlockedIncrement(&counter), GetTickCount64());
    HANDLE file = CreateFileW(
        path, GENERIC_READ | GENERIC_WRITE, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE,
        nullptr, CREATE_NEW, FILE_ATTRIBUTE_TEMPORARY | FILE_FLAG_DELETE_ON_CLOSE, nullptr);
    if (file == INVALID_HANDLE_VALUE) {
        return file;
    }
    DWORD written = 0;
    if (!WriteFile(file, head, static_cast<DWORD>(head_size), &written, nullptr) ||
        written != head_size) {
        CloseHandle(file);
        return INVALID_HANDLE_VALUE;
    }
    return file;
}

bool usable(const audio_shm_char *name) {
    return name != nullptr && name[0] != 0;
}

} // namespace

bool open_mapping(const audio_shm_char *name, Mapping *out, OpenFailure *why) {
    set(why, OpenFailure::none);
    if (!usable(name) || out == nullptr) {
        set(why, out == nullptr ? OpenFailure::failed : OpenFailure::not_found);
        return false;
    }
    HANDLE mapping = OpenFileMappingW(FILE_MAP_ALL_ACCESS, FALSE, name);
    if (mapping == nullptr) {
        set(why, failure_of(GetLastError()));
        return false;
    }
    if (!map_whole(mapping, out)) {
        CloseHandle(mapping);
        set(why, OpenFailure::failed);
        return false;
    }
    return true;
}

void close_mapping(Mapping *mapping) {
    if (mapping == nullptr) {
        return;
    }
    if (mapping->view != nullptr) {
        UnmapViewOfFile(mapping->view);
    }
    if (mapping->handle != nullptr) {
        CloseHandle(mapping->handle.native());
    }
    *mapping = Mapping{};
}

Handle open_lock(const audio_shm_char *name, OpenFailure *why) {
    set(why, OpenFailure::none);
    if (!usable(name)) {
        set(why, OpenFailure::not_found);
        return nullptr;
    }
    HANDLE lock = OpenMutexW(MUTEX_ALL_ACCESS, FALSE, name);
    if (lock == nullptr) {
        set(why, failure_of(GetLastError()));
    }
    return Handle(lock);
}

LockResult take_lock(Handle lock) {
    if (lock == nullptr) {
        return LockResult::failed;
    }
    switch (WaitForSingleObject(lock.native(), INFINITE)) {
    case WAIT_OBJECT_0:
        return LockResult::acquired;
    case WAIT_ABANDONED:
        return LockResult::acquired_owner_died;
    default:
        return LockResult::failed;
    }
}

LockResult take_lock_within(Handle lock, unsigned timeout_ms, ShouldStop should_stop,
                            void *context) {
    if (lock == nullptr) {
        return LockResult::failed;
    }
    const ULONGLONG deadline = GetTickCount64() + timeout_ms;
    DWORD wait_ms = 0; // the first try does not wait
    for (;;) {
        switch (WaitForSingleObject(lock.native(), wait_ms)) {
        case WAIT_OBJECT_0:
            return LockResult::acquired;
        case WAIT_ABANDONED:
            return LockResult::acquired_owner_died;
        case WAIT_TIMEOUT:
            break;
        default:
            return LockResult::failed;
        }
        if ((should_stop != nullptr && should_stop(context) != 0) || GetTickCount64() >= deadline) {
            return LockResult::failed;
        }
        wait_ms = 1;
    }
}

bool read_at(const Mapping &mapping, size_t offset, void *dst, size_t size) {
    if (!in_mapping(mapping, offset, size)) {
        return false;
    }
    // A section keeps its size for as long as a view of it is mapped.
    std::memcpy(dst, static_cast<const unsigned char *>(mapping.view) + offset, size);
    return true;
}

bool write_at(const Mapping &mapping, size_t offset, const void *src, size_t size) {
    if (!in_mapping(mapping, offset, size)) {
        return false;
    }
    std::memcpy(static_cast<unsigned char *>(mapping.view) + offset, src, size);
    return true;
}

void release_lock(Handle lock) {
    if (lock != nullptr) {
        ReleaseMutex(lock.native());
    }
}

void close_lock(Handle lock) {
    if (lock != nullptr) {
        CloseHandle(lock.native());
    }
}

CreateResult create_mapping(const audio_shm_char *name, size_t size, const void *head,
                            size_t head_size, Mapping *out) {
    if (!usable(name)) {
        return CreateResult::invalid_name;
    }
    if (out == nullptr || size == 0 || head_size > size || (head == nullptr && head_size != 0)) {
        return CreateResult::failed;
    }
    // A named mapping of the paging file is visible, zero-filled, from the moment it is created.
    // One backed by a file that already holds the head is visible only with its head. The file
    // goes away with the last handle to the mapping. Where no temporary file can be made, the
    // paging file serves, and the head is written at once after creation.
    HANDLE file = head_size != 0 ? backing_file(head, head_size) : INVALID_HANDLE_VALUE;
    const auto wide = static_cast<unsigned long long>(size);
    HANDLE mapping =
        CreateFileMappingW(file, nullptr, PAGE_READWRITE, static_cast<DWORD>(wide >> 32),
                           static_cast<DWORD>(wide), name);
    const DWORD error = GetLastError();
    if (file != INVALID_HANDLE_VALUE) {
        CloseHandle(file); // the mapping keeps the file
    }
    if (mapping == nullptr) {
        return CreateResult::failed;
    }
    if (error == ERROR_ALREADY_EXISTS) {
        CloseHandle(mapping);
        return CreateResult::name_in_use;
    }
    if (!map_whole(mapping, out)) {
        CloseHandle(mapping);
        return CreateResult::failed;
    }
    if (file == INVALID_HANDLE_VALUE && head_size != 0) {
        std::memcpy(out->view, head, head_size);
    }
    return CreateResult::created;
}

CreateResult create_mapping(const audio_shm_char *name, size_t size, Mapping *out) {
    return create_mapping(name, size, nullptr, 0, out);
}

CreateResult create_lock(const audio_shm_char *name, Handle *out) {
    if (!usable(name)) {
        return CreateResult::invalid_name;
    }
    if (out == nullptr) {
        return CreateResult::failed;
    }
    HANDLE mutex = CreateMutexW(nullptr, FALSE, name);
    if (mutex == nullptr) {
        return CreateResult::failed;
    }
    if (GetLastError() == ERROR_ALREADY_EXISTS) {
        CloseHandle(mutex);
        return CreateResult::name_in_use;
    }
    *out = Handle(mutex);
    return CreateResult::created;
}

void remove_mapping_name(const audio_shm_char *) {}
void remove_lock_name(const audio_shm_char *) {}

bool mapping_identity(const Mapping &, ObjectId *) {
    return false;
}
bool named_identity(const audio_shm_char *, ObjectId *) {
    return false;
}

} // namespace shm_platform
