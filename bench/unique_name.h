// Channel names that no other process or run uses at the same time: prefix, pid and a counter.
#pragma once

#include <unistd.h>

#include <atomic>
#include <string>

namespace bench {

inline std::u16string unique_name(const std::string &prefix) {
    static std::atomic<unsigned> counter{0};
    const std::string name =
        prefix + "_" + std::to_string(getpid()) + "_" + std::to_string(counter.fetch_add(1));
    return std::u16string(name.begin(), name.end());
}

inline std::string narrow(const std::u16string &name) {
    std::string out;
    for (char16_t c : name) {
        out.push_back(static_cast<char>(c)); // names made above are ASCII
    }
    return out;
}

} // namespace bench
