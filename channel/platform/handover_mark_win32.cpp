// SPDX-License-Identifier: MIT
// The declaration on Windows: the named event NAME + "_complete", made by the producer and
// owned by the user the reader runs as.
#include "handover_mark.h"

#include "object_owner_win32.h"

#include <windows.h>

#include <cwchar>
#include <string>

namespace shm_platform {

namespace {

constexpr wchar_t kSuffix[] = L"_complete";
constexpr size_t kSuffixUnits = sizeof kSuffix / sizeof kSuffix[0] - 1;

// NAME + the suffix, or empty when the name is empty or leaves no room for it.
std::wstring event_name(const audio_shm_char *name) {
    if (name == nullptr || name[0] == 0) {
        return {};
    }
    const size_t units = std::wcslen(name);
    if (units + kSuffixUnits > MAX_PATH) {
        return {};
    }
    return std::wstring(name, units) + kSuffix;
}

// Creates the event owned by this process's user, with the token's default DACL; `existed`
// tells whether the name had an event already.
HANDLE create_owned_event(const std::wstring &name, bool *existed) {
    OwnedSecurity security;
    if (security.attributes() == nullptr) {
        return nullptr;
    }
    HANDLE h = CreateEventW(security.attributes(), TRUE, FALSE, name.c_str());
    *existed = h != nullptr && GetLastError() == ERROR_ALREADY_EXISTS;
    return h;
}

} // namespace

bool declare_whole_blocks(const Mapping &mapping, const audio_shm_char *name,
                          Declaration *declaration) {
    const std::wstring event = event_name(name);
    if (declaration == nullptr || mapping.handle == nullptr || event.empty()) {
        return false;
    }
    bool existed = false;
    HANDLE h = create_owned_event(event, &existed);
    if (h == nullptr) {
        return false;
    }
    if (existed) {
        CloseHandle(h); // somebody else's: not this producer's to declare with
        return false;
    }
    declaration->handle = Handle(h);
    declaration->made = true;
    return true;
}

void withdraw_declaration(const Mapping &, Declaration *declaration) {
    if (declaration != nullptr && declaration->handle != nullptr) {
        CloseHandle(declaration->handle.native());
        declaration->handle = nullptr;
    }
    if (declaration != nullptr) {
        declaration->made = false;
    }
}

bool declared_whole_blocks(const Mapping &mapping, const audio_shm_char *name) {
    const std::wstring event = event_name(name);
    if (mapping.handle == nullptr || event.empty()) {
        return false;
    }
    HANDLE h = OpenEventW(READ_CONTROL | SYNCHRONIZE, FALSE, event.c_str());
    if (h == nullptr) {
        return false; // none, or another kind of object under the name
    }
    // Made by the user this reader runs as: the only user, with the system's administrators,
    // whom the channel's default security lets write it. Another user can take the name first,
    // but not as this user.
    static const Sid reader_user = own_user();
    const Sid owner = owner_of(h);
    const bool same = !owner.empty() && owner == reader_user;
    CloseHandle(h);
    return same;
}

} // namespace shm_platform
