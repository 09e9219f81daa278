// SPDX-License-Identifier: GPL-2.0-or-later
// Four inputs whose producers flip their state every millisecond (the write index between out of
// range and the read index, never a block): the StatusChanged events a client receives stay at
// most 10 a second per input, the last state of each is announced once the flips end, and OBS's
// CPU during the flips is printed against the same inputs at rest.
import { readFileSync } from 'node:fs';
import { fileURLToPath } from 'node:url';
import { obsCase } from '../suite.mjs';
import { start, stop, sleep, waitForOutput } from '../processes.mjs';
import { statusEvents, vendorCall } from '../vendor_calls.mjs';

const flipper = fileURLToPath(new URL('../status_flipper.py', import.meta.url));
const producerModule = fileURLToPath(new URL('../../../producer/python', import.meta.url));
const kInputs = 4;
const kFloodSeconds = 10;

// Seconds of CPU that process PID has used (its user and system time).
function cpuSeconds(pid) {
  const stat = readFileSync(`/proc/${pid}/stat`, 'utf8');
  const fields = stat.slice(stat.lastIndexOf(')') + 2).split(' ');
  return (Number(fields[11]) + Number(fields[12])) / 100;
}

// OBS's share of one core over MS.
async function cpuShare(pid, ms) {
  const before = cpuSeconds(pid);
  await sleep(ms);
  return (cpuSeconds(pid) - before) / (ms / 1000);
}

obsCase('a flood of state changes', async (t) => {
  const obs = await t.startObs();
  const seen = statusEvents(obs);
  const inputs = [];
  for (let i = 0; i < kInputs; ++i) {
    const channel = t.channel();
    const producer = start('python3', [flipper, producerModule, channel, String(kFloodSeconds)], {
      stdio: ['pipe', 'pipe', 'pipe'],
    });
    await waitForOutput(producer, /ready/, 10000);
    const inputName = `Flipping audio ${i}`;
    await obs.call('CreateInput', t.audioInput(inputName, channel));
    inputs.push({ inputName, producer, channel });
  }
  await seen.until((e) => e.inputName === inputs[kInputs - 1].inputName && e.state === 'waiting');
  const atRest = await cpuShare(obs.pid, 3000);

  const from = seen.events.length;
  for (const { producer } of inputs) {
    producer.stdin.write('go\n');
  }
  const flooded = await cpuShare(obs.pid, kFloodSeconds * 1000 - 500);
  const during = seen.events.length - from;
  t.figure('StatusChanged events a second during the flips, all inputs', during / (kFloodSeconds - 0.5));
  t.figure('OBS CPU at rest (four inputs, one core = 100)', atRest * 100, '%');
  t.figure('OBS CPU during the flips', flooded * 100, '%');
  // One at the first flip, then one per 100 ms at most, per input.
  t.check(during <= kInputs * (kFloodSeconds * 10 + 2), `${during} events in ${kFloodSeconds} s`);
  t.check(during >= kInputs, `the flips were announced (${during} events)`);

  for (const { producer } of inputs) {
    const exit = await producer.exited;
    t.check(exit.code === 0, `the producer ended cleanly (${JSON.stringify(exit)} ${producer.output()})`);
  }
  // The producers removed their channels: each input's last state comes out.
  await sleep(1000);
  for (const { inputName } of inputs) {
    const status = await vendorCall(obs, 'GetStatus', { inputName });
    const mine = seen.events.filter((e) => e.inputName === inputName);
    const last = mine[mine.length - 1];
    t.check(last && last.state === status.state, `${inputName}: the last event is GetStatus's state (${last?.state}, ${status.state})`);
  }
  // Each input's line once; the same line twice with the same time stamp is one line that OBS's
  // log wrote twice.
  const told = [...new Set(obs.logLines('audio render status changes faster than 10 a second'))];
  const toldFor = (channel) => told.filter((line) => line.endsWith(`[${channel}]`)).length;
  t.check(
    told.length === kInputs && inputs.every(({ channel }) => toldFor(channel) === 1),
    `the pace said once per input (${told.length}: ${told.join('; ')})`,
  );
  await Promise.all(inputs.map(({ producer }) => stop(producer)));
});
