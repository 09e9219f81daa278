// SPDX-License-Identifier: GPL-2.0-or-later
// What OBS's log tells of its audio: the buffering libobs added, and the module's lines.
import { readdirSync, readFileSync } from 'node:fs';
import { join } from 'node:path';

// The log of the one run whose configuration folder is STUDIO (obs-studio/logs holds one file).
export function readLog(studio) {
  const folder = join(studio, 'logs');
  let names = [];
  try {
    names = readdirSync(folder).filter((name) => name.endsWith('.txt'));
  } catch {
    return '';
  }
  return names.map((name) => readFileSync(join(folder, name), 'utf8')).join('');
}

// libobs's "adding N milliseconds of audio buffering, total audio buffering is now T
// milliseconds (source: S)": each addition, and the total at the end (0 when none was added).
export function audioBuffering(log) {
  const pattern = new RegExp(
    'adding (\\d+) milliseconds of audio buffering, ' +
      'total audio buffering is now (\\d+) milliseconds(?: \\(source: (.*)\\))?',
    'g',
  );
  const additions = [...log.matchAll(pattern)].map((m) => ({ ms: +m[1], total: +m[2], source: m[3] ?? '' }));
  return { additions, total: additions.length ? Math.max(...additions.map((a) => a.total)) : 0 };
}

export function linesWith(log, text) {
  return log.split('\n').filter((line) => line.includes(text));
}
