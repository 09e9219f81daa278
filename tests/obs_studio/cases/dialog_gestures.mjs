// SPDX-License-Identifier: GPL-2.0-or-later
// The properties dialog's gestures as OBS Studio's dialog applies them, through obs-websocket:
// every change at once (an update per keystroke, SetInputSettings with overlay), Cancel as the
// reset to the settings the source had before the dialog opened (SetInputSettings without
// overlay, which is obs_source_reset_settings), the typed name's button as the dialog presses it.
// The source plays only the channel its settings name; a name half typed opens nothing.
import { obsCase } from '../suite.mjs';
import { poll, sleep } from '../processes.mjs';
import { vendorCall } from '../vendor_calls.mjs';

const status = (obs, inputName) => vendorCall(obs, 'GetStatus', { inputName });

async function settled(obs, inputName, passes, what) {
  const last = await poll(() => status(obs, inputName), passes);
  if (!passes(last)) {
    throw new Error(`${inputName}: ${what} not reached; GetStatus ${JSON.stringify(last)}`);
  }
  return last;
}

// Whether a reader holds each of CHANNELS, as ListChannels says; asked again while a list cut
// by other suites' channels leaves one of them out.
async function readers(obs, channels) {
  const ask = async () => {
    const { channels: listed } = await vendorCall(obs, 'ListChannels');
    return channels.map((name) => listed.find((c) => c.name === name)?.reader ?? 'not listed');
  };
  return poll(ask, (marks) => marks.every((m) => m !== 'not listed'));
}

obsCase('the dialog plays only the channel its settings name', async (t) => {
  const obs = await t.startObs();
  const picked = await t.play();
  const saved = await t.play();

  // Cancel on a new source: created without settings, as "+" makes it, a channel picked in the
  // list, then Cancel.
  await obs.call('CreateInput', { sceneName: 'Scene', inputName: 'New', inputKind: 'audio_render', inputSettings: {} });
  await obs.call('SetInputSettings', { inputName: 'New', inputSettings: { shared_memory_name: picked.channel } });
  await settled(obs, 'New', (s) => s.state === 'playing', 'playing the pick');
  await obs.call('SetInputSettings', { inputName: 'New', inputSettings: {}, overlay: false });
  const cancelled = await settled(obs, 'New', (s) => s.state === 'no_name', 'no channel after Cancel');
  const { inputSettings } = await obs.call('GetInputSettings', { inputName: 'New' });
  t.figure('after Cancel on a new source', `${JSON.stringify(inputSettings)}, ${cancelled.state}, channel "${cancelled.channel}"`);
  t.check(cancelled.channel === '', 'Cancel on a new source: no channel');
  const [pickedReader] = await readers(obs, [picked.channel]);
  t.check(pickedReader === false, `the picked channel let go (reader ${pickedReader})`);

  // Cancel on a source with a saved channel: back on it.
  await obs.call('CreateInput', t.audioInput('Saved', saved.channel));
  await settled(obs, 'Saved', (s) => s.state === 'playing', 'playing its saved channel');
  const { inputSettings: before } = await obs.call('GetInputSettings', { inputName: 'Saved' });
  await obs.call('SetInputSettings', { inputName: 'Saved', inputSettings: { shared_memory_name: picked.channel } });
  await settled(obs, 'Saved', (s) => s.channel === picked.channel && s.state === 'playing', 'playing the pick');
  await obs.call('SetInputSettings', { inputName: 'Saved', inputSettings: before, overlay: false });
  const back = await settled(obs, 'Saved', (s) => s.channel === saved.channel && s.state === 'playing', 'back on its channel');
  t.check(back.channel === saved.channel, `Cancel: back on the saved channel (${back.channel}, ${back.state})`);

  // Defaults, then OK: the settings cleared, no channel.
  await obs.call('SetInputSettings', { inputName: 'Saved', inputSettings: {}, overlay: false });
  const defaults = await settled(obs, 'Saved', (s) => s.state === 'no_name', 'no channel after Defaults');
  t.check(defaults.channel === '', 'Defaults: no channel');
  await obs.call('RemoveInput', { inputName: 'Saved' });

  // Typing a name not live yet while channels it passes through are live, one of them read by
  // another source: a keystroke an update, then the field's button.
  const base = `d${process.pid}_`;
  const studio = await t.play({ channel: `${base}studio` });
  const stu = await t.play({ channel: `${base}stu` });
  const studioB = await t.play({ channel: `${base}studio_b` });
  await obs.call('CreateInput', t.audioInput('Other', studioB.channel));
  await settled(obs, 'Other', (s) => s.state === 'playing', 'the other reader playing');
  await obs.call('CreateInput', { sceneName: 'Scene', inputName: 'Typed', inputKind: 'audio_render', inputSettings: {} });
  const watched = [studio.channel, stu.channel];
  for (const typed of ['s', 'st', 'stu', 'studio_x']) {
    await obs.call('SetInputSettings', { inputName: 'Typed', inputSettings: { typed_channel_name: base + typed } });
    await sleep(200);
    const s = await status(obs, 'Typed');
    const marks = await readers(obs, watched);
    const other = await status(obs, 'Other');
    t.figure(`after typing "${typed}"`, `${s.state}, blocks read ${s.blocks_read}; readers of studio, stu: ${marks.join(', ')}; the other source ${other.state}`);
    t.check(s.state === 'no_name' && s.blocks_read === 0, `"${typed}": no channel opened`);
    t.check(marks.every((m) => m === false), `"${typed}": no claim on studio or stu`);
    t.check(other.state === 'playing', `"${typed}": the other source still plays studio_b`);
  }
  await obs.call('PressInputPropertiesButton', { inputName: 'Typed', propertyName: 'use_typed_channel' });
  const chosen = await settled(obs, 'Typed', (s) => s.channel === `${base}studio_x`, 'the typed name in use');
  t.check(chosen.state === 'opening', `the typed name in use, its producer not there yet (${chosen.state})`);
  const { inputSettings: typedSettings } = await obs.call('GetInputSettings', { inputName: 'Typed' });
  t.check(typedSettings.shared_memory_name === `${base}studio_x`, `"shared_memory_name" set (${JSON.stringify(typedSettings)})`);

  // The list the dialog shows: sorted, each item saying what it is.
  const { propertyItems } = await obs.call('GetInputPropertiesListPropertyItems', {
    inputName: 'Typed',
    propertyName: 'shared_memory_name',
  });
  const ours = propertyItems.filter((item) => item.itemValue.startsWith(base));
  console.log(`listed: ${ours.map((item) => item.itemName).join(' | ')}`);
  const names = ours.map((item) => item.itemValue);
  t.check(JSON.stringify(names) === JSON.stringify([...names].sort()), 'sorted by name');
  const label = (name) => ours.find((item) => item.itemValue === name)?.itemName ?? '';
  t.check(label(studioB.channel).endsWith('(read by another source)'), `studio_b marked: ${label(studioB.channel)}`);
  t.check(label(stu.channel) === `${stu.channel} \u2014 48 kHz stereo`, `stu: ${label(stu.channel)}`);
  t.check(label(`${base}studio_x`) === `${base}studio_x (no producer)`, `its own channel kept: ${label(`${base}studio_x`)}`);

  // A script's "shared_memory_name" still opens the channel at once.
  await obs.call('SetInputSettings', { inputName: 'Typed', inputSettings: { shared_memory_name: stu.channel } });
  const scripted = await settled(obs, 'Typed', (s) => s.channel === stu.channel && s.state === 'playing', 'the script\'s channel playing');
  t.check(scripted.state === 'playing', 'a script\'s name plays at once');
});
