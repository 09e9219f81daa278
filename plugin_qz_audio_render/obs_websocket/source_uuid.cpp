// SPDX-License-Identifier: GPL-2.0-or-later
#include "source_uuid.h"

#include "platform/libobs_symbol.h"

#include <cstring>

namespace source_uuid {

namespace {

using GetUuid = const char *(*)(const obs_source_t *source);

struct Functions {
    GetUuid get_uuid = nullptr;
};

template <class F> F AsFunction(void *symbol) {
    F f = nullptr;
    static_assert(sizeof f == sizeof symbol);
    std::memcpy(&f, &symbol, sizeof f);
    return f;
}

const Functions &Resolved() {
    static const Functions functions = [] {
        Functions f;
        f.get_uuid = AsFunction<GetUuid>(libobs_symbol::Find("obs_source_get_uuid"));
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

} // namespace source_uuid
