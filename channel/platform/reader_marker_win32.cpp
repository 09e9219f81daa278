// SPDX-License-Identifier: MIT
// The reader's marker on Windows: the named mutex NAME + "_reader", owned by the reading thread.
#include "reader_marker.h"

#include <windows.h>

#include <cwchar>
#include <string>

namespace shm_platform {

namespace {

constexpr wchar_t kSuffix[] = L"_reader";

} // namespace

ClaimResult claim_reader(const Mapping &, const audio_shm_char *name, ReaderMarker *marker) {
    if (marker == nullptr || name == nullptr || name[0] == 0) {
        return ClaimResult::unmarked;
    }
    if (marker->held) {
        return ClaimResult::held;
    }
    if (marker->unmarked) {
        return ClaimResult::unmarked;
    }
    if (marker->handle == nullptr) {
        const size_t units = std::wcslen(name);
        if (units + (sizeof kSuffix / sizeof kSuffix[0] - 1) > MAX_PATH) {
            marker->unmarked = true; // no room for the suffix in a kernel object name
            return ClaimResult::unmarked;
        }
        const std::wstring marker_name = std::wstring(name, units) + kSuffix;
        // Opens the mutex when it exists, else creates it; never owned at creation, so that
        // the wait below is the one claim. Another kind of object under the name: no marker.
        marker->handle = Handle(CreateMutexW(nullptr, FALSE, marker_name.c_str()));
        if (marker->handle == nullptr) {
            marker->unmarked = true;
            return ClaimResult::unmarked;
        }
    }
    switch (WaitForSingleObject(marker->handle.native(), 0)) {
    case WAIT_OBJECT_0:
    case WAIT_ABANDONED: // the last reader's thread ended without letting go
        marker->held = true;
        return ClaimResult::held;
    case WAIT_TIMEOUT:
        return ClaimResult::taken;
    default:
        marker->unmarked = true;
        return ClaimResult::unmarked;
    }
}

void release_reader(const Mapping &, ReaderMarker *marker) {
    if (marker != nullptr && marker->held) {
        // Fails harmlessly on another thread than the claimer's; the mutex is then abandoned
        // when that thread ends.
        ReleaseMutex(marker->handle.native());
        marker->held = false;
    }
}

void close_reader(const Mapping &mapping, ReaderMarker *marker) {
    if (marker == nullptr) {
        return;
    }
    release_reader(mapping, marker);
    if (marker->handle != nullptr) {
        CloseHandle(marker->handle.native());
        marker->handle = nullptr;
    }
}

} // namespace shm_platform
