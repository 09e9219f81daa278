// SPDX-License-Identifier: GPL-2.0-or-later
// The project's player, audio-shm-play, as a producer: a tone into a channel until stopped, held
// before its first block when asked (--hold, released by SIGUSR1).
import { existsSync } from 'node:fs';
import { running, sleep, start, stop } from './processes.mjs';

// OPTIONS: hold, tone (Hz), or commandLine: the player's arguments as they are (which must name
// CHANNEL).
export async function startPlayer(env, channel, { hold = false, tone = 440, commandLine } = {}) {
  const args = ['--name', channel, '--duration', '0', '--quiet', '--tone', String(tone)];
  const player = start(env.player, commandLine ?? [...args, ...(hold ? ['--hold'] : [])]);
  const startedAt = Date.now();
  // The channel exists once the player has created it (a POSIX shared-memory object).
  while (!existsSync(`/dev/shm/${channel}`)) {
    if (!running(player)) {
      throw new Error(`audio-shm-play ended: ${player.output()}`);
    }
    if (Date.now() - startedAt > 30000) {
      throw new Error(`audio-shm-play made no channel ${channel} in 30 s: ${player.output()}`);
    }
    await sleep(10);
  }
  return {
    channel,
    startedAt,
    release: () => process.kill(player.pid, 'SIGUSR1'),
    // Ctrl-C: the player closes its channel and tells what it wrote.
    async stop() {
      await stop(player, 'SIGINT');
      return player.output();
    },
    output: () => player.output(),
  };
}
