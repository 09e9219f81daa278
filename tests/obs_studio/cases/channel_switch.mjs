// SPDX-License-Identifier: GPL-2.0-or-later
// A channel switch by SetInputSettings: the source plays the new channel's tone at once, without
// a gap, its reader thread follows it, and its "status_changed" tells each real change once (a
// switch from a live channel to a live one is no "waiting"; "playing" comes once).
import { fileURLToPath } from 'node:url';
import { obsCase } from '../suite.mjs';
import { sleep } from '../processes.mjs';

const source = 'Producer audio';
const statusLog = fileURLToPath(new URL('../status_log.py', import.meta.url));
// The states status_log.py wrote, in order ("STATE (REASON)").
const marker = `status_changed ${source} `;
const states = (obs) => obs.logLines(marker).map((line) => line.slice(line.indexOf(marker) + marker.length));

obsCase('a channel switch by SetInputSettings', async (t) => {
  const obs = await t.startObs({ scripts: [statusLog] });
  const second = await t.play({ tone: 880 });
  const first = await t.playInto(obs, source, { tone: 440 });
  await sleep(500);
  const first440 = t.tone(await obs.record(1));
  t.check(Math.abs(first440.frequency - 440) < 1, `the first channel's 440 Hz (${first440.frequency})`);

  const before = states(obs);
  await obs.call('SetInputSettings', { inputName: source, inputSettings: { shared_memory_name: second.channel } });
  await sleep(500);
  const after = t.tone(await obs.record(1));
  t.figure('buffering added', obs.buffering().total, 'ms');
  t.check(Math.abs(after.frequency - 880) < 1, `the second channel's 880 Hz (${after.frequency})`);
  t.check(Math.abs(after.levelDb - -9.03) < 0.5, `at its level (${after.levelDb} dBFS)`);
  t.check(after.gaps.length === 0 && after.startMs === 0, `no gap (${after.gaps.join(', ')} ms)`);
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
