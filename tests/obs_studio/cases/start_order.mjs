// SPDX-License-Identifier: GPL-2.0-or-later
// However the producer started before the source reads, OBS adds no more audio buffering than
// with the documented order (player held, source created, player released), and logs no "too
// large" line. Each row runs in an OBS of its own (libobs's buffering never shrinks within a
// session), side by side in one run as far as the machine's cores allow (below); the documented
// order runs three times for its spread.
// The documented order itself adds 0 to 2 of libobs's 1024-frame ticks (21 ms at 48 kHz) from
// start to start, so a row may add one tick more than the largest of its runs, and the bound is
// never below two ticks. A name that cannot be opened (yet) is logged once, not on every retry.
import { availableParallelism } from 'node:os';
import { obsCase } from '../suite.mjs';
import { sleep } from '../processes.mjs';

// OBS instances at once: all ten rows on a machine of five cores or more; on a smaller one
// fewer, as ten OBS and their players side by side starve each other of the processor there.
const atOnce = Math.max(5, 2 * availableParallelism());

// libobs's tick at OBS's 48 kHz, in ms (its log rounds each total down to whole ms).
const tickMs = (1024 * 1000) / 48000;
const ticks = (ms) => Math.round(ms / tickMs);
const source = 'Producer audio';

const documented = (t, obs, name = source) => t.playInto(obs, name);

// The player started SECONDS before the source is created.
const startedBefore = (seconds) => async (t, obs) => {
  const player = await t.play();
  await sleep(player.startedAt + seconds * 1000 - Date.now());
  await obs.call('CreateInput', t.audioInput(source, player.channel));
};

const rows = [
  { name: 'documented order', run: documented, reference: true },
  { name: 'documented order, 2nd', run: documented, reference: true },
  { name: 'documented order, 3rd', run: documented, reference: true },
  { name: 'player 0.3 s before', run: startedBefore(0.3) },
  { name: 'player 3 s before', run: startedBefore(3) },
  { name: 'player 60 s before', run: startedBefore(60), long: true },
  {
    // Default settings: the source must find its producer on its own.
    name: 'source 1 s before its player',
    async run(t, obs) {
      const channel = t.channel();
      await obs.call('CreateInput', t.audioInput(source, channel));
      await sleep(1000);
      await t.play({ channel });
    },
  },
  {
    name: 'producer restarted',
    async run(t, obs) {
      const player = await documented(t, obs);
      await sleep(2000);
      await player.stop();
      await t.play({ channel: player.channel });
    },
  },
  {
    name: 'switch to a channel played 60 s',
    long: true,
    async run(t, obs) {
      const later = await t.play({ tone: 440 });
      await documented(t, obs);
      await sleep(later.startedAt + 60000 - Date.now());
      await obs.call('SetInputSettings', { inputName: source, inputSettings: { shared_memory_name: later.channel } });
    },
  },
  {
    name: 'take-over from another source',
    async run(t, obs) {
      const player = await documented(t, obs, 'First reader');
      await obs.call('CreateInput', t.audioInput(source, player.channel));
      await sleep(2000);
      await obs.call('RemoveInput', { inputName: 'First reader' });
    },
  },
];

// One row in its OBS: the start, 3 s of play, then 1 s of the mix recorded.
async function measure(t, row) {
  const obs = await t.startObs();
  await row.run(t, obs);
  await sleep(3000);
  const tone = t.tone(await obs.record(1));
  const { total, additions } = obs.buffering();
  const failedOpens = obs.logLines('open audio shared memory failed').length;
  return { ...row, buffering: total, additions, tooLarge: obs.logLines('too large').length, failedOpens, tone };
}

// Every row measured, atOnce at a time, the long ones started first; the results in the rows'
// order.
async function measureAll(t) {
  const order = [...rows.keys()].sort((a, b) => Number(Boolean(rows[b].long)) - Number(Boolean(rows[a].long)));
  const results = new Array(rows.length);
  let next = 0;
  const worker = async () => {
    while (next < order.length) {
      const i = order[next++];
      results[i] = await measure(t, rows[i]);
    }
  };
  await Promise.all(Array.from({ length: Math.min(atOnce, rows.length) }, worker));
  return results;
}

obsCase(
  'the start orders against the documented one',
  async (t) => {
    console.log(`${Math.min(atOnce, rows.length)} OBS at once`);
    const results = await measureAll(t);
    const documented = Math.max(1, ...results.filter((r) => r.reference).map((r) => ticks(r.buffering)));
    const bound = documented + 1;
    console.log(`bound: ${bound} ticks (${Math.floor(bound * tickMs)} ms)`);
    console.log('row                               buffering  "too large"  tone level  sources that added');
    for (const r of results) {
      const sources = r.additions.map((a) => `${a.ms} ms (${a.source})`).join(', ');
      console.log(
        `${r.name.padEnd(34)}${`${r.buffering} ms`.padStart(9)}  ${String(r.tooLarge).padStart(11)}` +
          `  ${r.tone.levelDb.toFixed(2).padStart(10)}  ${sources}`,
      );
    }
    for (const r of results) {
      t.figure(`buffering, ${r.name}`, r.buffering, 'ms');
      t.check(r.tooLarge === 0, `${r.name}: no "too large" line (${r.tooLarge})`);
      t.check(r.failedOpens <= 1, `${r.name}: a failed open logged once at most (${r.failedOpens})`);
      t.check(ticks(r.buffering) <= bound, `${r.name}: buffering ${r.buffering} ms, at most ${bound} ticks`);
      t.check(Math.abs(r.tone.levelDb - -9.03) < 0.5, `${r.name}: the tone plays (${r.tone.levelDb.toFixed(2)} dBFS)`);
    }
  },
  { timeoutMs: 300000 },
);
