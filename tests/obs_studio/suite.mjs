// SPDX-License-Identifier: GPL-2.0-or-later
// The real OBS Studio suite. Each case runs Debian's OBS Studio 29 headless: an Xvfb of its own,
// a private configuration folder (no wizard, no dialog), obs-websocket 5.1 on a free port with a
// random password, and the module installed into that folder as the README installs it. A real
// client, obs-websocket-js, drives it. CTest runs each case file as a test of its own (label
// obs_studio), so cases run in parallel and none inherits another's OBS state.
//
// How a case is written: one file in cases/, registered in CMakeLists.txt.
//
//   import { obsCase } from '../suite.mjs';
//
//   obsCase('a tone through OBS', async (t) => {
//     const obs = await t.startObs();               // OBS up, the client connected
//     const player = await t.play({ hold: true });  // audio-shm-play on a channel of its own
//     await obs.call('CreateInput', t.audioInput('Producer audio', player.channel));
//     player.release();                             // (the three lines: t.playInto(obs, name))
//     const tone = t.tone(await obs.record(3));     // the mix recorded and measured
//     t.figure('level', tone.levelDb, 'dBFS');      // printed for the record
//     t.check(Math.abs(tone.frequency - 440) < 1, `frequency ${tone.frequency} Hz`);
//   });
//
// t.startObs({ sources, scripts }) may be called more than once for OBS instances side by side;
// obs.call() is the client's request, obs.nextEvent(type, where) waits for an event,
// obs.buffering() and obs.logLines(text) read OBS's log. t.check() records a failure and goes
// on; a thrown error ends the case. Whatever the case started (displays, OBS, players) is stopped
// by its process id when it ends, fails or runs out of time; the case fails unless every check
// passed. AUDIO_RENDER_OBS_KEEP=1 keeps the case's folder (logs, recordings) and names it.
import { mkdtempSync, rmSync } from 'node:fs';
import { tmpdir } from 'node:os';
import { join } from 'node:path';
import { startObs } from './obs_studio.mjs';
import { startPlayer } from './player.mjs';
import { stopAll } from './processes.mjs';
import { analyzeTone } from './tone.mjs';

function environment() {
  const names = {
    build: 'AUDIO_RENDER_BUILD_DIR',
    cmake: 'AUDIO_RENDER_CMAKE',
    player: 'AUDIO_SHM_PLAY',
    client: 'AUDIO_RENDER_OBS_CLIENT',
  };
  const env = {};
  for (const [key, name] of Object.entries(names)) {
    if (!process.env[name]) {
      throw new Error(`${name} is not set (the suite runs from CTest)`);
    }
    env[key] = process.env[name];
  }
  return env;
}

function format(value) {
  return typeof value === 'number' ? String(Math.round(value * 100) / 100) : String(value);
}

export function obsCase(name, body, { timeoutMs = 240000 } = {}) {
  const folder = mkdtempSync(join(tmpdir(), 'audio-render-obs-'));
  const failures = [];
  let instances = 0;
  let channels = 0;
  const obsList = [];
  const t = {
    env: environment(),
    folder,
    // Short, so that the reader thread's name ("ar:" and the channel, 15 bytes) holds it whole.
    channel: () => `o${process.pid}_${++channels}`,
    play: (options = {}) => startPlayer(t.env, options.channel ?? t.channel(), options),
    async startObs(options = {}) {
      const obs = await startObs(t.env, join(folder, `obs-${++instances}`), options);
      obsList.push(obs);
      return obs;
    },
    // The documented start: the player held, the source created on its channel by CreateInput,
    // the player released. Resolves with the player.
    async playInto(obs, inputName, options = {}) {
      const player = await t.play({ ...options, hold: true });
      await obs.call('CreateInput', t.audioInput(inputName, player.channel, options.settings));
      player.release();
      return player;
    },
    audioInput: (inputName, channel, settings = {}) => ({
      sceneName: 'Scene',
      inputName,
      inputKind: 'audio_render',
      inputSettings: { shared_memory_name: channel, ...settings },
    }),
    tone: analyzeTone,
    check(ok, message) {
      console.log(`${ok ? 'ok' : 'FAILED'}: ${message}`);
      if (!ok) {
        failures.push(message);
      }
      return ok;
    },
    figure(label, value, unit = '') {
      console.log(`figure: ${label} = ${format(value)}${unit ? ` ${unit}` : ''}`);
    },
  };

  const timeout = new Promise((_, reject) => {
    setTimeout(() => reject(new Error(`the case ran out of its ${timeoutMs} ms`)), timeoutMs).unref();
  });
  let finishing = false;
  const finish = async (error) => {
    if (finishing) {
      return;
    }
    finishing = true;
    if (error) {
      failures.push(error.message);
      console.log(`FAILED: ${error.stack ?? error.message}`);
    }
    // A failed check, too, is understood from the log alone: what each OBS said last.
    if (failures.length) {
      for (const obs of obsList) {
        console.log(`--- the end of ${obs.studio}'s log:\n${obs.log().split('\n').slice(-40).join('\n')}`);
      }
    }
    await Promise.all(obsList.map((obs) => obs.stop().catch(() => {})));
    await stopAll();
    if (process.env.AUDIO_RENDER_OBS_KEEP) {
      console.log(`kept: ${folder}`);
    } else {
      rmSync(folder, { recursive: true, force: true });
    }
    console.log(failures.length ? `${name}: ${failures.length} check(s) failed` : `${name}: passed`);
    process.exit(failures.length ? 1 : 0);
  };
  Promise.race([body(t), timeout]).then(() => finish(), finish);
  for (const signal of ['SIGINT', 'SIGTERM']) {
    process.on(signal, () => finish(new Error(`stopped by ${signal}`)));
  }
}
