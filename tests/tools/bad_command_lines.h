// SPDX-License-Identifier: GPL-2.0-or-later
// A table of bad command lines for one tool: each gets a clear message and its exit code, and
// leaves no channel behind.
#pragma once

#include "tool_paths.h"
#include "tool_runner.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace tooltest {

struct Case {
    const char *what;
    std::vector<std::string> args; // after the program; "NAME" becomes a fresh channel name
    int exit_code;
    const char *message; // expected in the output
};

class ToolArgs : public ::testing::Test {
  protected:
    tooltest::TempDir dir;

    void check(const char *program, const std::vector<Case> &cases) {
        for (const auto &c : cases) {
            SCOPED_TRACE(c.what);
            const std::string name = unique_name("ar_tools_args");
            std::vector<std::string> argv{program};
            for (const auto &a : c.args) {
                argv.push_back(a == "NAME" ? name : a);
            }
            const auto o = tooltest::run(argv);
            EXPECT_EQ(o.exit_code, c.exit_code) << o.err;
            EXPECT_NE((o.err + o.out).find(c.message), std::string::npos) << o.err << o.out;
            EXPECT_FALSE(tooltest::object_exists(name));
            EXPECT_FALSE(tooltest::object_exists(name + "_lock"));
        }
    }

    std::string path(const char *file) const { return dir.path() + "/" + file; }
};

} // namespace tooltest
