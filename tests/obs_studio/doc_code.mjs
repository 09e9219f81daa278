// SPDX-License-Identifier: GPL-2.0-or-later
// The code the docs show, as a user copies it, with the docs' channel name ("my_audio") replaced
// by the case's own: the README's steps 2 and 3 (the player's command line, the obs-websocket
// request), and every fenced Python and Lua script of docs/install.md.
import { readFileSync } from 'node:fs';

const readme = new URL('../../README.md', import.meta.url);
const install = new URL('../../docs/install.md', import.meta.url);
const extensions = { python: 'py', lua: 'lua' };

function blocks(url, language) {
  const text = readFileSync(url, 'utf8');
  return [...text.matchAll(new RegExp(`^\`\`\`${language}\\n([\\s\\S]*?)^\`\`\`$`, 'gm'))].map((m) => m[1]);
}

// Step 2's arguments of build/linux/tools/audio-shm-play, and step 3's request (requestType,
// requestData).
export function readmeSteps(channel) {
  const command = blocks(readme, 'sh')
    .flatMap((block) => block.split('\n'))
    .find((line) => line.startsWith('build/linux/tools/audio-shm-play '));
  const request = blocks(readme, 'json')
    .map((block) => JSON.parse(block))
    .find((message) => message.d?.requestType === 'CreateInput');
  if (!command || !request) {
    throw new Error('README.md shows no audio-shm-play command line or no CreateInput request');
  }
  const args = command.split(/\s+/).slice(1).map((arg) => arg.replaceAll('my_audio', channel));
  const data = JSON.parse(JSON.stringify(request.d.requestData).replaceAll('my_audio', channel));
  return { playerArgs: args, requestType: request.d.requestType, requestData: data };
}

export function docScripts(channel) {
  return ['python', 'lua'].flatMap((language) =>
    blocks(install, language).map((code, index) => ({
      language,
      file: `doc_script_${index + 1}.${extensions[language]}`,
      code: code.replaceAll('my_audio', channel),
    })),
  );
}

// The obs-websocket-js client example of docs/install.md (the fenced JavaScript that calls the
// vendor), its connection pointed at URL with PASSWORD.
export function docClientExample(url, password) {
  const code = blocks(install, 'js').find((block) => block.includes('CallVendorRequest'));
  if (!code) {
    throw new Error('docs/install.md shows no obs-websocket-js client of the vendor');
  }
  return code.replace("'ws://127.0.0.1:4455'", JSON.stringify(url)).replace("'password'", JSON.stringify(password));
}
