// SPDX-License-Identifier: GPL-2.0-or-later
// The obs-websocket-js example of docs/install.md run as a user's app runs it, against a playing
// source: its GetStatus, ListChannels and Reconnect answered, and its StatusChanged handler
// called when the player stops.
import { obsCase } from '../suite.mjs';
import { loadClient } from '../client.mjs';
import { docClientExample } from '../doc_code.mjs';
import { poll } from '../processes.mjs';
import { vendorCall } from '../vendor_calls.mjs';

obsCase('the documented vendor client', async (t) => {
  const obs = await t.startObs();
  const player = await t.play();
  await obs.call('CreateInput', t.audioInput('Producer audio', player.channel));
  const status = await poll(
    () => vendorCall(obs, 'GetStatus', { inputName: 'Producer audio' }),
    (s) => s.state === 'playing',
    30000,
  );
  if (status.state !== 'playing') {
    throw new Error(`the source is not playing after 30 s: ${JSON.stringify(status)}`);
  }

  // The example as written, its import served by the suite's obs-websocket-js.
  const code = docClientExample(obs.url, obs.password).replace(
    "import OBSWebSocket from 'obs-websocket-js';",
    'const OBSWebSocket = Client;',
  );
  const printed = [];
  const shown = { log: (...args) => printed.push(args.map((a) => (typeof a === 'string' ? a : JSON.stringify(a))).join(' ')) };
  const AsyncFunction = Object.getPrototypeOf(async () => {}).constructor;
  const { OBSWebSocket } = loadClient(t.env.client);
  const app = await new AsyncFunction('Client', 'console', `${code}\nreturn obs;`)(OBSWebSocket, shown);
  try {
    console.log(printed.join('\n'));
    t.check(/"state":"playing"/.test(printed[0] ?? ''), 'its GetStatus prints the playing status');
    t.check(printed[1]?.includes(player.channel), 'its ListChannels prints the channel');
    console.log(await player.stop());
    const closed = 'Producer audio is now closed ';
    await poll(
      () => printed.includes(closed),
      (heard) => heard,
      30000,
    );
    t.check(printed.includes(closed), `its event handler heard the close within 30 s (it printed: ${printed.slice(2).join('; ')})`);
  } finally {
    await app.disconnect();
  }
});
