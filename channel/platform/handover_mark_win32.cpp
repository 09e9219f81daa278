// SPDX-License-Identifier: MIT
// The declaration on Windows: the named event NAME + "_complete", made by the producer and
// owned by the mapping's owner.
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

// The owner of a kernel object, as a SID copied into `out`; false when it cannot be told.
bool owner_of(HANDLE object, std::basic_string<unsigned char> *out) {
    PSID owner = nullptr;
    PSECURITY_DESCRIPTOR descriptor = nullptr;
    if (GetSecurityInfo(object, SE_KERNEL_OBJECT, OWNER_SECURITY_INFORMATION, &owner, nullptr,
                        nullptr, nullptr, &descriptor) != ERROR_SUCCESS) {
        return false;
    }
    const bool known = owner != nullptr && IsValidSid(owner);
    if (known) {
        const auto *bytes = static_cast<const unsigned char *>(owner);
        out->assign(bytes, bytes + GetLengthSid(owner));
    }
    LocalFree(descriptor);
    return known;
}

} // namespace

bool declare_whole_blocks(const Mapping &mapping, const audio_shm_char *name,
                          Declaration *declaration) {
    const std::wstring event = event_name(name);
    if (declaration == nullptr || mapping.handle == nullptr || event.empty()) {
        return false;
    }
    HANDLE h = CreateEventW(nullptr, TRUE, FALSE, event.c_str());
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
    std::basic_string<unsigned char> event_owner, mapping_owner;
    const bool same = owner_of(h, &event_owner) &&
                      owner_of(mapping.handle.native(), &mapping_owner) &&
                      event_owner == mapping_owner;
    CloseHandle(h);
    return same;
}

} // namespace shm_platform
