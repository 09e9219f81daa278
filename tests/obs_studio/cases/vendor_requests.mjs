// SPDX-License-Identifier: GPL-2.0-or-later
// The vendor's requests from a real client: GetStatus of a playing source by name, ListChannels
// with a player live, Reconnect, every bad request answered with an error (the OBS still up and
// answering after them), and a source removed while requests for it are under way.
import { atLeast } from '../obs_studio.mjs';
import { obsCase } from '../suite.mjs';
import { sleep } from '../processes.mjs';
import { vendorCall } from '../vendor_calls.mjs';

const statusKeys = [
  'inputName', 'state', 'reason', 'channel', 'blocks_read', 'blocks_refused', 'blocks_skipped',
  'reconnects', 'drift_compensation', 'measured_ppm',
];

async function waitForState(obs, inputName, state) {
  for (;;) {
    const status = await vendorCall(obs, 'GetStatus', { inputName });
    if (status.state === state) {
      return status;
    }
    await sleep(50);
  }
}

obsCase('the vendor requests', async (t) => {
  const obs = await t.startObs();
  const player = await t.play();
  await obs.call('CreateInput', t.audioInput('Producer audio', player.channel));

  const status = await waitForState(obs, 'Producer audio', 'playing');
  console.log(`GetStatus: ${JSON.stringify(status)}`);
  t.check(statusKeys.every((key) => key in status), `GetStatus has every field (${Object.keys(status)})`);
  t.check(status.channel === player.channel && status.error === undefined, 'GetStatus names the channel');
  t.figure('blocks read at the first playing answer', status.blocks_read);

  // For the record: a GetStatus's round trip through obs-websocket, one after another.
  const rounds = 100;
  const started = process.hrtime.bigint();
  for (let i = 0; i < rounds; ++i) {
    await vendorCall(obs, 'GetStatus', { inputName: 'Producer audio' });
  }
  t.figure('GetStatus round trip, mean of 100', Number(process.hrtime.bigint() - started) / 1e6 / rounds, 'ms');

  const before = await vendorCall(obs, 'GetStatus', { inputName: 'Producer audio' });
  const reconnect = await vendorCall(obs, 'Reconnect', { inputName: 'Producer audio' });
  console.log(`Reconnect: ${JSON.stringify(reconnect)}`);
  t.check(reconnect.requested === true, 'Reconnect is taken');
  for (;;) {
    const after = await vendorCall(obs, 'GetStatus', { inputName: 'Producer audio' });
    if (after.reconnects > before.reconnects && after.state === 'playing') {
      t.figure('reconnects after Reconnect', after.reconnects);
      break;
    }
    await sleep(50);
  }
  t.check(obs.logLines('audio shared memory reopened on request').length === 1, 'one reopen line in the log');

  const huge = 'x'.repeat(1 << 20);
  const bad = [
    ['GetStatus', undefined, /inputName or inputUuid is required/],
    // obs-websocket 5.1 refuses an empty requestData itself; later versions hand it to the vendor.
    ['GetStatus', {}, atLeast(obs.obsWebSocketVersion, 5, 2) ? /inputName or inputUuid is required/ : /^refused: .*must not be empty/],
    ['GetStatus', { other: 1 }, /inputName or inputUuid is required/],
    ['GetStatus', { inputName: 7 }, /inputName must be a string/],
    ['GetStatus', { inputName: ['Producer audio'] }, /inputName must be a string/],
    ['GetStatus', { inputName: '' }, /inputName is empty/],
    ['GetStatus', { inputName: huge }, /inputName is longer than 4096 bytes/],
    ['GetStatus', { inputName: 'Producer audio', inputUuid: 'u' }, /not both/],
    ['GetStatus', { inputUuid: {} }, /inputUuid must be a string/],
    // OBS 29.0's libobs gives sources no UUIDs; a newer one looks the UUID up.
    ['GetStatus', { inputUuid: 'no-such-uuid' }, /gives sources no UUIDs|no input with the UUID/],
    ['GetStatus', { inputName: 'no such input' }, /no input with the name "no such input"/],
    ['GetStatus', { inputName: 'Scene' }, /is of kind "scene", not "audio_render"/],
    ['Reconnect', { inputName: false }, /inputName must be a string/],
    ['Reconnect', { inputName: 'no such input' }, /no input with the name/],
  ];
  for (const [type, data, expected] of bad) {
    const error = await vendorCall(obs, type, data).then(
      (response) => response.error ?? '',
      (refusal) => `refused: ${refusal.message}`,
    );
    const shown = JSON.stringify(data)?.slice(0, 60);
    t.check(expected.test(error), `${type} ${shown}: ${error}`);
  }
  const unknown = await obs.call('CallVendorRequest', { vendorName: 'audio_render', requestType: 'Nope' })
    .then(() => 'answered', (error) => error.message);
  t.check(unknown !== 'answered', `an unknown request type is refused by obs-websocket (${unknown})`);

  const { channels } = await vendorCall(obs, 'ListChannels');
  console.log(`ListChannels: ${JSON.stringify(channels)}`);
  const mine = (channels ?? []).find((c) => c.name === player.channel);
  t.check(mine !== undefined, `ListChannels lists ${player.channel}`);
  t.check(mine?.sample_rate === 48000 && mine?.channels === 2 && mine?.block_bytes > 0,
    `its format (${JSON.stringify(mine)})`);
  t.check(mine?.producer === true && mine?.reader === true, 'held by a producer and a reader');

  // A source removed while requests for it are under way: each is answered, with its status or
  // with "no input", and OBS goes on.
  const pending = [];
  for (let i = 0; i < 200; ++i) {
    pending.push(vendorCall(obs, i % 2 ? 'GetStatus' : 'Reconnect', { inputName: 'Producer audio' }));
    if (i === 100) {
      pending.push(obs.call('RemoveInput', { inputName: 'Producer audio' }));
    }
  }
  const answers = await Promise.all(pending);
  const kinds = { status: 0, reconnect: 0, gone: 0, other: 0 };
  for (const a of answers) {
    if (a?.state !== undefined) kinds.status += 1;
    else if (a?.requested === true) kinds.reconnect += 1;
    else if (/no input with the name/.test(a?.error ?? '')) kinds.gone += 1;
    else if (a !== undefined) kinds.other += 1;
  }
  console.log(`around the removal: ${JSON.stringify(kinds)}`);
  t.check(kinds.other === 0 && kinds.status + kinds.reconnect + kinds.gone === 200, 'every request answered');
  const afterwards = await vendorCall(obs, 'GetStatus', { inputName: 'Producer audio' });
  t.check(/no input with the name/.test(afterwards.error ?? ''), `after the removal: ${afterwards.error}`);
  const { obsVersion } = await obs.call('GetVersion');
  t.check(Boolean(obsVersion), `OBS still answers (${obsVersion})`);
  console.log(await player.stop());
});
