// SPDX-License-Identifier: MIT
// The declaration on Windows: the named event NAME + "_complete", made by the producer and
// owned by the user the reader runs as.
#include "handover_mark.h"

#include <windows.h>

#include <aclapi.h>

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

using Sid = std::basic_string<unsigned char>;

Sid copy_sid(PSID sid) {
    const auto *bytes = static_cast<const unsigned char *>(sid);
    return Sid(bytes, bytes + GetLengthSid(sid));
}

// The user this process runs as; empty when it cannot be told.
Sid own_user() {
    HANDLE token = nullptr;
    if (!OpenProcessToken(GetCurrentProcess(), TOKEN_QUERY, &token)) {
        return {};
    }
    DWORD size = 0;
    GetTokenInformation(token, TokenUser, nullptr, 0, &size);
    std::basic_string<unsigned char> buffer(size, 0);
    Sid user;
    if (size != 0 && GetTokenInformation(token, TokenUser, &buffer[0], size, &size)) {
        const auto *info = reinterpret_cast<const TOKEN_USER *>(buffer.data());
        if (IsValidSid(info->User.Sid)) {
            user = copy_sid(info->User.Sid);
        }
    }
    CloseHandle(token);
    return user;
}

// The owner of a kernel object; empty when it has none or it cannot be told.
Sid owner_of(HANDLE object) {
    PSID owner = nullptr;
    PSECURITY_DESCRIPTOR descriptor = nullptr;
    if (GetSecurityInfo(object, SE_KERNEL_OBJECT, OWNER_SECURITY_INFORMATION, &owner, nullptr,
                        nullptr, nullptr, &descriptor) != ERROR_SUCCESS) {
        return {};
    }
    Sid sid = owner != nullptr && IsValidSid(owner) ? copy_sid(owner) : Sid{};
    LocalFree(descriptor);
    return sid;
}

// Creates the event owned by this process's user, named explicitly so that every system keeps
// the owner (Wine keeps none for an object made with the default security). The DACL is the
// token's default: only the same user (and the system's administrators) may open it.
HANDLE create_owned_event(const std::wstring &name) {
    Sid user = own_user();
    SECURITY_DESCRIPTOR descriptor;
    if (user.empty() || !InitializeSecurityDescriptor(&descriptor, SECURITY_DESCRIPTOR_REVISION) ||
        !SetSecurityDescriptorOwner(&descriptor, &user[0], FALSE)) {
        return nullptr;
    }
    SECURITY_ATTRIBUTES attributes{sizeof attributes, &descriptor, FALSE};
    return CreateEventW(&attributes, TRUE, FALSE, name.c_str());
}

} // namespace

bool declare_whole_blocks(const Mapping &mapping, const audio_shm_char *name,
                          Declaration *declaration) {
    const std::wstring event = event_name(name);
    if (declaration == nullptr || mapping.handle == nullptr || event.empty()) {
        return false;
    }
    HANDLE h = create_owned_event(event);
    if (h == nullptr) {
        return false;
    }
    if (GetLastError() == ERROR_ALREADY_EXISTS) {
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
