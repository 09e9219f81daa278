// SPDX-License-Identifier: GPL-2.0-or-later
// audio-shm-play: plays a tone or a sound file into a shared-memory audio channel.
#include "play_options.h"
#include "player.h"

int main(int argc, char **argv) {
    const auto parsed = play::parse_options(argc, argv);
    if (!parsed.options) {
        return parsed.exit_code;
    }
    return play::run(*parsed.options);
}
