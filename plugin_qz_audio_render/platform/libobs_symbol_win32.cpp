// SPDX-License-Identifier: GPL-2.0-or-later
// In obs.dll, which the host loaded before any module.
#include "platform/libobs_symbol.h"

#include <windows.h>

namespace libobs_symbol {

void *Find(const char *name) {
    HMODULE libobs = GetModuleHandleW(L"obs.dll");
    if (libobs == nullptr) {
        return nullptr;
    }
    return reinterpret_cast<void *>(GetProcAddress(libobs, name));
}

} // namespace libobs_symbol
