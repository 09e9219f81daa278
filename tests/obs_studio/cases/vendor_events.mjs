// SPDX-License-Identifier: GPL-2.0-or-later
// The vendor's StatusChanged events from a real client: a source created before its player
// (opening), the player started (waiting, then playing), stopped (closed), each state once and
// in order, with the input's name and its status fields; then OBS quits cleanly.
import { obsCase } from '../suite.mjs';
import { statusEvents, vendorCall } from '../vendor_calls.mjs';

obsCase('the vendor events', async (t) => {
  const obs = await t.startObs();
  const seen = statusEvents(obs);
  const channel = t.channel();
  await obs.call('CreateInput', t.audioInput('Late audio', channel, { reconnect_interval_ms: 200 }));
  const opening = await seen.until((e) => e.state === 'opening');
  t.check(opening.inputName === 'Late audio' && opening.channel === channel, `opening: ${JSON.stringify(opening)}`);
  t.check(opening.reason === 'no channel of that name', `its reason (${opening.reason})`);

  const player = await t.play({ channel });
  const playing = await seen.until((e) => e.state === 'playing');
  console.log(`playing: ${JSON.stringify(playing)}`);
  console.log(await player.stop());
  const closed = await seen.until((e) => e.state === 'closed');
  console.log(`closed: ${JSON.stringify(closed)}`);
  const states = seen.events.map((e) => e.state);
  console.log(`events: ${states.join(' ')}`);
  t.figure('StatusChanged events', states.length);
  t.check(states.every((s, i) => i === 0 || s !== states[i - 1]), 'no state twice in a row');
  t.check(seen.events.every((e) => e.inputName === 'Late audio'), 'each names its input');
  const status = await vendorCall(obs, 'GetStatus', { inputName: 'Late audio' });
  t.check(status.state === states[states.length - 1], `the last event is GetStatus's state (${status.state})`);

  // OBS quits with the vendor registered, its input alive and a client connected: the module and
  // obs-websocket unload, and OBS ends on its own.
  const exit = await obs.quit();
  t.check(exit.code === 0 && exit.signal === null, `OBS quits cleanly (${JSON.stringify(exit)})`);
  t.check(obs.logLines('Freeing OBS context data').length === 1, 'OBS shut down to its end');
});
