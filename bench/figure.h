// SPDX-License-Identifier: GPL-2.0-or-later
// One measured figure, printed as a tab-separated line that scripts/bench gathers into its table:
// FIGURE <name> <measured value> <target> <holds: yes/no>
#pragma once

#include <cstdio>
#include <string>

namespace bench {

inline void figure(const std::string &name, const std::string &value, const std::string &target,
                   bool holds) {
    std::printf("FIGURE\t%s\t%s\t%s\t%s\n", name.c_str(), value.c_str(), target.c_str(),
                holds ? "yes" : "no");
    std::fflush(stdout);
}

// A figure reported for information only, with no target of its own.
inline void info(const std::string &name, const std::string &value) {
    std::printf("FIGURE\t%s\t%s\t-\t-\n", name.c_str(), value.c_str());
    std::fflush(stdout);
}

} // namespace bench
