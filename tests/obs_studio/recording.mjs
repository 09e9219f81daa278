// SPDX-License-Identifier: GPL-2.0-or-later
// The mix as OBS records it: its lossless recording started and stopped through obs-websocket,
// the file read back once the muxer has finished it.
//
// One recording per OBS: OBS 29's FFmpeg output can fail every later start of a session once a
// start's thread finished before the start itself returned (it then still counts itself as
// connecting), which a loaded machine makes likely. So a case records once, across all its
// steps, and finds the steps in the audio itself (tone.mjs: levelRuns).
import { aviComplete, readAviAudio } from './avi_audio.mjs';
import { sleep, within } from './processes.mjs';

const state = (name) => (e) => e.outputState === `OBS_WEBSOCKET_OUTPUT_${name}`;

// Records the mix while BODY runs; resolves with its audio ({rate, channels, samples}). OBS's
// recording output starts on threads of its own, which a machine of two busy cores may hold up
// for seconds: each step waits up to 30 s.
const kStepMs = 30000;
export async function recordDuring(obs, body) {
  const started = obs.nextEvent('RecordStateChanged', state('STARTED'));
  await within(obs.call('StartRecord'), kStepMs, 'answer to StartRecord');
  await within(started, kStepMs, 'start of the recording');
  await body();
  const stopped = obs.nextEvent('RecordStateChanged', state('STOPPED'));
  await within(obs.call('StopRecord'), kStepMs, 'answer to StopRecord');
  const { outputPath } = await within(stopped, kStepMs, 'stop of the recording');
  // The output reports its stop before its muxer has written the file's end.
  for (let waited = 0; !aviComplete(outputPath); waited += 100) {
    if (waited > 10000) {
      throw new Error(`${outputPath} was not finished within 10 s of the recording's stop`);
    }
    await sleep(100);
  }
  return readAviAudio(outputPath);
}
