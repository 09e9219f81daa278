// SPDX-License-Identifier: GPL-2.0-or-later
// One OBS Studio: its own display and configuration folder, the module installed into that
// folder as the README installs it for one user (`cmake --install BUILD`, here with the folder
// as its prefix), obs-websocket on a free port with a random password, and a connected client.
import { execFileSync } from 'node:child_process';
import { randomBytes } from 'node:crypto';
import { closeSync, mkdirSync, openSync, readdirSync, readFileSync } from 'node:fs';
import { createServer } from 'node:net';
import { join } from 'node:path';
import { loadClient } from './client.mjs';
import { pressKeys, startDisplay } from './display.mjs';
import { writeObsConfig } from './obs_config.mjs';
import { audioBuffering, linesWith, readLog } from './obs_log.mjs';
import { ended, running, sleep, start, stop } from './processes.mjs';
import { recordDuring } from './recording.mjs';

const startTimeoutMs = 60000;

// OBS 29's obs-websocket 5.1 listens on every address (it has no setting for one); the client
// uses the loopback one, and the random password keeps everyone else out.
async function freePort() {
  const server = createServer();
  await new Promise((resolve) => server.listen(0, '127.0.0.1', resolve));
  const { port } = server.address();
  await new Promise((resolve) => server.close(resolve));
  return port;
}

function installModule(env, prefix) {
  return execFileSync(env.cmake, ['--install', env.build, '--prefix', prefix], { encoding: 'utf8' });
}

// obs-websocket 5.2 and later answer every request with this status while OBS is still starting.
const notReady = 207;

function endOf(output) {
  return readFileSync(output, 'utf8').split('\n').slice(-20).join('\n');
}

// Connects once OBS listens and then waits until it takes requests; resolves with GetVersion's
// answer. OUTPUT is the file of its standard output and error.
async function connect(obs, output, client, url, password) {
  const deadline = Date.now() + startTimeoutMs;
  for (;;) {
    try {
      await client.connect(url, password, { rpcVersion: 1 });
      break;
    } catch (error) {
      if (!running(obs)) {
        throw new Error(`OBS ended while starting: ${endOf(output)}`);
      }
      if (Date.now() > deadline) {
        throw new Error(`no obs-websocket on ${url} after ${startTimeoutMs} ms: ${error.message}`);
      }
      await sleep(250);
    }
  }
  for (let answers = 1; ; ++answers) {
    try {
      return await client.call('GetVersion');
    } catch (error) {
      if (error.code !== notReady) {
        throw error;
      }
      if (!running(obs)) {
        throw new Error(`OBS ended while starting: ${endOf(output)}`);
      }
      if (Date.now() > deadline) {
        throw new Error(`OBS still not ready after ${startTimeoutMs} ms (${answers} answers ${notReady}: ${error.message})`);
      }
      await sleep(100);
    }
  }
}

// The version of the OBS Studio that the suite starts, as Debian's package has it ("29.0.2" of
// "29.0.2+dfsg-1+b1"), for what a case expects of this OBS.
export function installedObsVersion() {
  const version = execFileSync('dpkg-query', ['-W', '-f=${Version}', 'obs-studio'], { encoding: 'utf8' });
  return version.replace(/^\d+:/, '').replace(/[+~-].*$/, '');
}

// Whether obs-websocket's version VERSION ("5.1.0") is at least MAJOR.MINOR.
export function atLeast(version, major, minor) {
  const [a, b] = version.split('.').map(Number);
  return a > major || (a === major && b >= minor);
}

// Starts OBS in FOLDER. OPTIONS: sources and scripts of the scene collection (obs_config.mjs).
export async function startObs(env, folder, options = {}) {
  const config = join(folder, 'config');
  const home = join(folder, 'home');
  const recordings = join(folder, 'recordings');
  for (const dir of [config, home, recordings]) {
    mkdirSync(dir, { recursive: true });
  }
  const { OBSWebSocket } = loadClient(env.client);
  const port = await freePort();
  const password = randomBytes(16).toString('hex');
  const studio = writeObsConfig(config, { port, password, recordings, ...options });
  const installed = installModule(env, join(studio, 'plugins'));
  const display = await startDisplay();
  // Its standard output and error (Qt's messages, which its log leaves out) go to obs.out.
  const output = join(folder, 'obs.out');
  const out = openSync(output, 'w');
  const obs = start(
    'obs',
    ['--multi', '--disable-updater', '--minimize-to-tray', '--disable-missing-files-check'],
    {
      cwd: home,
      env: { ...process.env, HOME: home, XDG_CONFIG_HOME: config, DISPLAY: display.name },
      stdio: ['ignore', out, out],
    },
  );
  closeSync(out);
  const client = new OBSWebSocket();
  let version;
  try {
    version = await connect(obs, output, client, `ws://127.0.0.1:${port}`, password);
  } catch (error) {
    await stop(obs);
    await display.stop();
    throw error;
  }

  // Resolves with the first event of TYPE whose data passes WHERE.
  const nextEvent = (type, where = () => true) =>
    new Promise((resolve) => {
      const handler = (data) => {
        if (where(data)) {
          client.off(type, handler);
          resolve(data);
        }
      };
      client.on(type, handler);
    });

  return {
    client,
    // GetVersion's obsVersion and obsWebSocketVersion, for what differs between versions.
    obsVersion: version.obsVersion,
    obsWebSocketVersion: version.obsWebSocketVersion,
    // Where a second client connects, as a user's app would.
    url: `ws://127.0.0.1:${port}`,
    password,
    studio,
    pid: obs.pid,
    installed,
    nextEvent,
    call: (type, data) => client.call(type, data),
    log: () => readLog(studio),
    logLines: (text) => linesWith(readLog(studio), text),
    buffering: () => audioBuffering(readLog(studio)),
    // OBS's threads named as the module names a source's reader of CHANNEL.
    readerThreads(channel) {
      const name = `ar:${channel}`.slice(0, 15);
      const task = `/proc/${obs.pid}/task`;
      return readdirSync(task).filter((id) => {
        try {
          return readFileSync(`${task}/${id}/comm`, 'utf8').trim() === name;
        } catch {
          return false;
        }
      }).length;
    },
    // Records the mix for SECONDS (once per OBS: recording.mjs) and returns its audio.
    async record(seconds) {
      return recordDuring(this, () => sleep(seconds * 1000));
    },
    recordDuring(body) {
      return recordDuring(this, body);
    },
    // Quits as a user does: Ctrl+Q in OBS's window (File > Exit), which closes the window on OBS's
    // own thread; OBS shuts down, unloading its modules. Its exit (code, signal) once it has ended
    // (a SIGKILL after 30 s). Not Ctrl-C in a terminal: OBS's handler of it closes the window from
    // inside the signal handler, whatever OBS's thread is doing, and now and then OBS dies in the
    // middle of painting a widget that the close has freed.
    async quit() {
      await pressKeys(display.name, obs.pid, '^OBS ', 'ctrl+q');
      const exit = await ended(obs, 30000);
      await display.stop();
      return exit;
    },
    async stop() {
      await client.disconnect().catch(() => {});
      await stop(obs, 'SIGTERM', 10000);
      await display.stop();
    },
  };
}
