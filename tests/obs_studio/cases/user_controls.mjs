// SPDX-License-Identifier: GPL-2.0-or-later
// The host-side settings (mute, sync offset, monitoring type) are applied when the source is
// created and when their value changes; the user's own controls in OBS (set here through
// obs-websocket, as OBS's mixer sets them) survive an update that leaves the setting as it was.
import { obsCase } from '../suite.mjs';
import { sleep } from '../processes.mjs';

const source = 'Producer audio';
const monitor = ['NONE', 'MONITOR_ONLY', 'MONITOR_AND_OUTPUT'].map((type) => `OBS_MONITORING_TYPE_${type}`);

// Each control: its setting's value at creation, the value the user gives it in OBS, and how OBS
// sets and reports it.
const controls = [
  {
    setting: 'mute',
    created: true,
    user: false,
    set: (obs, value) => obs.call('SetInputMute', { inputName: source, inputMuted: value }),
    get: async (obs) => (await obs.call('GetInputMute', { inputName: source })).inputMuted,
  },
  {
    setting: 'sync_offset',
    created: 100,
    user: 0,
    set: (obs, value) => obs.call('SetInputAudioSyncOffset', { inputName: source, inputAudioSyncOffset: value }),
    get: async (obs) => (await obs.call('GetInputAudioSyncOffset', { inputName: source })).inputAudioSyncOffset,
  },
  {
    setting: 'monitoring_type',
    created: 1,
    user: 0,
    set: (obs, value) => obs.call('SetInputAudioMonitorType', { inputName: source, monitorType: monitor[value] }),
    async get(obs) {
      const { monitorType } = await obs.call('GetInputAudioMonitorType', { inputName: source });
      return monitor.indexOf(monitorType);
    },
  },
];

async function expectAll(t, obs, when, valueOf) {
  for (const control of controls) {
    const got = await control.get(obs);
    t.check(got === valueOf(control), `${when}: ${control.setting} is ${got}, expected ${valueOf(control)}`);
  }
}

const update = (obs, settings) => obs.call('SetInputSettings', { inputName: source, inputSettings: settings });

obsCase('the user controls kept through updates', async (t) => {
  const obs = await t.startObs();
  const first = await t.play();
  const second = await t.play();
  const created = Object.fromEntries(controls.map((c) => [c.setting, c.created]));
  await obs.call('CreateInput', t.audioInput(source, first.channel, created));
  await sleep(300);
  await expectAll(t, obs, 'created', (c) => c.created);

  for (const control of controls) {
    await control.set(obs, control.user);
  }
  await expectAll(t, obs, 'set by the user', (c) => c.user);

  await update(obs, { shared_memory_name: second.channel });
  await sleep(300);
  await expectAll(t, obs, 'after an update of the channel only', (c) => c.user);
  await update(obs, created);
  await sleep(300);
  await expectAll(t, obs, 'after an update with the same settings', (c) => c.user);

  // A setting whose value changes is applied: to the user's value, then back to the first.
  await update(obs, Object.fromEntries(controls.map((c) => [c.setting, c.user])));
  await update(obs, created);
  await sleep(300);
  await expectAll(t, obs, 'after the settings changed back', (c) => c.created);
});
