// SPDX-License-Identifier: GPL-2.0-or-later
#include "source_uuid.h"

#include "platform/libobs_symbol.h"

#include <cstring>

namespace source_uuid {

namespace {

using GetUuid = const char *(*)(const obs_source_t *source);
using ByUuid = obs_source_t *(*)(const char *uuid);

// Resolved() leaves both pointers set or both null, so testing either one answers for the pair.
struct Functions {
    GetUuid get_uuid = nullptr;
    ByUuid by_uuid = nullptr;
};

// Copies the pointer's bits because C++ does not guarantee a cast from an object pointer to a
// function pointer; the size check stops the build where the two differ.
template <class F> F AsFunction(void *symbol) {
    F f = nullptr;
    static_assert(sizeof f == sizeof symbol);
    std::memcpy(&f, &symbol, sizeof f);
    return f;
}

const Functions &Resolved() {
    // The lookup runs once, at the first call, and its outcome, failure included, holds for the
    // life of the process.
    static const Functions functions = [] {
        Functions f;
        f.get_uuid = AsFunction<GetUuid>(libobs_symbol::Find("obs_source_get_uuid"));
        f.by_uuid = AsFunction<ByUuid>(libobs_symbol::Find("obs_get_source_by_uuid"));
        if (f.get_uuid == nullptr || f.by_uuid == nullptr) {
            f = Functions{};
        }
        return f;
    }();
    return functions;
}

} // namespace

bool Available() {
    return Resolved().get_uuid != nullptr;
}

const char *Of(obs_source_t *source) {
    return Available() && source != nullptr ? Resolved().get_uuid(source) : nullptr;
}

obs_source_t *Find(const char *uuid) {
    return Available() && uuid != nullptr ? Resolved().by_uuid(uuid) : nullptr;
}

} // namespace source_uuid
