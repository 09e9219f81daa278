// SPDX-License-Identifier: GPL-2.0-or-later
// A source created before its producer: with the default settings it opens the channel on retry
// once the producer starts, its failed open logged once; with "reconnect_interval_ms" 0 it never
// looks again.
import { obsCase } from '../suite.mjs';
import { poll, sleep } from '../processes.mjs';

obsCase('reconnect on by default, 0 never', async (t) => {
  const obs = await t.startObs();
  const { defaultInputSettings } = await obs.call('GetInputDefaultSettings', { inputKind: 'audio_render' });
  t.figure('default reconnect_interval_ms', defaultInputSettings.reconnect_interval_ms);
  t.check(defaultInputSettings.reconnect_interval_ms > 0, 'the default interval looks again');

  const [later, never] = [t.channel(), t.channel()];
  await obs.call('CreateInput', t.audioInput('Default settings', later));
  await obs.call('CreateInput', t.audioInput('Never again', never, { reconnect_interval_ms: 0 }));
  await sleep(1000);
  await t.play({ channel: later });
  await t.play({ channel: never });
  const opened = await poll(() => obs.logLines(`opened on retry [${later}]`).length, (n) => n > 0);
  t.check(opened === 1, `the default source opened its channel on retry (${opened} lines)`);
  await sleep(2000);
  const failed = obs.logLines(`open audio shared memory failed [${later}]`).length;
  t.check(failed === 1, `its failed open logged once (${failed})`);
  t.check(obs.logLines(`opened on retry [${never}]`).length === 0, 'the source with 0 did not look again');
});
