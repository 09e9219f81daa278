// SPDX-License-Identifier: GPL-2.0-or-later
// The documented start (player held, source created, player released) with the project's own
// player, whose blocks are whole when it moves write_index: in each of 10 OBS starts, one after
// the other, OBS adds at most one of libobs's 1024-frame ticks of audio buffering (21 ms at
// 48 kHz) for the source, and the tone plays. One OBS at a time: ten OBS starting at once on a
// small machine keep each other's audio threads from the processor, which is no start a user
// makes.
import { obsCase } from '../suite.mjs';
import { sleep } from '../processes.mjs';

const starts = 10;
const oneTickMs = 21;

async function start(t) {
  const obs = await t.startObs();
  await t.playInto(obs, 'Producer audio');
  await sleep(3000);
  const tone = t.tone(await obs.record(1));
  const buffering = obs.buffering().total;
  await obs.stop();
  return { buffering, tone };
}

obsCase('the documented start in 10 OBS starts', async (t) => {
  const results = [];
  for (let i = 0; i < starts; ++i) {
    results.push(await start(t));
  }
  console.log(`buffering added: ${results.map((r) => `${r.buffering} ms`).join(', ')}`);
  t.figure('starts within one tick', results.filter((r) => r.buffering <= oneTickMs).length);
  results.forEach((r, i) => {
    t.check(r.buffering <= oneTickMs, `start ${i + 1}: ${r.buffering} ms of buffering, one tick at most`);
    const level = r.tone.levelDb.toFixed(2);
    t.check(Math.abs(r.tone.levelDb - -9.03) < 0.5, `start ${i + 1}: the tone plays (${level} dBFS)`);
  });
});
