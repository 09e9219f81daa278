// SPDX-License-Identifier: GPL-2.0-or-later
// A channel switch by SetInputSettings: in the mix, recorded across the switch, the first tone
// runs into the new channel's and the new one plays at its level. The old channel is left at
// the switch and the new one's first block comes within its 10 ms, so the switch may leave one
// silence of up to a block (two 10 ms windows of the analysis), and nothing else. The reader
// thread follows the switch, and its "status_changed" tells each real change once (a
// switch from a live channel to a live one is no "waiting"; "playing" comes once).
import { fileURLToPath } from 'node:url';
import { obsCase } from '../suite.mjs';
import { sleep } from '../processes.mjs';
import { excerpt, levelRuns } from '../tone.mjs';

const source = 'Producer audio';
const statusLog = fileURLToPath(new URL('../status_log.py', import.meta.url));
// The states status_log.py wrote, in order ("STATE (REASON)").
const marker = `status_changed ${source} `;
const states = (obs) => obs.logLines(marker).map((line) => line.slice(line.indexOf(marker) + marker.length));

obsCase('a channel switch by SetInputSettings', async (t) => {
  const obs = await t.startObs({ scripts: [statusLog] });
  const second = await t.play({ tone: 880 });
  const first = await t.playInto(obs, source, { tone: 440 });
  await sleep(1000);
  let before;
  const audio = await obs.recordDuring(async () => {
    await sleep(1000);
    before = states(obs);
    await obs.call('SetInputSettings', { inputName: source, inputSettings: { shared_memory_name: second.channel } });
    await sleep(1500);
  });
  const across = t.tone(audio);
  const silences = levelRuns(audio).filter((run) => run.silent);
  const shown = silences.map((r) => `${r.ms} ms`).join(', ') || 'none';
  t.figure('silences across the switch', shown);
  const oneBlock = silences.length === 0 || (silences.length === 1 && silences[0].ms <= 20);
  t.check(across.startMs === 0 && oneBlock, `one silence of a block at most (${shown})`);
  const first440 = t.tone(excerpt(audio, 0, 0.5));
  t.check(Math.abs(first440.frequency - 440) < 1, `the first channel's 440 Hz (${first440.frequency})`);
  const after = t.tone(excerpt(audio, across.recordedSeconds - 0.6, across.recordedSeconds - 0.1));
  t.figure('buffering added', obs.buffering().total, 'ms');
  t.check(Math.abs(after.frequency - 880) < 1, `the second channel's 880 Hz (${after.frequency})`);
  t.check(Math.abs(after.levelDb - -9.03) < 0.5, `at its level (${after.levelDb} dBFS)`);
  const readers = [obs.readerThreads(first.channel), obs.readerThreads(second.channel)];
  t.check(readers[0] === 0 && readers[1] === 1, `the reader thread follows (${readers.join(', ')})`);
  t.check(obs.logLines('too large').length === 0, 'no "too large" line in the log');
  const switched = states(obs).slice(before.length);
  console.log(`status_changed before the switch: ${before.join(', ')}; after: ${switched.join(', ')}`);
  t.figure('status_changed after the switch', switched.length);
  t.check(before.some((state) => state.startsWith('playing')), 'the script saw "playing" before the switch');
  t.check(!switched.some((state) => state.startsWith('waiting')), 'no "waiting" after the switch');
  t.check(switched.filter((state) => state.startsWith('playing')).length <= 1, '"playing" once at most');
});
