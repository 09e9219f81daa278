// SPDX-License-Identifier: GPL-2.0-or-later
// A recorded tone measured: its level, its frequency, and the gaps in it (10 ms windows far below
// its level); or a recording's runs of steady level, for one whose level changes in steps. On the
// first channel of interleaved audio.
const windowMs = 10;
const silentDb = -40;

function dbfs(meanSquare) {
  return meanSquare > 0 ? 10 * Math.log10(meanSquare) : -Infinity;
}

function channel(audio) {
  const out = new Float32Array(Math.floor(audio.samples.length / audio.channels));
  for (let i = 0; i < out.length; i += 1) {
    out[i] = audio.samples[i * audio.channels];
  }
  return out;
}

function windowLevels(x, frames) {
  const levels = [];
  for (let start = 0; start + frames <= x.length; start += frames) {
    let sum = 0;
    for (let i = start; i < start + frames; i += 1) {
      sum += x[i] * x[i];
    }
    levels.push(dbfs(sum / frames));
  }
  return levels;
}

// Upward zero crossings, interpolated: periods counted over the time they span.
function frequency(x, rate) {
  let first = -1;
  let last = -1;
  let count = 0;
  for (let i = 1; i < x.length; i += 1) {
    if (x[i - 1] < 0 && x[i] >= 0) {
      const t = (i - 1 + -x[i - 1] / (x[i] - x[i - 1])) / rate;
      if (first < 0) {
        first = t;
      }
      last = t;
      count += 1;
    }
  }
  return count > 1 ? (count - 1) / (last - first) : 0;
}

// From the first loud window to the last: seconds, level (dBFS RMS), frequency, gaps (the start
// of each silent window in ms from the tone's start), and where the tone starts in the recording.
export function analyzeTone(audio) {
  const x = channel(audio);
  const frames = Math.round((audio.rate * windowMs) / 1000);
  const levels = windowLevels(x, frames);
  const loud = levels.map((level, i) => (level > silentDb ? i : -1)).filter((i) => i >= 0);
  if (loud.length === 0) {
    const recordedSeconds = x.length / audio.rate;
    return { seconds: 0, levelDb: -Infinity, frequency: 0, gaps: [], startMs: -1, recordedSeconds };
  }
  const [from, to] = [loud[0], loud[loud.length - 1] + 1];
  const tone = x.subarray(from * frames, to * frames);
  let sum = 0;
  for (const v of tone) {
    sum += v * v;
  }
  const gaps = [];
  for (let i = from; i < to; i += 1) {
    if (levels[i] <= silentDb) {
      gaps.push((i - from) * windowMs);
    }
  }
  return {
    seconds: tone.length / audio.rate,
    levelDb: dbfs(sum / tone.length),
    frequency: frequency(tone, audio.rate),
    gaps,
    startMs: from * windowMs,
    recordedSeconds: x.length / audio.rate,
  };
}

// The recording as runs of 10 ms windows: silent ones together, loud ones while within 1 dB of
// the run's first. Each run: silent, levelDb (its RMS; -Infinity when silent), ms.
export function levelRuns(audio) {
  const x = channel(audio);
  const frames = Math.round((audio.rate * windowMs) / 1000);
  const runs = [];
  for (const level of windowLevels(x, frames)) {
    const silent = level <= silentDb;
    const last = runs[runs.length - 1];
    if (last && last.silent === silent && (silent || Math.abs(level - last.first) < 1)) {
      last.windows += 1;
      last.power += 10 ** (level / 10);
    } else {
      runs.push({ silent, first: level, windows: 1, power: 10 ** (level / 10) });
    }
  }
  return runs.map((r) => ({
    silent: r.silent,
    levelDb: r.silent ? -Infinity : dbfs(r.power / r.windows),
    ms: r.windows * windowMs,
  }));
}

// The part of AUDIO from FROM to TO seconds.
export function excerpt(audio, from, to) {
  const at = (seconds) => Math.max(0, Math.round(seconds * audio.rate)) * audio.channels;
  return { ...audio, samples: audio.samples.subarray(at(from), at(to)) };
}
