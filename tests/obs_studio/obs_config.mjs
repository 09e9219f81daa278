// SPDX-License-Identifier: GPL-2.0-or-later
// A private configuration folder for one OBS Studio 29 (XDG_CONFIG_HOME/obs-studio), written so
// that it starts without a wizard or a dialog: one profile and one scene collection, each named
// "suite", with the scene "Scene"; obs-websocket 5.1 (whose settings OBS 29 keeps in global.ini)
// on the given port with a password; recordings lossless (AVI: the mix as 16-bit PCM) into a
// folder; a small canvas at 10 frames per second, as only the audio matters.
import { mkdirSync, writeFileSync } from 'node:fs';
import { join } from 'node:path';

// OBS 29.0.2 as libobs's version number: a first start of this version shows no "what's new".
const obsVersion = (29 << 24) | (0 << 16) | 2;

function ini(sections) {
  return Object.entries(sections)
    .map(([name, keys]) => `[${name}]\n${Object.entries(keys).map(([k, v]) => `${k}=${v}\n`).join('')}`)
    .join('\n');
}

// A scene collection: the scene "Scene" with SOURCES (objects as OBS saves them: id, name,
// settings) as its items, and the scripts OBS's scripting tool loads (paths).
function sceneCollection(sources, scripts) {
  const items = sources.map((source, index) => ({ name: source.name, id: index + 1, visible: true }));
  const scene = {
    id: 'scene',
    versioned_id: 'scene',
    name: 'Scene',
    settings: { items, id_counter: items.length },
  };
  return {
    name: 'suite',
    current_scene: 'Scene',
    current_program_scene: 'Scene',
    scene_order: [{ name: 'Scene' }],
    sources: [scene, ...sources.map((source) => ({ versioned_id: source.id, ...source }))],
    modules: { 'scripts-tool': scripts.map((path) => ({ path, settings: {} })) },
  };
}

// Writes the folder under ROOT; returns the obs-studio folder.
export function writeObsConfig(root, { port, password, recordings, sources = [], scripts = [] }) {
  const studio = join(root, 'obs-studio');
  const profile = join(studio, 'basic', 'profiles', 'suite');
  const scenes = join(studio, 'basic', 'scenes');
  mkdirSync(profile, { recursive: true });
  mkdirSync(scenes, { recursive: true });
  writeFileSync(
    join(studio, 'global.ini'),
    ini({
      General: { FirstRun: 'true', LastVersion: obsVersion, EnableAutoUpdates: 'false', ConfirmOnExit: 'false' },
      Basic: { Profile: 'suite', ProfileDir: 'suite', SceneCollection: 'suite', SceneCollectionFile: 'suite' },
      BasicWindow: { SysTrayEnabled: 'false' },
      OBSWebSocket: {
        FirstLoad: 'false',
        ServerEnabled: 'true',
        ServerPort: port,
        AlertsEnabled: 'false',
        AuthRequired: 'true',
        ServerPassword: password,
      },
    }),
    { mode: 0o600 },
  );
  writeFileSync(
    join(profile, 'basic.ini'),
    ini({
      General: { Name: 'suite' },
      Video: { BaseCX: 320, BaseCY: 180, OutputCX: 320, OutputCY: 180, FPSType: 1, FPSInt: 10 },
      Audio: { SampleRate: 48000, ChannelSetup: 'Stereo' },
      Output: { Mode: 'Simple' },
      SimpleOutput: { FilePath: recordings, RecQuality: 'Lossless' },
    }),
  );
  writeFileSync(join(scenes, 'suite.json'), JSON.stringify(sceneCollection(sources, scripts), null, 2));
  return studio;
}
