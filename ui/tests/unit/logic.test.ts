import { describe, expect, test } from 'vitest';
import {
  buildRow,
  chipsThatFit,
  folderState,
  freePlaces,
  lastRunRow,
  loaderRow,
  loaderState,
  mainEnabled,
  mainLabel,
  maxPlayersOf,
  modButtonLabel,
  modRow,
  middleCut,
  modState,
  normaliseError,
  offlineLine,
  onlineHeadline,
  pathBreaks,
  serverDayLine,
  splitPathTail,
  timeOfDayName,
  unknownRows,
} from '../../src/lib/logic';
import type {
  Action,
  BepInExStatus,
  CommandError,
  FolderState,
  GameLocation,
  LastRun,
  LocalState,
  ModState,
  ServerStatus,
} from '../../src/lib/types';

const installed = (version: string | null, present = true) => ({ present, version });
const latest = (version: string) => ({ version });

describe('modState', () => {
  test.each([
    ['no local state', null, latest('1.5.0'), 'missing'],
    ['mod not present', installed(null, false), latest('1.5.0'), 'missing'],
    ['manifest unreachable', installed('1.5.0'), null, 'unchecked'],
    ['same version', installed('1.5.0'), latest('1.5.0'), 'current'],
    ['same version once white space is trimmed', installed(' 1.5.0\n'), latest('1.5.0 '), 'current'],
    ['unknown installed version never matches', installed(null), latest('1.5.0'), 'outdated'],
    ['different version', installed('1.4.0'), latest('1.5.0'), 'outdated'],
    ['versions compared case-sensitively', installed('1.5.0-RC'), latest('1.5.0-rc'), 'outdated'],
    ['a newer installed version is still not current', installed('1.6.0'), latest('1.5.0'), 'outdated'],
  ] as const)('%s', (_, inst, lat, expected) => {
    expect(modState(inst, lat)).toBe(expected);
  });
});

describe('main button', () => {
  const cases: Array<[Action | null, FolderState, boolean, ModState, string]> = [
    ['check', 'read', false, 'outdated', 'Checking…'],
    ['play', 'read', true, 'missing', 'Opening Steam…'],
    ['install', 'read', true, 'missing', 'Installing…'],
    [null, 'read', true, 'missing', 'Game is running'],
    [null, 'read', false, 'missing', 'Install & play'],
    [null, 'read', false, 'outdated', 'Update & play'],
    [null, 'read', false, 'current', 'Play'],
    [null, 'read', false, 'unchecked', 'Play'],
    ['uninstall', 'read', false, 'outdated', 'Update & play'],
    ['disable', 'read', true, 'current', 'Game is running'],
    // Until there is a folder's state to go by, the button says what it waits for.
    [null, 'locating', false, 'missing', 'Looking for the game…'],
    [null, 'none', false, 'missing', 'Choose the game folder first'],
    ['pick', 'none', false, 'missing', 'Choose the game folder first'],
    [null, 'reading', false, 'missing', 'Reading the game folder…'],
    [null, 'unreadable', false, 'missing', 'Can’t read the game folder'],
  ];
  test.each(cases)('action %s, folder %s, running %s, mod %s reads %s', (action, folder, running, mod, label) => {
    expect(mainLabel(action, folder, running, mod)).toBe(label);
  });

  const located = { game_dir: '/g' };
  const read = { build_id: '170' } as LocalState;
  const failed = { kind: 'invalid_game_dir', message: '/g is not a Graveyard Keeper 2 folder' };
  test.each<[boolean, GameLocation | null, LocalState | null, CommandError | null, FolderState]>([
    [true, null, null, null, 'locating'],
    [false, null, null, failed, 'none'],
    [false, located, null, null, 'reading'],
    [false, located, null, failed, 'unreadable'],
    [false, located, read, failed, 'read'],
  ])('locating %s, game %o, local state %#, error %o: %s', (locating, game, state, error, folder) => {
    expect(folderState(locating, game, state, error)).toBe(folder);
  });

  const game = located;
  test.each<[GameLocation | null, boolean, boolean, Action | null, boolean]>([
    [game, true, false, null, true],
    [null, true, false, null, false],
    [game, false, false, null, false],
    [game, true, true, null, false],
    ...(['pick', 'check', 'install', 'uninstall', 'play', 'disable', 'app'] as const).map(
      (a): [GameLocation, boolean, boolean, Action, boolean] => [game, true, false, a, false],
    ),
  ])('enabled for game %o, loader %s, running %s, action %s: %s', (g, loader, running, action, enabled) => {
    expect(mainEnabled(g, loader, running, action)).toBe(enabled);
  });
});

describe('time of day', () => {
  test.each([
    [0.0, 'deep night'],
    [0.2199, 'deep night'],
    [0.22, 'dawn'],
    [0.32, 'morning'],
    [0.46, 'midday'],
    [0.6, 'afternoon'],
    [0.74, 'dusk'],
    [0.8399, 'dusk'],
    [0.84, 'night'],
    [1.0, 'night'],
    [-0.01, null],
    [null, null],
    [undefined, null],
  ])('%s is %s', (value, name) => {
    expect(timeOfDayName(value)).toBe(name);
  });
});

describe('server panel texts', () => {
  const status = (over: Partial<ServerStatus>): ServerStatus => ({ online: true, names: [], ...over });

  test('places: never below zero, six when the server gives no maximum', () => {
    expect(freePlaces(['a', 'b'], 6)).toBe(4);
    expect(freePlaces(['a', 'b', 'c', 'd', 'e', 'f'], 6)).toBe(0);
    expect(freePlaces(['a', 'b', 'c', 'd', 'e', 'f', 'g', 'h'], 6)).toBe(0);
    expect(maxPlayersOf(status({}))).toBe(6);
    expect(maxPlayersOf(status({ maxPlayers: null }))).toBe(6);
    expect(maxPlayersOf(status({ maxPlayers: 10 }))).toBe(10);
    expect(maxPlayersOf(null)).toBe(6);
  });

  test('headline', () => {
    expect(onlineHeadline([], 6)).toBe('Server online, gates open');
    expect(onlineHeadline(['a', 'b', 'c', 'd', 'e', 'f'], 6)).toBe('6 of 6 on watch');
  });

  test.each([
    [{}, 'Day – · 6 of 6 places free'],
    [{ day: 12, weekdayName: 'Sunday', timeOfDay: 0.5 }, 'Day 12, Sunday, midday · 6 of 6 places free'],
    [{ day: 3, timeOfDay: -1 }, 'Day 3 · 6 of 6 places free'],
    [{ day: 3, names: ['a', 'b', 'c', 'd', 'e', 'f', 'g'], maxPlayers: 6 }, 'Day 3 · 0 of 6 places free'],
    [{ day: 0, names: ['a'], maxPlayers: 4, weekdayName: 'Monday' }, 'Day 0, Monday · 3 of 4 places free'],
  ])('day line for %o', (over, line) => {
    expect(serverDayLine(status(over))).toBe(line);
  });

  test('offline line tells an answered offline from an unreachable service', () => {
    expect(offlineLine(status({ online: false }), 'h.example')).toBe(
      'Restarting or down. It usually comes back within a few minutes.',
    );
    expect(offlineLine(null, 'h.example')).toBe('Can’t reach h.example right now.');
  });
});

describe('game panel rows', () => {
  test.each([
    ['missing', null, latest('1.5'), 'bad', 'Co-op mod not installed', 'Server uses 1.5'],
    ['missing', null, null, 'bad', 'Co-op mod not installed', 'can’t reach h.example'],
    ['current', installed('1.5'), latest('1.5'), 'ok', 'Co-op mod up to date', 'Installed 1.5 · Server uses 1.5'],
    ['outdated', installed(null), latest('1.5'), 'bad', 'Co-op mod out of date', 'Installed (unknown version) · Server uses 1.5'],
    ['unchecked', installed('1.4'), null, 'warn', 'Co-op mod installed', 'Installed 1.4 · can’t reach h.example'],
  ] as const)('mod %s', (state, inst, lat, dot, title, detail) => {
    expect(modRow(state, inst, lat, 'h.example')).toEqual({ dot, title, detail });
  });

  test('before the folder is read, and when it cannot be, the rows say so rather than "missing"', () => {
    expect(unknownRows('reading')).toEqual({
      loader: { dot: 'idle', title: 'Checking BepInEx…', detail: '' },
      mod: { dot: 'idle', title: 'Checking the co-op mod…', detail: '' },
    });
    const detail = 'The game folder can’t be read.';
    expect(unknownRows('unreadable')).toEqual({
      loader: { dot: 'idle', title: 'BepInEx unknown', detail },
      mod: { dot: 'idle', title: 'Co-op mod unknown', detail },
    });
  });

  test.each<[Action | null, ModState, string]>([
    [null, 'missing', 'Install mod'],
    [null, 'outdated', 'Update mod'],
    [null, 'current', 'Reinstall'],
    // No manifest, so no update is known.
    [null, 'unchecked', 'Reinstall'],
    ['install', 'outdated', 'Installing…'],
    ['uninstall', 'outdated', 'Update mod'],
  ])('mod button: action %s, mod %s reads %s', (action, state, label) => {
    expect(modButtonLabel(action, state)).toBe(label);
  });

  const local = { build_id: '170' } as LocalState;
  test.each([
    ['same', local, { online: true, names: [], steamBuild: 170, game: '1.0.6' }, 'ok', 'Same game version as the server', 'Steam build 170, server 170 · game 1.0.6'],
    ['unknown', null, null, 'idle', 'Game version', 'Steam build unknown'],
    ['unknown', local, { online: true, names: [], steamBuild: 0 }, 'idle', 'Game version', 'Steam build 170'],
    ['player_behind', local, null, 'warn', 'Your game is older than the server', 'Update Graveyard Keeper 2 in Steam, then come back.'],
    ['server_behind', local, null, 'warn', 'The server hasn’t updated yet', 'Your game is newer than the server’s. Joining fails until it updates.'],
  ] as const)('build %s', (comparison, loc, stat, dot, title, detail) => {
    const row = buildRow(comparison, loc, stat as ServerStatus | null);
    expect([row.dot, row.title, row.detail]).toEqual([dot, title, detail]);
    expect(row.warnTitle === true).toBe(comparison.endsWith('_behind'));
  });
});

describe('loader row', () => {
  const proton = (override: 'prefix' | 'launch_options' | 'missing') => ({
    override,
    prefix_exists: true,
    launch_options: 'WINEDLLOVERRIDES="winhttp=n,b" %command%',
  });
  const files = { winhttp: true, core: true, doorstop_enabled: null };
  test.each<[string, BepInExStatus | null, string, string]>([
    ['no local state yet', null, 'bad', 'BepInEx missing'],
    ['Windows, files in place', { ok: true, ...files, proton: null }, 'ok', 'BepInEx ready'],
    ['Proton with the override in the prefix', { ok: true, ...files, proton: proton('prefix') }, 'ok', 'BepInEx ready'],
    ['Proton without the override', { ok: false, ...files, proton: proton('missing') }, 'bad', 'Proton won’t load BepInEx'],
    ['Proton, proxy DLL missing too', { ok: false, ...files, winhttp: false, proton: proton('missing') }, 'bad', 'BepInEx missing'],
    ['Proton, loader switched off too', { ok: false, ...files, doorstop_enabled: false, proton: proton('missing') }, 'bad', 'BepInEx missing'],
    ['files missing, no Proton', { ok: false, ...files, core: false, proton: null }, 'bad', 'BepInEx missing'],
  ])('%s', (_, bepinex, dot, title) => {
    const local = bepinex ? ({ bepinex } as LocalState) : null;
    expect(loaderRow(loaderState(local))).toEqual({ dot, title });
  });
});

describe('normaliseError', () => {
  test('a CommandError is kept as it is', () => {
    const err = { kind: 'busy', message: 'another operation is already running' };
    expect(normaliseError(err)).toBe(err);
  });
  test.each([
    ['argument error text', 'missing key gameDir for command play', 'missing key gameDir for command play'],
    ['Error object', new Error('bridge gone'), 'bridge gone'],
    ['object without message', { kind: 'x' }, '{"kind":"x"}'],
    ['number', 42, '42'],
    ['null', null, 'null'],
  ])('%s becomes kind unknown', (_, thrown, message) => {
    expect(normaliseError(thrown)).toEqual({ kind: 'unknown', message });
  });
});

describe('game folder path', () => {
  test.each([
    ['/home/k/.local/share/Steam/steamapps/common/Graveyard Keeper 2', '/home/k/.local/share/Steam/steamapps/common', '/Graveyard Keeper 2'],
    ['C:\\Program Files (x86)\\Steam\\steamapps\\common\\Graveyard Keeper 2', 'C:\\Program Files (x86)\\Steam\\steamapps\\common', '\\Graveyard Keeper 2'],
    ['D:\\Games/Graveyard Keeper 2', 'D:\\Games', '/Graveyard Keeper 2'],
    ['/games/GK2/', '/games', '/GK2/'],
    ['/GK2', '', '/GK2'],
    ['GK2', '', 'GK2'],
    ['/', '', '/'],
  ])('%s keeps its last folder', (path, head, tail) => {
    expect(splitPathTail(path)).toEqual({ head, tail });
  });
});

describe('a path breaks between its folders', () => {
  test.each([
    ['Moved to /home/k/Steam/x.dll.', ['Moved to /', 'home/', 'k/', 'Steam/', 'x.dll.']],
    ['D:\\Steam\\Graveyard Keeper 2', ['D:\\', 'Steam\\', 'Graveyard Keeper 2']],
    ['no path here', ['no path here']],
    ['', []],
  ])('%s', (text, parts) => {
    expect(pathBreaks(text)).toEqual(parts);
    expect(pathBreaks(text).join('')).toBe(text);
  });
});

describe('a folder path cut in the middle', () => {
  // One unit per character, so widths read as lengths.
  const cut = (path: string, width: number) => middleCut(path, width, (t) => Array.from(t).length);
  test.each([
    ['fits: whole', '/games/Graveyard Keeper 2', 25, '/games/Graveyard Keeper 2'],
    ['the start as far as it fits', '/home/keeper/.local/share/Steam/Graveyard Keeper 2', 30, '/home/keep…/Graveyard Keeper 2'],
    ['Windows separators', 'C:\\Program Files (x86)\\Steam\\Graveyard Keeper 2', 30, 'C:\\Program…\\Graveyard Keeper 2'],
    ['room for the last folder and the ellipsis only', '/home/keeper/Graveyard Keeper 2', 20, '…/Graveyard Keeper 2'],
    ['the last folder alone too wide: whole, for the line to cut', '/home/keeper/Graveyard Keeper 2', 19, '/home/keeper/Graveyard Keeper 2'],
    ['never half a character', '/h\u{1F480}\u{1F480}\u{1F480}/Graveyard Keeper 2', 23, '/h\u{1F480}…/Graveyard Keeper 2'],
  ])('%s', (_, path, width, shown) => {
    expect(cut(path, width)).toBe(shown);
    expect(Array.from(shown).length <= width || shown === path).toBe(true);
  });
});

describe('chips that fit', () => {
  // A 100 px line, 10 px gaps, two rows, a 20 px count chip.
  const fit = (widths: number[]) => chipsThatFit(widths, 20, 100, 10, 2);
  test.each([
    ['none', [], 0],
    ['all in one row', [30, 30, 20], 3],
    ['all in two rows, exactly full', [45, 45, 100], 3],
    ['a third row: the count takes the end of the second', [45, 45, 45, 45, 45], 3],
    ['the count moves the last chip of the second row out', [45, 45, 45, 50, 45], 3],
    ['a wide second row leaves only the first row', [100, 75, 30], 1],
    ['the count alone on the second row', [100, 100, 10], 1],
    ['a sub-pixel overshoot still fits', [45, 45.4, 100], 3],
  ])('%s', (_, widths, shown) => {
    expect(fit(widths)).toBe(shown);
  });

  test('one row only: the count follows as many as leave it room', () => {
    expect(chipsThatFit([40, 40, 40], 20, 100, 10, 1)).toBe(1);
    expect(chipsThatFit([30, 30, 40], 20, 100, 10, 1)).toBe(2);
  });
});

describe('the last game row', () => {
  const run = (over: Partial<LastRun> = {}): LastRun => ({
    log_time: '2025-01-31T18:04:05Z',
    bepinex_version: '5.4.23.2',
    mod_loaded: true,
    plugins: [
      { name: 'Cryptlink', version: '1.5.0' },
      { name: 'HollowmereFixes', version: '1.0.1' },
    ],
    errors: [],
    before_install: false,
    ...over,
  });
  const withRun = (lastRun: LastRun | null | undefined, present = true): LocalState => ({
    bepinex: { ok: true },
    installed: { present, version: present ? '1.5.0' : null },
    running: false,
    extra_plugins: [],
    build_id: '170',
    last_run: lastRun,
  });
  const missingDependency =
    '[Error  :   BepInEx] Could not load [Cryptlink 1.5.0] because it has missing dependencies: com.hollowmere.net';

  test.each([
    ['loaded', run(), { dot: 'ok', title: 'Last game: co-op mod loaded', error: '', note: '' }],
    [
      'loaded, but before the last install',
      run({ before_install: true }),
      { dot: 'ok', title: 'Last game: co-op mod loaded', error: '', note: 'That was before the last install: play once to check again.' },
    ],
    [
      'Cryptlink failed: the error without its level and source',
      run({ mod_loaded: false, plugins: [{ name: 'HollowmereFixes', version: '1.0.1' }], errors: [missingDependency] }),
      {
        dot: 'bad',
        title: "Last game: Cryptlink didn't load",
        error: 'Could not load [Cryptlink 1.5.0] because it has missing dependencies: com.hollowmere.net',
        note: '',
      },
    ],
    [
      'HollowmereFixes failed while loading; Cryptlink’s own error does not count as a load failure',
      run({
        mod_loaded: false,
        errors: ['[Error  : Cryptlink] Lobby handshake failed', '[Error  :   BepInEx] Error loading [HollowmereFixes 1.0.1] : bad image'],
      }),
      { dot: 'bad', title: "Last game: HollowmereFixes didn't load", error: 'Lobby handshake failed', note: '' },
    ],
    [
      'a start that never got to the mod, before the install: no error line',
      run({ mod_loaded: false, plugins: [], before_install: true }),
      { dot: 'bad', title: "Last game: Cryptlink didn't load", error: '', note: 'That was before the last install: play once to check again.' },
    ],
    [
      'the chainloader names a plug-in by its name alone, in any letter case',
      run({ mod_loaded: false, errors: ['[Error  :   BepInEx] Missing the following dependencies for [HOLLOWMEREFIXES]: '] }),
      {
        dot: 'bad',
        title: "Last game: HollowmereFixes didn't load",
        error: 'Missing the following dependencies for [HOLLOWMEREFIXES]: ',
        note: '',
      },
    ],
    [
      'the game still starts: a neutral line, whatever the log held before',
      run({ mod_loaded: null, errors: ['[Error  :   BepInEx] Could not load [Cryptlink 1.5.0]'], before_install: true }),
      { dot: 'idle', title: 'Last game: starting…', error: '', note: '' },
    ],
  ])('%s', (_, lastRun, row) => {
    expect(lastRunRow(withRun(lastRun))).toEqual(row);
  });

  test('nothing without a log, without the mod or without a local state', () => {
    expect(lastRunRow(withRun(null))).toBeNull();
    expect(lastRunRow(withRun(undefined))).toBeNull();
    expect(lastRunRow(withRun(run(), false))).toBeNull();
    expect(lastRunRow(null)).toBeNull();
  });
});
