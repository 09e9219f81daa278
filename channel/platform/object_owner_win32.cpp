// SPDX-License-Identifier: MIT
// Windows: the owners of kernel objects, from the process token and the objects' security.
#include "object_owner_win32.h"

#include <aclapi.h>

namespace shm_platform {

namespace {

// GetLengthSid reads the length from the SID itself, so callers must check IsValidSid first.
Sid copy_sid(PSID sid) {
    const auto *bytes = static_cast<const unsigned char *>(sid);
    return Sid(bytes, bytes + GetLengthSid(sid));
}

} // namespace

Sid own_user() {
    HANDLE token = nullptr;
    if (!OpenProcessToken(GetCurrentProcess(), TOKEN_QUERY, &token)) {
        return {};
    }
    DWORD size = 0;
    // With no buffer this call fails but sets `size` to the bytes needed; if it stays 0, the user
    // comes back empty.
    GetTokenInformation(token, TokenUser, nullptr, 0, &size);
    std::basic_string<unsigned char> buffer(size, 0);
    Sid user;
    if (size != 0 && GetTokenInformation(token, TokenUser, &buffer[0], size, &size)) {
        const auto *info = reinterpret_cast<const TOKEN_USER *>(buffer.data());
        if (IsValidSid(info->User.Sid)) {
            // The SID lies inside `buffer`, so it is copied out before that goes.
            user = copy_sid(info->User.Sid);
        }
    }
    CloseHandle(token);
    return user;
}

Sid owner_of(HANDLE object) {
    PSID owner = nullptr;
    PSECURITY_DESCRIPTOR descriptor = nullptr;
    if (GetSecurityInfo(object, SE_KERNEL_OBJECT, OWNER_SECURITY_INFORMATION, &owner, nullptr,
                        nullptr, nullptr, &descriptor) != ERROR_SUCCESS) {
        return {};
    }
    // `owner` points into `descriptor`: copy it before LocalFree, never after.
    Sid sid = owner != nullptr && IsValidSid(owner) ? copy_sid(owner) : Sid{};
    LocalFree(descriptor);
    return sid;
}

OwnedSecurity::OwnedSecurity() : user_(own_user()) {
    // The descriptor keeps a pointer to the bytes of `user_`, not a copy, so `user_` must stay
    // unchanged while the attributes are in use.
    ok_ = !user_.empty() &&
          InitializeSecurityDescriptor(&descriptor_, SECURITY_DESCRIPTOR_REVISION) &&
          SetSecurityDescriptorOwner(&descriptor_, &user_[0], FALSE);
    attributes_ = SECURITY_ATTRIBUTES{sizeof attributes_, &descriptor_, FALSE};
}

} // namespace shm_platform
