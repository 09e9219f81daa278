// SPDX-License-Identifier: GPL-2.0-or-later
// The properties view's channel list, as a client (and OBS's own dialog) reads it: the channels
// a producer holds on this machine are offered, one whose producer has ended is not.
import { obsCase } from '../suite.mjs';
import { sleep } from '../processes.mjs';

const source = 'Producer audio';

async function listed(obs) {
  const { propertyItems } = await obs.call('GetInputPropertiesListPropertyItems', {
    inputName: source,
    propertyName: 'shared_memory_name',
  });
  return propertyItems.map((item) => item.itemValue);
}

obsCase('the properties view lists the live channels', async (t) => {
  const obs = await t.startObs();
  const players = [await t.playInto(obs, source), await t.play(), await t.play()];
  await sleep(300);
  const before = await listed(obs);
  console.log(`listed: ${before.join(', ')}`);
  for (const player of players) {
    t.check(before.includes(player.channel), `${player.channel} is listed`);
  }
  const ended = players.pop();
  await ended.stop();
  await sleep(300);
  const after = await listed(obs);
  t.check(!after.includes(ended.channel), `${ended.channel}, whose producer ended, is not listed`);
  t.check(players.every((p) => after.includes(p.channel)), 'the live channels stay listed');
});
