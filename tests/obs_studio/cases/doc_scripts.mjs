// SPDX-License-Identifier: GPL-2.0-or-later
// The scripts of docs/install.md in OBS 29's own Python and Lua scripting, each loaded from the
// scene collection, as OBS loads a user's scripts, into an OBS of its own beside a saved source
// "Producer audio" (reconnect_interval_ms 1000), with the script's channel played once OBS is
// up. What a script does is shown in OBS:
// - one that sets "shared_memory_name" gives the saved source (saved without one) the channel;
// - one on `status_changed` writes the source's state changes into OBS's log: "playing" once
//   its producer plays, and for a switch to a live channel no "waiting" and one "playing".
import { writeFileSync } from 'node:fs';
import { join } from 'node:path';
import { docScripts } from '../doc_code.mjs';
import { obsCase } from '../suite.mjs';
import { poll, sleep } from '../processes.mjs';

const source = 'Producer audio';

function savedSource(settings) {
  return { id: 'audio_render', name: source, settings, mixers: 255, volume: 1.0, enabled: true };
}

// OBS writes a script's output as "[Python: FILE] text" or "[Lua: FILE] text".
const scriptLines = (obs, script) => obs.logLines(`: ${script.file}] `);

async function runScript(t, index) {
  const channel = t.channel();
  const script = docScripts(channel)[index];
  const path = join(t.folder, script.file);
  writeFileSync(path, script.code);
  const setsChannel = script.code.includes('"shared_memory_name"');
  const watchesStatus = script.code.includes('"status_changed"');
  const settings = { reconnect_interval_ms: 1000, ...(setsChannel ? {} : { shared_memory_name: channel }) };
  const obs = await t.startObs({ sources: [savedSource(settings)], scripts: [path] });
  await t.play({ channel });
  const name = `${script.file} (${script.language})`;
  if (setsChannel) {
    const settingsChannel = async () =>
      (await obs.call('GetInputSettings', { inputName: source })).inputSettings.shared_memory_name;
    const set = await poll(settingsChannel, (value) => value === channel, 15000);
    t.check(set === channel, `${name}: the saved source's channel is "${set}"`);
  }
  if (watchesStatus) {
    const playing = (lines) => lines.some((line) => line.includes('playing'));
    const started = await poll(() => scriptLines(obs, script), playing, 15000);
    t.check(playing(started), `${name}: "playing" in OBS's log once the producer plays`);

    const next = await t.play();
    await sleep(1500);
    await obs.call('SetInputSettings', { inputName: source, inputSettings: { shared_memory_name: next.channel } });
    await sleep(2500);
    const switched = scriptLines(obs, script).slice(started.length);
    console.log(`${name}, started:\n${started.join('\n')}\nafter the switch:\n${switched.join('\n')}`);
    t.figure(`${script.file}: status lines after a switch to a live channel`, switched.length);
    t.check(!switched.some((line) => line.includes('waiting')), `${name}: no "waiting" after the switch`);
    t.check(switched.filter((line) => line.includes('playing')).length <= 1, `${name}: "playing" once at most`);
  }
  t.check(setsChannel || watchesStatus, `${name} sets the channel or watches the status`);
}

obsCase('the documented scripts in OBS', async (t) => {
  const scripts = docScripts('my_audio');
  const languages = new Set(scripts.map((s) => s.language));
  const both = languages.has('python') && languages.has('lua');
  t.check(both, `docs/install.md shows Python and Lua (${scripts.length} scripts)`);
  await Promise.all(scripts.map((_, index) => runScript(t, index)));
});
