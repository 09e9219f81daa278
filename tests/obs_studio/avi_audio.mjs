// SPDX-License-Identifier: GPL-2.0-or-later
// The audio track of a recording OBS wrote as AVI with PCM audio (its lossless recording): the
// RIFF chunks walked, the audio stream's format from its header, its chunks joined in order.
import { readFileSync } from 'node:fs';

function fourcc(data, at) {
  return data.toString('latin1', at, at + 4);
}

// Whether the muxer has finished the file: its RIFF size spans the file, the index at its end.
export function aviComplete(path) {
  const data = readFileSync(path);
  return data.length > 12 && data.readUInt32LE(4) + 8 === data.length && data.includes('idx1', 12, 'latin1');
}

export function readAviAudio(path) {
  const data = readFileSync(path);
  let stream = -1;
  let audioStream = -1;
  let format = null;
  const chunks = [];
  const walk = (from, to, listType) => {
    for (let at = from; at + 8 <= to; ) {
      const id = fourcc(data, at);
      const size = data.readUInt32LE(at + 4);
      const body = at + 8;
      const end = Math.min(body + size, to);
      if (id === 'RIFF' || id === 'LIST') {
        walk(body + 4, end, fourcc(data, body));
      } else if (id === 'strh') {
        stream += 1;
        if (fourcc(data, body) === 'auds') {
          audioStream = stream;
        }
      } else if (id === 'strf' && stream === audioStream && format === null) {
        format = {
          tag: data.readUInt16LE(body),
          channels: data.readUInt16LE(body + 2),
          rate: data.readUInt32LE(body + 4),
          bits: data.readUInt16LE(body + 14),
        };
      } else if ((listType === 'movi' || listType === 'rec ') && /^\d\dwb$/.test(id)) {
        if (Number(id.slice(0, 2)) === audioStream) {
          chunks.push(data.subarray(body, end));
        }
      }
      at = body + size + (size & 1);
    }
  };
  walk(0, data.length, '');
  if (format === null || format.tag !== 1 || format.bits !== 16) {
    throw new Error(`${path}: no 16-bit PCM audio stream (${JSON.stringify(format)})`);
  }
  const pcm = Buffer.concat(chunks);
  const samples = new Float32Array(pcm.length / 2);
  for (let i = 0; i < samples.length; i += 1) {
    samples[i] = pcm.readInt16LE(i * 2) / 32768;
  }
  return { rate: format.rate, channels: format.channels, samples };
}
