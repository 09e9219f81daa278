// SPDX-License-Identifier: GPL-2.0-or-later
// The heap allocations one thread makes, counted by this program's own malloc family (which hands
// each call on to glibc's): it stands in front of glibc for the whole process, libobs and the
// module included, and operator new calls it too. Linux (glibc), without sanitizers (they bring
// their own malloc).
#pragma once

#include <cstddef>

namespace allocation_count {

// Counts the calling thread's allocations while it lives.
class Scope {
  public:
    Scope();
    ~Scope();
    Scope(const Scope &) = delete;
    Scope &operator=(const Scope &) = delete;
    // The allocations counted so far.
    size_t count() const;
};

} // namespace allocation_count
