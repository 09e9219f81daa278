// SPDX-License-Identifier: GPL-2.0-or-later
// The obs-websocket client: obs-websocket-js as scripts/install-deps installs it from its lock
// (tests/obs_studio/client), outside the source tree. A missing or outdated install fails the case.
import { createHash } from 'node:crypto';
import { readFileSync } from 'node:fs';
import { createRequire } from 'node:module';
import { join } from 'node:path';

const lockFile = new URL('./client/package-lock.json', import.meta.url);

export function loadClient(folder) {
  const lock = createHash('sha256').update(readFileSync(lockFile)).digest('hex');
  let verified = '';
  try {
    verified = readFileSync(join(folder, 'verified'), 'utf8');
  } catch {
    // Not installed: below.
  }
  if (!verified.startsWith(lock)) {
    throw new Error(`no obs-websocket-js of this lock in ${folder}: run scripts/install-deps`);
  }
  return createRequire(join(folder, 'package.json'))('obs-websocket-js/json');
}
