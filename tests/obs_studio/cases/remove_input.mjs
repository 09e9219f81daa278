// SPDX-License-Identifier: GPL-2.0-or-later
// RemoveInput ends the source: its reader thread is gone, the mix is silent, OBS answers on, and
// a new source on the same channel reads it (the removed one let go of it). The mix, recorded
// across, is the tone, one silence, the tone again.
import { obsCase } from '../suite.mjs';
import { installedObsVersion } from '../obs_studio.mjs';
import { sleep } from '../processes.mjs';
import { levelRuns } from '../tone.mjs';

obsCase('RemoveInput', async (t) => {
  const obs = await t.startObs();
  const player = await t.playInto(obs, 'Producer audio');
  await sleep(1000);
  t.check(obs.readerThreads(player.channel) === 1, `one reader thread (${obs.readerThreads(player.channel)})`);

  const audio = await obs.recordDuring(async () => {
    await sleep(1000);
    await obs.call('RemoveInput', { inputName: 'Producer audio' });
    await sleep(1000);
    const { inputs } = await obs.call('GetInputList', {});
    t.check(!inputs.some((input) => input.inputName === 'Producer audio'), 'OBS no longer lists the input');
    t.check(obs.readerThreads(player.channel) === 0, `no reader thread (${obs.readerThreads(player.channel)})`);
    await obs.call('CreateInput', t.audioInput('Producer audio again', player.channel));
    await sleep(2000);
  });
  const runs = levelRuns(audio).filter((run) => run.ms >= 300);
  const shown = runs.map((r) => `${r.levelDb.toFixed(2)} dBFS for ${r.ms} ms`).join(', ');
  const tone = (run) => run && Math.abs(run.levelDb - -9.03) < 0.5;
  const ok = runs.length === 3 && tone(runs[0]) && runs[1].silent && tone(runs[2]);
  t.check(ok, `the tone, silence after the removal, the tone from the new source (${shown})`);
  t.check(obs.logLines('read by another source').length === 0, 'no "read by another source" line');
  const { obsVersion } = await obs.call('GetVersion');
  const installed = installedObsVersion();
  t.check(obsVersion.startsWith(installed), `OBS answers (${obsVersion}; the installed OBS is ${installed})`);
});
