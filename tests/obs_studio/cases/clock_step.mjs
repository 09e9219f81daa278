// SPDX-License-Identifier: GPL-2.0-or-later
// A producer whose clock steps back for good (400 ms, 1 s, 5 s), each in an OBS of its own
// (OBS's audio buffering never shrinks within a session): the audio buffering OBS logs does not
// grow after the step.
import { fileURLToPath } from 'node:url';
import { obsCase } from '../suite.mjs';
import { start, waitForOutput } from '../processes.mjs';

const stepping = fileURLToPath(new URL('../stepping_producer.py', import.meta.url));
const producerModule = fileURLToPath(new URL('../../../producer/python', import.meta.url));

obsCase('a producer clock that steps back', async (t) => {
  for (const stepMs of [-400, -1000, -5000]) {
    const obs = await t.startObs();
    const channel = t.channel();
    const producer = start('python3', [stepping, producerModule, channel, '4', '2', String(stepMs)], {
      stdio: ['pipe', 'pipe', 'pipe'],
    });
    await waitForOutput(producer, /ready/, 10000);
    await obs.call('CreateInput', t.audioInput('Stepping audio', channel));
    producer.stdin.write('go\n');
    await waitForOutput(producer, /stepped/, 10000);
    const before = obs.buffering().total;
    const exit = await producer.exited;
    t.check(exit.code === 0, `the producer ended cleanly (${JSON.stringify(exit)} ${producer.output()})`);
    const after = obs.buffering().total;
    t.figure(`${stepMs} ms step: audio buffering before the step, after it`, `${before}, ${after}`, 'ms');
    // Packets stacked 1 ns apart for 300 ms of audio made OBS add 256 ms and more.
    t.check(after - before < 100, `${stepMs} ms: OBS added ${after - before} ms of audio buffering after the step`);
    t.check(obs.logLines('receive time_stamp too small!!!').length === 1, `${stepMs} ms: the step was seen`);
    await obs.stop();
  }
});
