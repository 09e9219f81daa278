// SPDX-License-Identifier: GPL-2.0-or-later
#include "delivery_check.h"

#include <gtest/gtest.h>

#include <regex>

namespace tooltest {

void expect_delivered(const std::string &played, size_t blocks, const std::string &host) {
    std::smatch m;
    // A summary without both counts ends this helper here, before the match groups are read.
    ASSERT_TRUE(std::regex_search(played, m, std::regex("(\\d+) written, (\\d+) dropped")))
        << played;
    const size_t written = std::stoul(m[1]), dropped = std::stoul(m[2]);
    EXPECT_EQ(written + dropped, blocks) << played;
    // Integer division sets the allowance: 200 blocks may lose 4, and fewer than 50 may lose none.
    EXPECT_LE(dropped, blocks / 50) << played;
    if (!host.empty()) {
        EXPECT_NE(host.find("packets:            " + std::to_string(written + 1) + " "),
                  std::string::npos)
            << host;
    }
}

} // namespace tooltest
