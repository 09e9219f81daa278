// SPDX-License-Identifier: GPL-2.0-or-later
// The processes a case starts, each stopped by its own process id: a gentle signal first, a kill
// after a grace period, and a last kill of every one still alive when node exits for any reason.
import { spawn } from 'node:child_process';

const live = new Set();

process.on('exit', () => {
  for (const child of live) {
    try {
      process.kill(child.pid, 'SIGKILL');
    } catch {
      // Gone already.
    }
  }
});

// Starts a program; its output goes to the given file descriptors or is kept (child.output()).
export function start(command, args, options = {}) {
  const child = spawn(command, args, { stdio: options.stdio ?? ['ignore', 'pipe', 'pipe'], ...options });
  const kept = [];
  for (const stream of [child.stdout, child.stderr]) {
    stream?.on('data', (data) => kept.push(data));
  }
  child.output = () => Buffer.concat(kept).toString();
  child.exited = new Promise((resolve) => {
    child.on('exit', (code, signal) => {
      live.delete(child);
      resolve({ code, signal });
    });
    child.on('error', (error) => {
      live.delete(child);
      resolve({ code: null, signal: null, error });
    });
  });
  if (child.pid !== undefined) {
    live.add(child);
  }
  return child;
}

export function running(child) {
  return live.has(child);
}

// Stops one program by its pid: SIGNAL, then SIGKILL after GRACE ms. Resolves with its exit.
export async function stop(child, signal = 'SIGTERM', grace = 5000) {
  if (!live.has(child)) {
    return child.exited;
  }
  process.kill(child.pid, signal);
  const timer = setTimeout(() => live.has(child) && process.kill(child.pid, 'SIGKILL'), grace);
  const result = await child.exited;
  clearTimeout(timer);
  return result;
}

// Waits for a program that was asked to end in another way: SIGKILL after GRACE ms. Resolves
// with its exit.
export async function ended(child, grace) {
  const timer = setTimeout(() => live.has(child) && process.kill(child.pid, 'SIGKILL'), grace);
  const result = await child.exited;
  clearTimeout(timer);
  return result;
}

// Stops every program still running, the last started first.
export async function stopAll() {
  await Promise.all([...live].reverse().map((child) => stop(child)));
}

// Resolves once the child writes a line matching PATTERN on its stdout or stderr.
export async function waitForOutput(child, pattern, timeoutMs) {
  const deadline = Date.now() + timeoutMs;
  while (!pattern.test(child.output())) {
    if (!running(child)) {
      throw new Error(`${child.spawnfile} ended before "${pattern.source}": ${child.output()}`);
    }
    if (Date.now() > deadline) {
      throw new Error(`${child.spawnfile} wrote no "${pattern.source}" in ${timeoutMs} ms`);
    }
    await sleep(50);
  }
}

// PROMISE, or an error naming WHAT once MS have passed without it.
export function within(promise, ms, what) {
  let timer;
  const late = new Promise((_, reject) => {
    timer = setTimeout(() => reject(new Error(`no ${what} within ${ms} ms`)), ms);
  });
  return Promise.race([promise, late]).finally(() => clearTimeout(timer));
}

// Asks WHAT every 100 ms until its answer passes, for MS at most; resolves with the last answer.
export async function poll(what, passes, ms = 5000) {
  let value = await what();
  for (let waited = 0; !passes(value) && waited < ms; waited += 100) {
    await sleep(100);
    value = await what();
  }
  return value;
}

export function sleep(ms) {
  return new Promise((resolve) => setTimeout(resolve, ms));
}
