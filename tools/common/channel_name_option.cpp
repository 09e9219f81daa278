// SPDX-License-Identifier: GPL-2.0-or-later
#include "channel_name_option.h"

#include <cstdio>

namespace tools {

ChannelNameOption::ChannelNameOption(CLI::App &app, const Check &check) {
    auto *flag = app.add_option("-n,--name", flag_, "The channel's (mapping's) name, or NAME alone")
                     ->option_text("NAME");
    // The positional is not called "name": CLI11 2.4 and later refuse a positional whose name is
    // an option's long name.
    auto *positional =
        app.add_option("channel", positional_, "The channel's name, instead of --name NAME")
            ->option_text("NAME");
    if (check) {
        flag->check(check);
        positional->check(check);
    }
}

bool ChannelNameOption::resolve(const char *tool, std::string *name) const {
    if (flag_.empty() && positional_.empty()) {
        std::fprintf(stderr, "%s: which channel? give its name: --name NAME (or NAME alone)\n",
                     tool);
        return false;
    }
    // The same name given both ways passes; only differing names are refused.
    if (!flag_.empty() && !positional_.empty() && flag_ != positional_) {
        std::fprintf(stderr, "%s: two channel names, --name '%s' and '%s': give one\n", tool,
                     flag_.c_str(), positional_.c_str());
        return false;
    }
    *name = flag_.empty() ? positional_ : flag_;
    return true;
}

} // namespace tools
