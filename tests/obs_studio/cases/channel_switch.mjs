// SPDX-License-Identifier: GPL-2.0-or-later
// A channel switch by SetInputSettings: the source plays the new channel's tone at once, without
// a gap, and its reader thread follows it.
import { obsCase } from '../suite.mjs';
import { sleep } from '../processes.mjs';

const source = 'Producer audio';

obsCase('a channel switch by SetInputSettings', async (t) => {
  const obs = await t.startObs();
  const second = await t.play({ tone: 880 });
  const first = await t.playInto(obs, source, { tone: 440 });
  await sleep(500);
  const before = t.tone(await obs.record(1));
  t.check(Math.abs(before.frequency - 440) < 1, `the first channel's 440 Hz (${before.frequency})`);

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
});
