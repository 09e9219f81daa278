// SPDX-License-Identifier: GPL-2.0-or-later
// In the global scope: libobs is loaded before any module, and the module links it.
#include "platform/libobs_symbol.h"

#include <dlfcn.h>

namespace libobs_symbol {

void *Find(const char *name) {
    return dlsym(RTLD_DEFAULT, name);
}

} // namespace libobs_symbol
