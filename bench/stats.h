// SPDX-License-Identifier: GPL-2.0-or-later
// Order statistics of a sample of durations.
#pragma once

#include <algorithm>
#include <cstdint>
#include <vector>

namespace bench {

// Reduces a sample to its count, median, p99 and maximum: summarize() sorts its own copy and picks
// values by rank. An empty sample gives all zeros.
struct Summary {
    size_t count = 0;
    double median = 0;
    double p99 = 0;
    double max = 0;
};

// Nearest-rank percentiles.
inline Summary summarize(std::vector<double> values) {
    Summary s;
    s.count = values.size();
    if (values.empty()) {
        return s;
    }
    std::sort(values.begin(), values.end());
    auto rank = [&](double p) {
        // Rounds to the nearest index: for 10 values the median is index 5 and p99 (9.41) index 9.
        const auto i = static_cast<size_t>(p * static_cast<double>(values.size() - 1) + 0.5);
        return values[std::min(i, values.size() - 1)];
    };
    s.median = rank(0.5);
    s.p99 = rank(0.99);
    s.max = values.back();
    return s;
}

} // namespace bench
