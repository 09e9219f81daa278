// SPDX-License-Identifier: GPL-2.0-or-later
// A virtual X display of its own for each OBS: Xvfb picks a free display number itself and tells
// it on a pipe (-displayfd), so parallel cases never race for one. -noreset: a server that resets
// when its last client leaves refuses connections while it does.
import { execFile } from 'node:child_process';
import { promisify } from 'node:util';

import { start, stop } from './processes.mjs';

export async function startDisplay() {
  const xvfb = start('Xvfb', ['-displayfd', '3', '-nolisten', 'tcp', '-noreset', '-screen', '0', '1280x720x24'], {
    stdio: ['ignore', 'ignore', 'pipe', 'pipe'],
  });
  const number = await new Promise((resolve, reject) => {
    let text = '';
    xvfb.stdio[3].on('data', (data) => {
      text += data;
      if (text.includes('\n')) {
        resolve(text.trim());
      }
    });
    xvfb.exited.then(({ code, error }) =>
      reject(new Error(`Xvfb did not start (${error?.message ?? `exit ${code}`}): ${xvfb.output()}`)),
    );
  });
  return { name: `:${number}`, stop: () => stop(xvfb) };
}

// Presses KEYS (xdotool's names, e.g. "ctrl+q") on the visible window of process PID whose title
// matches TITLE, given the input focus first, as a user's keyboard would: waits up to 10 s for
// the window.
export async function pressKeys(display, pid, title, keys) {
  await promisify(execFile)(
    'xdotool',
    ['search', '--sync', '--onlyvisible', '--pid', String(pid), '--name', title, 'windowfocus', '--sync', 'key', '--clearmodifiers', keys],
    { env: { ...process.env, DISPLAY: display }, timeout: 10000 },
  );
}
