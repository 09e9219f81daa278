// SPDX-License-Identifier: MIT
#include "claim_objects.h"

#include <windows.h>

#include <aclapi.h>

#include <cstdint>
#include <vector>

namespace shm_platform {
namespace {

// Derives a reader's kernel object names from a mapping name, and judges by owner whether an
// existing object counts as this user's. Naming is pure string work, so equal mapping names give
// equal object names in every process. The ownership test asks the system instead, comparing the
// object's owner with two SIDs from the process token. The two paths share no state.
constexpr wchar_t kStem[] = L"audio_shm_reader_";
constexpr wchar_t kPresence[] = L"_present";
constexpr size_t kHashDigits = 16;

uint64_t fnv1a64(const std::wstring &units) {
    uint64_t hash = 14695981039346656037ull;
    for (const wchar_t unit : units) {
        for (const unsigned byte : {unit & 0xFFu, (unit >> 8) & 0xFFu}) {
            // The product wraps modulo 2^64, as the hash requires.
            hash = (hash ^ byte) * 1099511628211ull;
        }
    }
    return hash;
}

std::wstring hex(uint64_t value) {
    std::wstring digits(kHashDigits, L'0');
    // Fills from the right, so leading zeros stay: 0x2F ends in "2f" after fourteen zeros.
    for (size_t i = kHashDigits; i-- > 0; value >>= 4) {
        digits[i] = L"0123456789abcdef"[value & 0xF];
    }
    return digits;
}

// The SID of `kind` (TokenUser or TokenOwner) of this process's token, in `buffer`.
PSID token_sid(TOKEN_INFORMATION_CLASS kind, std::vector<unsigned char> *buffer) {
    HANDLE token = nullptr;
    if (!OpenProcessToken(GetCurrentProcess(), TOKEN_QUERY, &token)) {
        return nullptr;
    }
    DWORD size = 0;
    // With no buffer this call only reports the size needed; size stays 0 if it cannot.
    GetTokenInformation(token, kind, nullptr, 0, &size);
    buffer->resize(size);
    const bool ok = size != 0 && GetTokenInformation(token, kind, buffer->data(), size, &size);
    CloseHandle(token);
    if (!ok) {
        return nullptr;
    }
    // The SID points into the buffer, which must outlive it unchanged.
    return kind == TokenUser ? reinterpret_cast<TOKEN_USER *>(buffer->data())->User.Sid
                             : reinterpret_cast<TOKEN_OWNER *>(buffer->data())->Owner;
}

} // namespace

bool claim_names(const audio_shm_char *mapping_name, ClaimNames *out) {
    if (mapping_name == nullptr || mapping_name[0] == 0 || out == nullptr) {
        return false;
    }
    const std::wstring name(mapping_name);
    const size_t cut = name.rfind(L'\\');
    const std::wstring prefix =
        cut == std::wstring::npos ? std::wstring() : name.substr(0, cut + 1);
    const std::wstring mutex = prefix + kStem + hex(fnv1a64(name));
    // Stem, digits and suffix take 17 + 16 + 8 = 41 units, so a prefix may have at most 219 of
    // MAX_PATH's 260.
    if (mutex.size() + (sizeof kPresence / sizeof kPresence[0] - 1) > MAX_PATH) {
        return false;
    }
    out->mutex = mutex;
    out->presence = mutex + kPresence;
    return true;
}

bool made_by_this_user(Handle object) {
    PSID owner = nullptr;
    PSECURITY_DESCRIPTOR descriptor = nullptr;
    if (GetSecurityInfo(object.native(), SE_KERNEL_OBJECT, OWNER_SECURITY_INFORMATION, &owner,
                        nullptr, nullptr, nullptr, &descriptor) != ERROR_SUCCESS) {
        return false;
    }
    // Two buffers, because both SIDs are in use at once.
    std::vector<unsigned char> user_buffer, owner_buffer;
    const PSID user = token_sid(TokenUser, &user_buffer);
    const PSID default_owner = token_sid(TokenOwner, &owner_buffer);
    // Windows gives every named object an owner; Wine records none for objects made with the
    // default security, and an object without one cannot be told from ours.
    const bool ours = owner == nullptr || (user != nullptr && EqualSid(owner, user)) ||
                      (default_owner != nullptr && EqualSid(owner, default_owner));
    // Freed only after the comparisons, since owner points into the descriptor.
    LocalFree(descriptor);
    return ours;
}

} // namespace shm_platform
