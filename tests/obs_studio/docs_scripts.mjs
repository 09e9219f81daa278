// SPDX-License-Identifier: GPL-2.0-or-later
// The scripts docs/install.md shows, as a user copies them: every fenced Python and Lua block,
// with the doc's channel name replaced by the case's own.
import { readFileSync } from 'node:fs';

const doc = new URL('../../docs/install.md', import.meta.url);
const extensions = { python: 'py', lua: 'lua' };

export function docScripts(channel) {
  const text = readFileSync(doc, 'utf8');
  return [...text.matchAll(/^```(python|lua)\n([\s\S]*?)^```$/gm)].map((m, index) => ({
    language: m[1],
    file: `doc_script_${index + 1}.${extensions[m[1]]}`,
    code: m[2].replaceAll('my_audio', channel),
  }));
}
