// SPDX-License-Identifier: GPL-2.0-or-later
// The landing bench: where a source's audio lands on OBS Studio's recorded timeline, against the
// time its producer stamped it with, for our source and for OBS's own PulseAudio input fed the
// same signal, in an OBS that no other source has buffered and in one that another source has.
//
// Each run is one OBS Studio 29 (the real OBS suite's harness: its own display, configuration
// and obs-websocket), recording its mix losslessly while it plays:
// - the reference (landing_reference.cpp, a libobs module of the bench's own): a click in the
//   right channel at every 500 ms of libobs's clock, handed over ahead of its stamps, so mixed
//   exactly at them and never a cause of buffering;
// - "buffered" runs first make a source whose packets come 30 ms late (the reference's module
//   again, silent), so libobs has added its buffering before the measured source starts;
// - the measured source, in the left channel: ours on a channel of landing_producer (clicks at
//   100 ms past each 500 ms, as stamped), made in the documented start (producer held, source
//   made, producer released); or OBS's "pulse_input_capture" on the monitor of a null sink of a
//   PulseAudio server of the bench's own, which landing_pulse_feeder plays the clicks into (their
//   times from PulseAudio's own latency report).
// A click's landing is its place in the recording less the place its time has on the
// reference's grid, the nearest reference click giving the grid's phase; so it holds
// whatever OBS buffered and wherever its recording started. A gap is a run of silence in the left
// channel's tone once it has started.
//
//   node bench/landing.mjs [--runs N] [--seconds S]
// Needs AUDIO_RENDER_BUILD_DIR, AUDIO_RENDER_CMAKE and AUDIO_RENDER_OBS_CLIENT (as the real OBS
// suite), LANDING_PRODUCER, LANDING_REFERENCE (the module) and LANDING_PULSE_FEEDER; scripts/bench
// sets them. Prints its rows as "FIGURE\tname\tvalue\ttarget\tholds" lines.
import { copyFileSync, existsSync, mkdirSync, mkdtempSync, rmSync } from 'node:fs';
import { tmpdir } from 'node:os';
import { join } from 'node:path';
import { startObs } from '../tests/obs_studio/obs_studio.mjs';
import { running, sleep, start, stop, stopAll, waitForOutput, within } from '../tests/obs_studio/processes.mjs';

const kGridMs = 500;
const kOursAtMs = 100;
const kLateSetterMs = 30;
const kGapSamples = 32; // the tone is never this long at zero

function option(name, fallback) {
  const at = process.argv.indexOf(name);
  return at > 0 ? Number(process.argv[at + 1]) : fallback;
}
const runs = Math.max(1, option('--runs', 5));
const seconds = option('--seconds', 4);

function required(name) {
  if (!process.env[name]) {
    throw new Error(`${name} is not set (scripts/bench sets it)`);
  }
  return process.env[name];
}
const env = {
  build: required('AUDIO_RENDER_BUILD_DIR'),
  cmake: required('AUDIO_RENDER_CMAKE'),
  client: required('AUDIO_RENDER_OBS_CLIENT'),
};
const producerProgram = required('LANDING_PRODUCER');
const referenceModule = required('LANDING_REFERENCE');
const pulseFeeder = required('LANDING_PULSE_FEEDER');

const folder = mkdtempSync(join(tmpdir(), 'landing-bench-'));
// AUDIO_RENDER_OBS_KEEP=1 keeps every run's folder (OBS's log, the recording), as in the suite.
const keep = Boolean(process.env.AUDIO_RENDER_OBS_KEEP);
const tag = `lb${process.pid}`;

// A PulseAudio server of the bench's own: per user, in a runtime folder of its own, with one null
// sink at 48 kHz whose monitor the PulseAudio input captures; never idle-exits.
async function startPulse() {
  const runtime = join(folder, 'pulse');
  mkdirSync(runtime, { recursive: true, mode: 0o700 });
  const socket = join(runtime, 'native');
  const sink = `${tag}_sink`;
  const server = start(
    'pulseaudio',
    [
      '-n', '--daemonize=no', '--exit-idle-time=-1', '--disallow-exit', '--use-pid-file=no',
      '--log-target=stderr', '--system=false',
      '-L', `module-native-protocol-unix socket=${socket} auth-anonymous=1`,
      '-L', `module-null-sink sink_name=${sink} rate=48000 channels=2`,
    ],
    { env: { ...process.env, XDG_RUNTIME_DIR: runtime, HOME: runtime, PULSE_RUNTIME_PATH: runtime } },
  );
  for (let waited = 0; !existsSync(socket); waited += 50) {
    if (!running(server)) {
      const { error } = await server.exited;
      throw new Error(
        error?.code === 'ENOENT'
          ? 'no pulseaudio to run (apt-get install pulseaudio)'
          : `PulseAudio ended at its start: ${server.output().slice(-2000)}`,
      );
    }
    if (waited > 15000) {
      throw new Error(`PulseAudio made no socket in 15 s: ${server.output().slice(-2000)}`);
    }
    await sleep(50);
  }
  return { server, address: `unix:${socket}`, sink, monitor: `${sink}.monitor` };
}

// The clicks of one channel of SAMPLES (interleaved, CHANNELS wide): the sample index of each
// peak above THRESHOLD, one per stretch of 1000 samples.
function clicks(samples, channels, channel, threshold) {
  const found = [];
  const frames = samples.length / channels;
  for (let i = 0; i < frames; ++i) {
    if (Math.abs(samples[i * channels + channel]) > threshold) {
      let peak = i;
      for (let j = i; j < Math.min(frames, i + 1000); ++j) {
        if (Math.abs(samples[j * channels + channel]) > Math.abs(samples[peak * channels + channel])) {
          peak = j;
        }
      }
      found.push(peak);
      i = peak + 1000;
    }
  }
  return found;
}

// Runs of silence at least kGapSamples long in the left channel between its first and last
// sound: [start, length] in samples.
function gaps(samples, channels) {
  const frames = samples.length / channels;
  const left = (i) => samples[i * channels];
  let first = 0;
  while (first < frames && left(first) === 0) ++first;
  let last = frames - 1;
  while (last > first && left(last) === 0) --last;
  const found = [];
  for (let i = first; i <= last; ) {
    if (left(i) !== 0) {
      ++i;
      continue;
    }
    let j = i;
    while (j <= last && left(j) === 0) ++j;
    if (j - i >= kGapSamples) found.push([i, j - i]);
    i = j;
  }
  return { first, found };
}

// Landing in ms of a sound at sample P of the recording whose stamp lies PHASE_MS past a 500 ms
// mark of the clock: its distance from the nearest reference click (one of REFERENCE) less that
// phase, folded into (-250, 250]; undefined without a reference click.
function landing(p, phaseMs, reference, rate) {
  if (!reference.length) return undefined;
  const near = reference.reduce((a, b) => (Math.abs(b - p) < Math.abs(a - p) ? b : a));
  const ms = ((p - near) * 1000) / rate - phaseMs;
  return ms - kGridMs * Math.round(ms / kGridMs);
}

// Landing of each measured click, and of the first sound of the left channel when FIRST_PHASE_MS
// gives its stamp's phase (ours: the stream's first sample is 0, its first sound the next one).
function landings(audio, phaseMs, firstPhaseMs, first) {
  const { samples, channels, rate } = audio;
  const reference = clicks(samples, channels, 1, 0.3);
  const measured = clicks(samples, channels, 0, 0.5);
  const result = measured.map((p) => landing(p, phaseMs, reference, rate)).filter((ms) => ms !== undefined);
  const start = firstPhaseMs === undefined ? undefined : landing(first, firstPhaseMs, reference, rate);
  return { result, start, references: reference.length, measured: measured.length };
}

const median = (values) => {
  const s = [...values].sort((a, b) => a - b);
  return s.length ? (s.length % 2 ? s[(s.length - 1) / 2] : (s[s.length / 2 - 1] + s[s.length / 2]) / 2) : NaN;
};

async function oneRun(setup, peer, index, pulse) {
  const runFolder = join(folder, `${setup}-${peer}-${index}`);
  // The reference's module, installed as a user's plug-in beside ours.
  const plugin = join(runFolder, 'config', 'obs-studio', 'plugins', 'landing_reference');
  mkdirSync(join(plugin, 'bin', '64bit'), { recursive: true });
  mkdirSync(join(plugin, 'data'), { recursive: true });
  copyFileSync(referenceModule, join(plugin, 'bin', '64bit', 'landing_reference.so'));
  process.env.PULSE_SERVER = pulse.address;
  const obs = await startObs(env, runFolder);
  const processes = [];
  try {
    const input = (inputName, inputKind, inputSettings) =>
      obs.call('CreateInput', { sceneName: 'Scene', inputName, inputKind, inputSettings });
    await input('reference', 'landing_reference', {});
    if (setup === 'buffered') {
      await input('buffered first', 'landing_reference', { hand_over_ms: kLateSetterMs, clicks: false });
    }
    await sleep(1000);
    let feeder;
    let producer;
    let phaseMs = kOursAtMs;
    let firstPhaseMs;
    const audio = await obs.recordDuring(async () => {
      await sleep(500);
      if (peer === 'ours') {
        const channel = `${tag}_${setup[0]}${index}`;
        producer = start(producerProgram, [channel, String(seconds + 2)], { stdio: ['pipe', 'pipe', 'pipe'] });
        processes.push(producer);
        await waitForOutput(producer, /ready/, 10000);
        await input('ours', 'audio_render', { shared_memory_name: channel });
        producer.stdin.write('\n');
        await waitForOutput(producer, /start_ms \d+/, 10000);
        const startMs = Number(producer.output().match(/start_ms (\d+)/)[1]);
        firstPhaseMs = (startMs % kGridMs) + 1000 / 48000;
      } else {
        feeder = start('python3', [pulseFeeder, pulse.address, pulse.sink, String(seconds + 2)]);
        processes.push(feeder);
        await waitForOutput(feeder, /ready/, 10000);
        await input('pulse', 'pulse_input_capture', { device_id: pulse.monitor });
      }
      await sleep(seconds * 1000);
    });
    if (feeder) {
      await within(feeder.exited, 10000, 'end of the PulseAudio feeder');
      const line = feeder.output().split('\n').find((l) => l.startsWith('{'));
      if (!line) throw new Error(`the PulseAudio feeder told no start: ${feeder.output()}`);
      const told = JSON.parse(line);
      const firstClickNs = told.start_ns + (told.first_click * 1e9) / told.rate;
      phaseMs = (firstClickNs / 1e6) % kGridMs;
      console.error(`${setup} pulse ${index}: latency report spread ${((told.spread_ns[1] - told.spread_ns[0]) / 1e6).toFixed(2)} ms (5-95 %)`);
    }
    const gap = gaps(audio.samples, audio.channels);
    const taken = producer?.output().match(/first block (taken [\d.]+ ms after its write, [\d.]+ ms after its stamp|not taken[^\n]*)/);
    const land = landings(audio, phaseMs, firstPhaseMs, gap.first);
    const buffering = obs.buffering();
    return { land, gap, buffering, rate: audio.rate, taken: taken?.[1] };
  } finally {
    await obs.stop();
    for (const p of processes) await stop(p);
    delete process.env.PULSE_SERVER;
    if (!keep) rmSync(runFolder, { recursive: true, force: true });
  }
}

function fmt(ms) {
  return `${ms >= 0 ? '+' : ''}${ms.toFixed(2)}`;
}

async function main() {
  const pulse = await startPulse();
  const rows = [];
  try {
    for (const setup of ['unbuffered', 'buffered']) {
      const side = {};
      for (const peer of ['ours', 'pulse']) {
        const perRun = [];
        for (let i = 1; i <= runs; ++i) {
          const r = await oneRun(setup, peer, i, pulse);
          const m = median(r.land.result);
          const spread = r.land.result.length ? Math.max(...r.land.result) - Math.min(...r.land.result) : NaN;
          const additions = r.buffering.additions.map((a) => `${a.ms} (${a.source || '?'})`).join(', ') || 'none';
          const first =
            r.land.start === undefined ? '' : `, its first sample ${fmt(r.land.start)} ms (first block ${r.taken ?? '?'})`;
          console.error(
            `${setup} ${peer} ${i}: landing ${fmt(m)} ms${first} (spread ${spread.toFixed(2)} ms over ${r.land.result.length} clicks, ` +
              `${r.land.references} reference clicks); buffering added ${additions}; ` +
              `gaps ${r.gap.found.map(([at, n]) => `${n} samples at ${((at - r.gap.first) / r.rate).toFixed(3)} s of its sound`).join(', ') || 'none'}`,
          );
          // A start whose source played too little of the recording (OBS slow to start it) is told
          // and left out of the figures, which say how many starts they hold.
          if (r.land.result.length < 3) {
            console.error(`${setup} ${peer} ${i}: only ${r.land.result.length} clicks measured, left out`);
            continue;
          }
          const takenMs = r.taken?.startsWith('taken') ? Number(r.taken.match(/[\d.]+/)[0]) : undefined;
          perRun.push({ landing: m, start: r.land.start, takenMs, spread, total: r.buffering.total, additions, gaps: r.gap.found.length });
        }
        side[peer] = perRun;
      }
      rows.push({ setup, side });
    }
  } finally {
    await finish();
  }
  for (const { setup, side } of rows) {
    const summary = (perRun, key = 'landing') => {
      const l = perRun.map((r) => r[key]).filter((v) => v !== undefined);
      if (!l.length) return 'none measured';
      return `median ${fmt(median(l))} ms (${fmt(Math.min(...l))} to ${fmt(Math.max(...l))})`;
    };
    const totals = (perRun) => perRun.map((r) => r.total).join('/');
    const ours = side.ours;
    const gapRuns = ours.filter((r) => r.gaps > 0).length;
    const pulseGapRuns = side.pulse.filter((r) => r.gaps > 0).length;
    const starts = (perRun) => `${perRun.length}${perRun.length < runs ? ` of ${runs}` : ''} OBS starts`;
    const widest = Math.max(...ours.map((r) => r.spread));
    console.log(
      `FIGURE\tlanding in OBS Studio's recording, ${setup}: ours against its stamps, ${starts(ours)} (PulseAudio input, ${starts(side.pulse)})\t` +
        `${summary(ours)} (${summary(side.pulse)})\t-\t-`,
    );
    const taken = ours.map((r) => r.takenMs).filter((v) => v !== undefined);
    console.log(
      `FIGURE\tthe same: our run's first sample against its stamp; its first block taken after its write\t` +
        `${summary(ours, 'start')}; median ${median(taken).toFixed(2)} ms, ${ours.length - taken.length} of ${ours.length} not within the block's 10 ms\t-\t-`,
    );
    console.log(
      `FIGURE\tthe same: audio buffering OBS logged in all, ms, each start: ours (PulseAudio input)\t${totals(ours)} (${totals(side.pulse)})\t-\t-`,
    );
    console.log(
      `FIGURE\tthe same: starts with a gap in our track (in the PulseAudio input's); widest spread of one start's clicks, ours\t` +
        `${gapRuns} of ${ours.length} (${pulseGapRuns} of ${side.pulse.length}); ${widest.toFixed(2)} ms\t0; -\t${gapRuns === 0 && ours.length ? 'yes' : 'no'}`,
    );
  }
}

// Whatever the bench started, stopped by its pid; its folder removed unless kept.
async function finish() {
  await stopAll();
  if (keep) {
    console.error(`kept: ${folder}`);
  } else {
    rmSync(folder, { recursive: true, force: true });
  }
}

for (const signal of ['SIGINT', 'SIGTERM']) {
  process.on(signal, () => finish().then(() => process.exit(1)));
}
main().then(
  () => process.exit(0),
  async (error) => {
    console.error(`landing: ${error.stack ?? error.message}`);
    await finish();
    process.exit(1);
  },
);
