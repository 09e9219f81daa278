// SPDX-License-Identifier: GPL-2.0-or-later
// RemoveInput ends the source: its reader thread is gone, the mix is silent, OBS answers on, and
// a new source on the same channel reads it (the removed one let go of it).
import { obsCase } from '../suite.mjs';
import { sleep } from '../processes.mjs';

obsCase('RemoveInput', async (t) => {
  const obs = await t.startObs();
  const player = await t.playInto(obs, 'Producer audio');
  await sleep(500);
  t.check(obs.readerThreads(player.channel) === 1, `one reader thread (${obs.readerThreads(player.channel)})`);

  await obs.call('RemoveInput', { inputName: 'Producer audio' });
  await sleep(500);
  const { inputs } = await obs.call('GetInputList', {});
  t.check(!inputs.some((input) => input.inputName === 'Producer audio'), 'OBS no longer lists the input');
  t.check(obs.readerThreads(player.channel) === 0, `no reader thread (${obs.readerThreads(player.channel)})`);
  const silent = t.tone(await obs.record(1));
  t.check(silent.seconds === 0, `the mix is silent (${silent.seconds} s of tone)`);

  await obs.call('CreateInput', t.audioInput('Producer audio again', player.channel));
  await sleep(1000);
  const tone = t.tone(await obs.record(1));
  t.check(Math.abs(tone.levelDb - -9.03) < 0.5, `a new source plays the channel (${tone.levelDb} dBFS)`);
  t.check(obs.logLines('read by another source').length === 0, 'no "read by another source" line');
  const { obsVersion } = await obs.call('GetVersion');
  t.check(obsVersion.startsWith('29.'), `OBS answers (${obsVersion})`);
});
