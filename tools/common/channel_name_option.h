// SPDX-License-Identifier: GPL-2.0-or-later
// How the tools are told which channel: `-n, --name NAME` or the name alone, `NAME`, the same in
// every tool; one of the two is needed, and both at once must agree.
#pragma once

#include <CLI/CLI.hpp>

#include <functional>
#include <string>

namespace tools {

class ChannelNameOption {
  public:
    // What is wrong with a name, or an empty string.
    using Check = std::function<std::string(const std::string &)>;

    // Adds both forms to `app`; `check` (may be empty) validates either form's value.
    explicit ChannelNameOption(CLI::App &app, const Check &check = nullptr);

    // After parsing: the name into `*name`, or false with the reason printed as "TOOL: ...".
    bool resolve(const char *tool, std::string *name) const;
    // Whether either form was given at all.
    bool given() const { return !flag_.empty() || !positional_.empty(); }

  private:
    std::string flag_;
    std::string positional_;
};

} // namespace tools
