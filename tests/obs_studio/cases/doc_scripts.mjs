// SPDX-License-Identifier: GPL-2.0-or-later
// The scripts of docs/install.md in OBS 29's own Python and Lua scripting, each loaded from the
// scene collection, as OBS loads a user's scripts, into an OBS of its own beside a saved source
// "Producer audio":
// - a script that sets "shared_memory_name" gives the saved source (no channel) the channel;
// - a script on `status_changed` writes the source's state changes into OBS's log: "playing"
//   once its producer starts, and once only for a switch to a live channel (no "waiting").
import { writeFileSync } from 'node:fs';
import { join } from 'node:path';
import { docScripts } from '../doc_code.mjs';
import { obsCase } from '../suite.mjs';
import { sleep } from '../processes.mjs';

const source = 'Producer audio';

function savedSource(settings) {
  return { id: 'audio_render', name: source, settings, mixers: 255, volume: 1.0, enabled: true };
}

// OBS writes a script's output as "[Python: FILE] text" or "[Lua: FILE] text".
const scriptLines = (obs, script) => obs.logLines(`: ${script.file}] `);

async function settingsChannel(obs) {
  const { inputSettings } = await obs.call('GetInputSettings', { inputName: source });
  return inputSettings.shared_memory_name;
}

async function setsChannel(t, script, path) {
  const player = await t.play();
  const obs = await t.startObs({ sources: [savedSource({})], scripts: [path] });
  let channel;
  for (let waited = 0; waited < 5000 && channel !== player.channel; waited += 250) {
    channel = await settingsChannel(obs);
    await sleep(250);
  }
  t.check(channel === player.channel, `${script.file} (${script.language}): the source's channel is "${channel}"`);
  console.log(scriptLines(obs, script).join('\n'));
}

async function reportsStatus(t, script, path) {
  const channel = t.channel();
  const obs = await t.startObs({
    sources: [savedSource({ shared_memory_name: channel, reconnect_interval_ms: 1000 })],
    scripts: [path],
  });
  await t.play({ channel });
  await sleep(3000);
  const started = scriptLines(obs, script);
  t.check(started.some((line) => line.includes('playing')), `${script.file}: "playing" once the producer starts`);

  const next = await t.play();
  await sleep(1500);
  await obs.call('SetInputSettings', { inputName: source, inputSettings: { shared_memory_name: next.channel } });
  await sleep(2500);
  const switched = scriptLines(obs, script).slice(started.length);
  console.log(`${script.file}, started:\n${started.join('\n')}\nafter the switch:\n${switched.join('\n')}`);
  t.figure(`${script.file}: status lines after a switch to a live channel`, switched.length);
  t.check(!switched.some((line) => line.includes('waiting')), `${script.file}: no "waiting" after the switch`);
  t.check(switched.filter((line) => line.includes('playing')).length <= 1, `${script.file}: "playing" at most once`);
}

obsCase('the documented scripts in OBS', async (t) => {
  const scripts = docScripts(t.channel());
  const languages = new Set(scripts.map((s) => s.language));
  const both = languages.has('python') && languages.has('lua');
  t.check(both, `docs/install.md shows Python and Lua (${scripts.length} scripts)`);
  await Promise.all(
    scripts.map((script) => {
      const path = join(t.folder, script.file);
      writeFileSync(path, script.code);
      return script.code.includes('status_changed') ? reportsStatus(t, script, path) : setsChannel(t, script, path);
    }),
  );
});
