// SPDX-License-Identifier: GPL-2.0-or-later
// OBS's own mute and volume act on the source: the mix, recorded across the steps, holds one
// steady run per step at the level the volume gives the tone (a -6 dBFS sine is -9.03 dBFS RMS
// at 0 dB), silence only while muted, and no gap anywhere else.
import { obsCase } from '../suite.mjs';
import { sleep } from '../processes.mjs';
import { levelRuns } from '../tone.mjs';

const source = 'Producer audio';
const stepMs = 1000;
const steps = [
  { name: 'volume -6 dB', request: ['SetInputVolume', { inputVolumeDb: -6 }], level: -15.03 },
  { name: 'volume -20 dB', request: ['SetInputVolume', { inputVolumeDb: -20 }], level: -29.03 },
  { name: 'muted', request: ['SetInputMute', { inputMuted: true }], level: -Infinity },
  { name: 'unmuted', request: ['SetInputMute', { inputMuted: false }], level: -29.03 },
  { name: 'volume 0 dB', request: ['SetInputVolume', { inputVolumeDb: 0 }], level: -9.03 },
];

obsCase('mute and volume through OBS', async (t) => {
  const obs = await t.startObs();
  await t.playInto(obs, source);
  // The first second, in which libobs settles its buffering for the new source, is not recorded.
  await sleep(1000);
  const audio = await obs.recordDuring(async () => {
    await sleep(stepMs);
    for (const step of steps) {
      const [type, data] = step.request;
      await obs.call(type, { inputName: source, ...data });
      await sleep(stepMs);
    }
  });
  // Steady runs of at least half a step; the windows between them are where a step took effect.
  const runs = levelRuns(audio);
  const steady = runs.filter((run) => run.ms >= stepMs / 2);
  const expected = [{ name: 'volume 0 dB at the start', level: -9.03 }, ...steps];
  console.log(`steady runs: ${steady.map((r) => `${r.levelDb.toFixed(2)} dBFS for ${r.ms} ms`).join(', ')}`);
  t.check(steady.length === expected.length, `one steady run per step (${steady.length} of ${expected.length})`);
  expected.forEach((step, i) => {
    const level = steady[i]?.levelDb;
    t.figure(`level, ${step.name}`, level, 'dBFS RMS');
    const near = level === step.level || Math.abs(level - step.level) < 0.5;
    t.check(near, `${step.name}: ${level} dBFS, expected ${step.level}`);
  });
  // Each run with where it starts in the recording, so that a gap says where it was.
  let at = 0;
  const placed = runs.map((run) => ({ ...run, at: (at += run.ms) - run.ms }));
  const silences = placed.filter((run) => run.silent);
  t.check(
    silences.length === 1,
    `silent only while muted (${silences.map((r) => `${r.ms} ms at ${r.at} ms`).join(', ')} of ${at} ms)`,
  );
});
