// SPDX-License-Identifier: MIT
// The wake object on Windows: the auto-reset event NAME + "_wake" that the producer sets after
// each block, and the section NAME + "_wake_count" holding the count it raises first, both owned
// by the producer's user.
#include "wake_object.h"

#include "object_owner_win32.h"

#include <windows.h>

#include <chrono>
#include <cwchar>
#include <string>

namespace shm_platform {

namespace {

constexpr uint32_t wake_magic = 0x314b5741u; // "AWK1"
constexpr size_t wake_object_bytes = 64;     // the count at byte 0, the magic at byte 4

// NAME + `suffix`, or empty when the name is empty or leaves no room for it.
std::wstring suffixed(const audio_shm_char *name, const wchar_t *suffix) {
    if (name == nullptr || name[0] == 0) {
        return {};
    }
    const size_t units = std::wcslen(name);
    if (units + std::wcslen(suffix) > MAX_PATH) {
        return {};
    }
    return std::wstring(name, units) + suffix;
}

uint32_t *count_word(const Mapping &m) {
    return static_cast<uint32_t *>(m.view);
}

uint32_t load_count(const Mapping &m) {
    return __atomic_load_n(count_word(m), __ATOMIC_ACQUIRE);
}

bool has_magic(const Mapping &m) {
    return __atomic_load_n(count_word(m) + 1, __ATOMIC_ACQUIRE) == wake_magic;
}

bool owned_by_this_user(HANDLE object) {
    static const Sid user = own_user();
    const Sid owner = owner_of(object);
    return !owner.empty() && owner == user;
}

void close_handle(Handle *h) {
    if (*h != nullptr) {
        CloseHandle(h->native());
        *h = nullptr;
    }
}

void close_all(WakeObject *wake) {
    close_handle(&wake->event);
    close_handle(&wake->interrupt);
    close_mapping(&wake->mapping);
    wake->made = false;
}

// Maps the count's section whole; false when it cannot be mapped.
bool map_count(HANDLE section, DWORD access, Mapping *out) {
    out->handle = Handle(section);
    out->view = MapViewOfFile(section, access, 0, 0, wake_object_bytes);
    out->size = out->view != nullptr ? wake_object_bytes : 0;
    return out->view != nullptr;
}

} // namespace

bool create_wake_object(const audio_shm_char *name, const Mapping &mapping, WakeObject *out) {
    const std::wstring event = suffixed(name, L"_wake");
    const std::wstring count = suffixed(name, L"_wake_count");
    if (out == nullptr || mapping.handle == nullptr || event.empty() || count.empty()) {
        return false;
    }
    OwnedSecurity security;
    if (security.attributes() == nullptr) {
        return false;
    }
    // A pair already under the names is this user's only while a process of the user still holds
    // it (a reader of this channel's previous producer): it is taken over, its count carried on.
    // Anything else under the names is not ours, and the channel goes without a wake.
    HANDLE section = CreateFileMappingW(INVALID_HANDLE_VALUE, security.attributes(), PAGE_READWRITE,
                                        0, wake_object_bytes, count.c_str());
    const bool section_existed = section != nullptr && GetLastError() == ERROR_ALREADY_EXISTS;
    if (section == nullptr) {
        return false;
    }
    if (!map_count(section, FILE_MAP_READ | FILE_MAP_WRITE, &out->mapping) ||
        (section_existed && (!owned_by_this_user(section) || !has_magic(out->mapping)))) {
        close_all(out);
        return false;
    }
    if (section_existed) {
        out->count = load_count(out->mapping);
    } else {
        out->count = 0;
        __atomic_store_n(count_word(out->mapping), 0u, __ATOMIC_RELAXED);
        __atomic_store_n(count_word(out->mapping) + 1, wake_magic, __ATOMIC_RELEASE);
    }
    // The event last: a reader that finds it finds the count's section whole.
    HANDLE h = CreateEventW(security.attributes(), FALSE, FALSE, event.c_str());
    const bool event_existed = h != nullptr && GetLastError() == ERROR_ALREADY_EXISTS;
    if (h == nullptr) {
        close_all(out);
        return false;
    }
    out->event = Handle(h);
    if (event_existed && !owned_by_this_user(h)) {
        close_all(out);
        return false;
    }
    out->made = true;
    return true;
}

void signal_wake_object(WakeObject *wake) {
    if (wake == nullptr || !wake->made) {
        return;
    }
    // The count first: a reader that wakes, or that looks before its wait, sees it moved.
    ++wake->count;
    __atomic_store_n(count_word(wake->mapping), wake->count, __ATOMIC_RELEASE);
    SetEvent(wake->event.native());
}

void close_wake_object(const audio_shm_char *, WakeObject *wake, bool) {
    // The names go with the last handles: nothing to take out of the namespace.
    if (wake != nullptr) {
        close_all(wake);
    }
}

bool open_wake_object(const audio_shm_char *name, const Mapping &mapping, WakeObject *out) {
    const std::wstring event = suffixed(name, L"_wake");
    const std::wstring count = suffixed(name, L"_wake_count");
    if (out == nullptr || mapping.handle == nullptr || event.empty() || count.empty()) {
        return false;
    }
    // Anyone who can set the event can wake the reader: both objects must be its own user's, the
    // user whom the channel's default security lets write the channel. The event first, as the
    // producer makes it last.
    HANDLE h = OpenEventW(SYNCHRONIZE | READ_CONTROL, FALSE, event.c_str());
    if (h == nullptr) {
        return false;
    }
    out->event = Handle(h);
    HANDLE section = OpenFileMappingW(FILE_MAP_READ | READ_CONTROL, FALSE, count.c_str());
    if (section == nullptr) {
        close_all(out);
        return false;
    }
    if (!map_count(section, FILE_MAP_READ, &out->mapping) || !owned_by_this_user(h) ||
        !owned_by_this_user(section) || !has_magic(out->mapping)) {
        close_all(out);
        return false;
    }
    HANDLE interrupt = CreateEventW(nullptr, FALSE, FALSE, nullptr);
    if (interrupt == nullptr) {
        close_all(out);
        return false;
    }
    out->interrupt = Handle(interrupt);
    out->made = true;
    return true;
}

bool wake_count(const WakeObject &wake, uint32_t *count) {
    if (!wake.made || count == nullptr) {
        return false;
    }
    *count = load_count(wake.mapping);
    return true;
}

WakeWait wait_wake_object(const WakeObject &wake, uint32_t seen, uint32_t timeout_us) {
    if (!wake.made) {
        return WakeWait::failed;
    }
    if (load_count(wake.mapping) != seen) {
        return WakeWait::signalled;
    }
    // On the performance counter (the tick count moves in steps of up to 15.6 ms).
    const auto until = std::chrono::steady_clock::now() + std::chrono::microseconds(timeout_us);
    HANDLE objects[2] = {wake.interrupt.native(), wake.event.native()};
    // The event may still be set for a block the reader took in its last wake (one written while
    // it read the one before): such a signal, with the count unchanged, is waited past once. A
    // second one is somebody signalling without blocks, and ends the wait as on POSIX, where the
    // reader's pause after a wake that found nothing keeps its cost down.
    for (int round = 0; round < 2; ++round) {
        const auto left = std::chrono::duration_cast<std::chrono::microseconds>(
            until - std::chrono::steady_clock::now());
        // Rounded up: a wait shorter than asked would end before the fallback is due.
        const DWORD ms = left.count() <= 0 ? 0 : static_cast<DWORD>((left.count() + 999) / 1000);
        switch (WaitForMultipleObjects(2, objects, FALSE, ms)) {
        case WAIT_OBJECT_0: // interrupted
            return WakeWait::signalled;
        case WAIT_OBJECT_0 + 1:
            if (load_count(wake.mapping) != seen || round == 1) {
                return WakeWait::signalled;
            }
            break;
        case WAIT_TIMEOUT:
            return WakeWait::timed_out;
        default:
            return WakeWait::failed;
        }
    }
    return WakeWait::signalled;
}

void interrupt_wake_wait(const WakeObject &wake) {
    if (wake.made) {
        SetEvent(wake.interrupt.native());
    }
}

void close_reader_wake(WakeObject *wake) {
    if (wake != nullptr) {
        close_all(wake);
    }
}

} // namespace shm_platform
