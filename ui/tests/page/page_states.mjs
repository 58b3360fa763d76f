// The states the page can be in, as dimensions of values, and a cover of
// them that holds every pair of values two dimensions can show together.
import assert from 'node:assert/strict';
import { GAME, LATEST, NETWORK, UP_TO_DATE, status } from './harness.mjs';

// Each dimension with its values, as a player can meet them.
export const DIMENSIONS = {
  server: ['loading', 'offline', 'online 0', 'online 3', 'online 6', 'online 32 long names'],
  game: ['located', 'not found', 'picked', 'unreadable'],
  loader: ['ready', 'missing', 'proton'],
  mod: ['missing', 'outdated', 'current', 'unknown'],
  lastGame: ['none', 'loaded', 'failed long error', 'before install', 'starting'],
  build: ['same', 'different', 'unknown'],
  plugins: ['none', 'several', 'one broken'],
  action: ['idle', 'downloading', 'failed long message', 'launching'],
  appUpdate: ['none', 'available'],
};

// Only a folder that was read has a loader, a mod, a last game, a build and
// plug-ins to show.
const FOLDER_FACTS = new Set(['loader', 'mod', 'lastGame', 'build', 'plugins']);
export const folderRead = (game) => game === 'located' || game === 'picked';

// Whether values chosen so far can be one state of the page.
function possible(state) {
  const { game, loader, mod, lastGame, action } = state;
  // The game's log is only read with the mod in place.
  if (mod === 'missing' && lastGame !== undefined && lastGame !== 'none') return false;
  // A download or a launch starts from a read folder with the loader ready.
  if (action === 'downloading' || action === 'launching') {
    if (game !== undefined && !folderRead(game)) return false;
    if (loader !== undefined && loader !== 'ready') return false;
  }
  return true;
}

// A pair of values shows only where the page can show both.
function shows(state, a, b) {
  if (!folderRead(state.game) && (FOLDER_FACTS.has(a) || FOLDER_FACTS.has(b))) return false;
  return possible(state);
}

// Greedy pairwise cover: each state starts from a pair not yet seen and
// takes, dimension by dimension, the value that shows the most new pairs.
// Deterministic, so a failure names the same state on every run.
export function pairwiseStates(dimensions = DIMENSIONS) {
  const names = Object.keys(dimensions);
  const key = (a, va, b, vb) => `${a}=${va}|${b}=${vb}`;
  const pairsOf = (state) => {
    const pairs = [];
    for (let i = 0; i < names.length; i++) {
      for (let j = i + 1; j < names.length; j++) {
        const [a, b] = [names[i], names[j]];
        if (state[a] !== undefined && state[b] !== undefined && shows(state, a, b)) pairs.push(key(a, state[a], b, state[b]));
      }
    }
    return pairs;
  };
  // Every pair that some state shows.
  const wanted = new Set();
  for (let i = 0; i < names.length; i++) {
    for (let j = i + 1; j < names.length; j++) {
      const [a, b] = [names[i], names[j]];
      for (const va of dimensions[a]) {
        for (const vb of dimensions[b]) {
          const game = a === 'game' ? va : b === 'game' ? vb : 'located';
          const loader = a === 'loader' ? va : b === 'loader' ? vb : 'ready';
          const state = { game, loader, [a]: va, [b]: vb };
          if (shows(state, a, b)) wanted.add(key(a, va, b, vb));
        }
      }
    }
  }
  const seen = new Set();
  const states = [];
  for (const seed of wanted) {
    if (seen.has(seed)) continue;
    const state = {};
    for (const part of seed.split('|')) {
      const [dim, value] = part.split('=');
      state[dim] = value;
    }
    for (const dim of names) {
      if (state[dim] !== undefined) continue;
      let best = null;
      let bestGain = -1;
      for (const value of dimensions[dim]) {
        const trial = { ...state, [dim]: value };
        if (!possible(trial)) continue;
        const gain = pairsOf(trial).filter((p) => wanted.has(p) && !seen.has(p)).length;
        if (gain > bestGain) [best, bestGain] = [value, gain];
      }
      state[dim] = best;
    }
    assert.ok(possible(state), JSON.stringify(state));
    for (const pair of pairsOf(state)) seen.add(pair);
    assert.ok(seen.has(seed), `the state made for ${seed} does not show it`);
    states.push(state);
  }
  return { states, pairs: wanted.size };
}

// ---- The replies that put the page in a state ------------------------------

const LONG_NAMES = Array.from({ length: 32 }, (_, i) => `Gravedigger_Bartholomew_Ashcombe_${i + 1}`);
const LONG_ERROR =
  '[Error  :   BepInEx] Error loading [Cryptlink 1.5.0] : System.IO.FileNotFoundException: Could not load file or assembly ' +
  "'Hollowmere.Net, Version=2.0.0.0, Culture=neutral, PublicKeyToken=null' or one of its dependencies. ".repeat(3);
const LONG_MESSAGE =
  'the folder you chose is not a Graveyard Keeper 2 folder: /home/keeper/Games/Some Very Long Folder Name That Goes On/' +
  'And On/Graveyard Keeper 2 (copy)/not really the game/GraveyardKeeper2_Data is missing, and so is GraveyardKeeper2.exe';

function serverReply(server) {
  switch (server) {
    case 'loading':
      return { hold: true };
    case 'offline':
      return { err: NETWORK };
    case 'online 0':
      return { ok: status({ names: [], players: 0 }) };
    case 'online 3':
      return { ok: status() };
    case 'online 6':
      return { ok: status({ names: ['Mortimer', 'Ada', 'Quill', 'Hester', 'Ambrose', 'Winnifred'] }) };
    default:
      return { ok: status({ names: LONG_NAMES, maxPlayers: 32 }) };
  }
}

function bepinex(loader) {
  if (loader === 'ready') return { ok: true, winhttp: true, core: true, doorstop_enabled: true, proton: null };
  if (loader === 'missing') return { ok: false, winhttp: false, core: false, doorstop_enabled: null, proton: null };
  return {
    ok: false,
    winhttp: true,
    core: true,
    doorstop_enabled: true,
    proton: { override: 'missing', prefix_exists: true, launch_options: '' },
  };
}

function lastRun(lastGame) {
  const run = {
    log_time: '2025-01-31T18:04:05Z',
    bepinex_version: '5.4.23.2',
    mod_loaded: true,
    plugins: [
      { name: 'Cryptlink', version: '1.5.0' },
      { name: 'HollowmereFixes', version: '1.0.1' },
    ],
    errors: [],
    before_install: false,
  };
  switch (lastGame) {
    case 'none':
      return null;
    case 'loaded':
      return run;
    case 'failed long error':
      return { ...run, mod_loaded: false, plugins: [run.plugins[1]], errors: [LONG_ERROR] };
    case 'before install':
      return { ...run, mod_loaded: false, plugins: [], before_install: true };
    default:
      return { ...run, mod_loaded: null, plugins: [] };
  }
}

function extras(plugins) {
  if (plugins === 'none') return [];
  if (plugins === 'one broken') return [{ file: 'GK2WidescreenUnlock.dll', rel: 'GK2WidescreenUnlock.dll', broken: true }];
  return ['BetterInventoryStacks.dll', 'ConfigurationManager.dll', 'UnityExplorer.BepInEx5.Mono.dll', 'FasterCorpseCarts.dll'].map(
    (file) => ({ file, rel: file, broken: false }),
  );
}

function localState(state) {
  const present = state.mod !== 'missing';
  return {
    bepinex: bepinex(state.loader),
    installed: { present, version: present ? (state.mod === 'outdated' ? '1.4.0' : '1.5.0') : null, fixes_present: present },
    build_id: '17020311',
    fully_installed: true,
    running: false,
    extra_plugins: extras(state.plugins),
    last_run: lastRun(state.lastGame),
  };
}

export function repliesFor(state) {
  const notFound = { err: { kind: 'game_not_found', message: 'Graveyard Keeper 2 is not installed in any Steam library (checked 2 libraries)' } };
  const pickFails = { err: { kind: 'invalid_game_dir', message: LONG_MESSAGE } };
  return {
    locate_game: state.game === 'located' || state.game === 'unreadable' ? { ok: GAME } : notFound,
    pick_game_folder: state.game === 'picked' ? [{ ok: GAME }, pickFails] : pickFails,
    local_state:
      state.game === 'unreadable'
        ? { err: { kind: 'io', message: `reading ${GAME.game_dir}/BepInEx: Permission denied (os error 13)` } }
        : { ok: localState(state) },
    server_status: serverReply(state.server),
    latest_mod: state.mod === 'unknown' ? { err: NETWORK } : { ok: LATEST },
    compare_builds: { ok: state.build === 'different' ? 'server_behind' : state.build },
    check_app_update: { ok: state.appUpdate === 'available' ? { current: '1.0.3', latest: '1.1.0', update_available: true } : UP_TO_DATE },
    install_mod: state.action === 'downloading' ? { hold: true } : { ok: '1.5.0' },
    play: { hold: true },
    copy_support_report: { ok: { text: 'report' } },
    cancel: { ok: true },
    open_link: { ok: null },
  };
}

