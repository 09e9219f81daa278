// SPDX-License-Identifier: GPL-2.0-or-later
#include "allocation_count.h"

#include <cerrno>

extern "C" {
// Called under these names because a plain malloc call from the malloc below would land in itself
// and recurse without end.
void *__libc_malloc(size_t size);
void *__libc_calloc(size_t count, size_t size);
void *__libc_realloc(void *p, size_t size);
void *__libc_memalign(size_t alignment, size_t size);
void __libc_free(void *p);
}

namespace {

// Constant-initialised: reading them from inside malloc allocates nothing.
thread_local bool counting = false;
thread_local size_t counted = 0;

// Runs before the allocation is tried, so a failed call counts too, and a realloc counts as one
// even if the block stays in place.
void Count() {
    if (counting) {
        ++counted;
    }
}

} // namespace

extern "C" {

void *malloc(size_t size) {
    Count();
    return __libc_malloc(size);
}

void *calloc(size_t count, size_t size) {
    Count();
    return __libc_calloc(count, size);
}

void *realloc(void *p, size_t size) {
    Count();
    return __libc_realloc(p, size);
}

void *memalign(size_t alignment, size_t size) {
    Count();
    return __libc_memalign(alignment, size);
}

void *aligned_alloc(size_t alignment, size_t size) {
    Count();
    return __libc_memalign(alignment, size);
}

int posix_memalign(void **out, size_t alignment, size_t size) {
    Count();
    void *p = __libc_memalign(alignment, size);
    if (p == nullptr) {
        // The error is the return value, and *out keeps what it held.
        return ENOMEM;
    }
    *out = p;
    return 0;
}

void free(void *p) {
    __libc_free(p);
}

} // extern "C"

namespace allocation_count {

Scope::Scope() {
    // The thread has one counter, so scopes must not nest: an inner one zeroes the outer's count,
    // and its end stops the counting for both.
    counted = 0;
    counting = true;
}

Scope::~Scope() {
    counting = false;
}

size_t Scope::count() const {
    return counted;
}

} // namespace allocation_count
