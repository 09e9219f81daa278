// SPDX-License-Identifier: MIT
// Windows: who owns a kernel object, and named objects created with this process's user as the
// owner. The declaration and the wake trust an object only when its owner is the user the reader
// runs as: another user can take a name first, but not as this user.
#pragma once

#include <windows.h>

#include <string>

namespace shm_platform {

using Sid = std::basic_string<unsigned char>;

// The user this process runs as; empty when it cannot be told.
Sid own_user();
// The owner of a kernel object (opened with READ_CONTROL); empty when it has none or it cannot
// be told.
Sid owner_of(HANDLE object);

// A security descriptor that names this process's user as the owner, explicitly so that every
// system keeps it (Wine keeps none for an object made with the default security). Its DACL is
// the token's default: only the same user (and the system's administrators) may open the object.
class OwnedSecurity {
  public:
    OwnedSecurity();
    OwnedSecurity(const OwnedSecurity &) = delete;
    OwnedSecurity &operator=(const OwnedSecurity &) = delete;
    // Null when the user cannot be told.
    SECURITY_ATTRIBUTES *attributes() { return ok_ ? &attributes_ : nullptr; }

  private:
    Sid user_;
    SECURITY_DESCRIPTOR descriptor_{};
    SECURITY_ATTRIBUTES attributes_{};
    bool ok_ = false;
};

} // namespace shm_platform
