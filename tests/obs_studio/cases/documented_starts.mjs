// SPDX-License-Identifier: GPL-2.0-or-later
// The documented start (player held, source created, player released) with the project's own
// player, whose blocks are whole when it moves write_index: in each of 10 OBS starts, one after
// the other, OBS adds one of libobs's 1024-frame ticks of audio buffering (21 ms at 48 kHz) for
// the source (the source's start lead asks for it), and the tone plays. A reader held from the
// processor between timing its lead and handing it over, on a busy machine, can make it two: at
// most one start of the ten may have two ticks, none more. One OBS at a time: ten OBS starting at once on a
// small machine keep each other's audio threads from the processor, which is no start a user
// makes.
import { obsCase } from '../suite.mjs';
import { sleep } from '../processes.mjs';

const starts = 10;
const oneTickMs = 21;
const twoTicksMs = 42;

function audioLines(log) {
  const lines = log.split('\n').filter((line) => /audio|time_stamp|User added source/.test(line));
  return lines.slice(0, 60);
}

async function start(t) {
  const obs = await t.startObs();
  await t.playInto(obs, 'Producer audio');
  await sleep(3000);
  const tone = t.tone(await obs.record(1));
  const buffering = obs.buffering().total;
  // A start that buffered more than two ticks keeps what OBS and the source logged of its audio,
  // from the start on (the log's end alone shows only the last of the buffering lines).
  const told = buffering > twoTicksMs ? audioLines(obs.log()) : [];
  await obs.stop();
  return { buffering, tone, told };
}

obsCase('the documented start in 10 OBS starts', async (t) => {
  const results = [];
  for (let i = 0; i < starts; ++i) {
    results.push(await start(t));
  }
  console.log(`buffering added: ${results.map((r) => `${r.buffering} ms`).join(', ')}`);
  const withinOne = results.filter((r) => r.buffering <= oneTickMs).length;
  t.figure('starts within one tick', withinOne);
  t.check(withinOne >= starts - 1, `${withinOne} of ${starts} starts within one tick, ${starts - 1} at least`);
  results.forEach((r, i) => {
    if (r.told.length > 0) {
      console.log(`--- start ${i + 1}, what OBS logged of its audio:\n${r.told.join('\n')}`);
    }
    t.check(r.buffering <= twoTicksMs, `start ${i + 1}: ${r.buffering} ms of buffering, two ticks at most`);
    const level = r.tone.levelDb.toFixed(2);
    t.check(Math.abs(r.tone.levelDb - -9.03) < 0.5, `start ${i + 1}: the tone plays (${level} dBFS)`);
  });
});
