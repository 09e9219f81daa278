// SPDX-License-Identifier: GPL-2.0-or-later
// The README's three steps as a user takes them: the module installed (step 1), the player
// started with step 2's command line, the source created by step 3's request, both taken from
// README.md; OBS's mix recorded: the tone at its frequency and level, with no gap, and no "too
// large" line in OBS's log.
import { readmeSteps } from '../doc_code.mjs';
import { obsCase } from '../suite.mjs';
import { sleep } from '../processes.mjs';

obsCase('the README three steps', async (t) => {
  const obs = await t.startObs();
  for (const file of ['bin/64bit/plugin_qz_audio_render.so', 'data/locale/en-US.ini']) {
    const installed = obs.installed.includes(`/obs-studio/plugins/plugin_qz_audio_render/${file}`);
    t.check(installed, `cmake --install put ${file} into the plug-in folder`);
  }
  t.check(obs.logLines('audio render module loaded').length === 1, 'OBS loaded the module from there');
  const { inputKinds } = await obs.call('GetInputKindList', { unversioned: false });
  t.check(inputKinds.includes('audio_render'), 'OBS lists the input kind audio_render');

  const channel = t.channel();
  const steps = readmeSteps(channel);
  console.log(`step 2: audio-shm-play ${steps.playerArgs.join(' ')}`);
  console.log(`step 3: ${steps.requestType} ${JSON.stringify(steps.requestData)}`);
  const player = await t.play({ channel, commandLine: steps.playerArgs });
  await obs.call(steps.requestType, steps.requestData);
  await sleep(1000);
  const tone = t.tone(await obs.record(3));
  t.figure('recorded', tone.recordedSeconds, 's');
  t.figure('tone', tone.seconds, 's');
  t.figure('level', tone.levelDb, 'dBFS RMS');
  t.figure('frequency', tone.frequency, 'Hz');
  t.figure('gaps', tone.gaps.length);
  t.figure('buffering added', obs.buffering().total, 'ms');
  t.check(
    tone.recordedSeconds > 2.5 && tone.startMs === 0 && tone.seconds > tone.recordedSeconds - 0.02,
    `the tone fills the recording (${tone.seconds} s of ${tone.recordedSeconds} s)`,
  );
  t.check(Math.abs(tone.frequency - 440) < 1, `the tone is 440 Hz (${tone.frequency})`);
  t.check(Math.abs(tone.levelDb - -9.03) < 0.5, `a -6 dBFS sine is -9.03 dBFS RMS (${tone.levelDb})`);
  t.check(tone.gaps.length === 0, `no gap in the tone (${tone.gaps.slice(0, 10).join(', ')} ms)`);
  t.check(obs.logLines('too large').length === 0, 'no "too large" line in the log');
  console.log(await player.stop());
});
