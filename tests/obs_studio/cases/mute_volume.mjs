// SPDX-License-Identifier: GPL-2.0-or-later
// OBS's own mute and volume act on the source: the mix recorded after each step has the tone at
// the level the volume gives it (a -6 dBFS sine is -9.03 dBFS RMS at 0 dB), or nothing when
// muted, and no gap.
import { obsCase } from '../suite.mjs';
import { sleep } from '../processes.mjs';

const source = 'Producer audio';
const steps = [
  { name: 'volume 0 dB', request: ['SetInputVolume', { inputVolumeDb: 0 }], level: -9.03 },
  { name: 'volume -6 dB', request: ['SetInputVolume', { inputVolumeDb: -6 }], level: -15.03 },
  { name: 'volume -20 dB', request: ['SetInputVolume', { inputVolumeDb: -20 }], level: -29.03 },
  { name: 'muted', request: ['SetInputMute', { inputMuted: true }], level: null },
  { name: 'unmuted', request: ['SetInputMute', { inputMuted: false }], level: -29.03 },
  { name: 'volume 0 dB again', request: ['SetInputVolume', { inputVolumeDb: 0 }], level: -9.03 },
];

obsCase('mute and volume through OBS', async (t) => {
  const obs = await t.startObs();
  await t.playInto(obs, source);
  // The first second, in which libobs settles its buffering for the new source, is not measured.
  await sleep(1000);
  for (const step of steps) {
    const [type, data] = step.request;
    await obs.call(type, { inputName: source, ...data });
    await sleep(300);
    const tone = t.tone(await obs.record(1));
    t.figure(`level, ${step.name}`, tone.levelDb, 'dBFS RMS');
    if (step.level === null) {
      t.check(tone.seconds === 0, `${step.name}: the mix is silent (${tone.seconds} s of tone)`);
    } else {
      t.check(Math.abs(tone.levelDb - step.level) < 0.5, `${step.name}: ${tone.levelDb} dBFS, expected ${step.level}`);
      t.check(tone.gaps.length === 0 && tone.startMs === 0, `${step.name}: no gap (${tone.gaps.join(', ')} ms)`);
    }
  }
});
