import { afterEach, describe, expect, test, vi } from 'vitest';
import { AboutState } from '../../src/lib/about.svelte';
import { createIpc, LOG_EVENT, PROGRESS_EVENT, type Bridge } from '../../src/lib/ipc';
import { PageState, REPORT_OUTCOME_MS } from '../../src/lib/page.svelte';
import type { LocalState } from '../../src/lib/types';

type Step = { ok: unknown } | { err: unknown } | { wait: Promise<unknown> };

// An in-process bridge that answers each command from a script and records
// every call, as the shell's bridge would see them.
function scriptedBridge(script: Record<string, Step | Step[]>, app: Partial<Bridge['app']> = {}) {
  const calls: Array<{ cmd: string; args: Record<string, unknown> | undefined }> = [];
  const listeners: Array<{ event: string; cb: (p: unknown) => void }> = [];
  const bridge: Bridge = {
    invoke(cmd, args) {
      calls.push({ cmd, args });
      const entry = script[cmd];
      const step = Array.isArray(entry) ? (entry.length > 1 ? entry.shift()! : entry[0]) : entry;
      if (!step) return Promise.reject(`unknown command: ${cmd}`);
      if ('wait' in step) return step.wait;
      if ('err' in step) return Promise.reject(step.err);
      return Promise.resolve(structuredClone(step.ok));
    },
    listen(event, cb) {
      const entry = { event, cb };
      listeners.push(entry);
      return () => listeners.splice(listeners.indexOf(entry), 1);
    },
    app: { version: '1.0.3', serviceBase: 'https://h.example', serviceHost: 'h.example', ...app },
  };
  const emit = (event: string, payload: unknown) =>
    listeners.filter((l) => l.event === event).forEach((l) => l.cb(payload));
  return { bridge, calls, listeners, emit, cmds: () => calls.map((c) => c.cmd) };
}

// A reply the test gives when it chooses.
function held<T>() {
  let release!: (v: T) => void;
  let fail!: (e: unknown) => void;
  const wait = new Promise<T>((ok, err) => {
    release = ok;
    fail = err;
  });
  return { wait, release, fail };
}

const GAME = { game_dir: '/games/GK2' };
function local(over: { version?: string | null; present?: boolean; ok?: boolean; running?: boolean } = {}): LocalState {
  const { version = '1.5.0', present = true, ok = true, running = false } = over;
  return {
    bepinex: { ok },
    installed: { present, version: present ? version : null },
    running,
    extra_plugins: [],
    build_id: '170',
  };
}

async function pageWith(script: Record<string, Step | Step[]>) {
  const s = scriptedBridge({ compare_builds: { ok: 'same' }, ...script });
  const page = new PageState(createIpc(s.bridge));
  page.game = GAME;
  page.locating = false;
  await page.refreshLocal();
  s.calls.length = 0;
  return { page, ...s };
}

const GAME_RUNNING = { kind: 'game_running', message: 'Graveyard Keeper 2 is running; close the game first' };

afterEach(() => {
  vi.useRealTimers();
});

describe('playFlow', () => {
  test.each([
    ['missing', local({ present: false }), true],
    ['outdated', local({ version: '1.4.0' }), true],
    ['current', local(), false],
  ])('mod %s: refresh the manifest first, install only when needed, then play', async (_, state, installs) => {
    const { page, cmds } = await pageWith({
      local_state: { ok: state },
      latest_mod: { ok: { version: '1.5.0' } },
      install_mod: { ok: '1.5.0' },
      play: { ok: { url: 'steam://run/4358690//+connect_lobby 1/', into_lobby: true } },
    });
    await page.playFlow();
    const expected = installs
      ? ['latest_mod', 'install_mod', 'local_state', 'compare_builds', 'play', 'local_state', 'compare_builds']
      : ['latest_mod', 'play', 'local_state', 'compare_builds'];
    expect(cmds()).toEqual(expected);
    expect(page.notice).toEqual({
      tone: 'ok',
      text: 'Steam is starting the game. Accept Steam’s launch prompt and you’ll join HOLLOWMERE.',
    });
    expect(page.action).toBeNull();
  });

  test('manifest unreachable: nothing installed, plain launch notice', async () => {
    const { page, cmds } = await pageWith({
      local_state: { ok: local({ version: '1.0.0' }) },
      latest_mod: { err: { kind: 'network', message: 'could not reach h.example: timeout' } },
      play: { ok: { url: 'steam://rungameid/4358690', into_lobby: false } },
    });
    await page.playFlow();
    expect(page.modState).toBe('unchecked');
    expect(cmds()).not.toContain('install_mod');
    expect(page.notice).toEqual({
      tone: 'warn',
      text: 'The server has no open lobby right now, so the game starts at its menu.',
    });
  });

  test('a failed install stops the flow and keeps its error', async () => {
    const err = { kind: 'bad_download', message: 'the download is not what the server published: size differs' };
    const { page, cmds } = await pageWith({
      local_state: { ok: local({ present: false }) },
      latest_mod: { ok: { version: '1.5.0' } },
      install_mod: { err },
    });
    await page.playFlow();
    expect(cmds()).not.toContain('play');
    expect(page.notice).toEqual({ tone: 'error', text: err.message });
    expect(page.action).toBeNull();
  });

  test.each([
    [{ err: GAME_RUNNING }, { tone: 'warn', text: 'The game is already running.' }],
    [{ err: { kind: 'launch', message: 'could not launch the game: no handler' } }, { tone: 'error', text: 'could not launch the game: no handler' }],
    [{ err: 'unknown command: play' }, { tone: 'error', text: 'unknown command: play' }],
  ])('launch failure %o', async (reply, notice) => {
    const { page } = await pageWith({ local_state: { ok: local() }, latest_mod: { ok: { version: '1.5.0' } }, play: reply });
    await page.playFlow();
    expect(page.notice).toEqual(notice);
  });

  test('without a game nothing is called', async () => {
    const s = scriptedBridge({});
    const page = new PageState(createIpc(s.bridge));
    await page.playFlow();
    expect(s.calls).toEqual([]);
  });

  test('one action from the press to the outcome: each step on the button, never enabled between', async () => {
    const held = <T,>() => {
      let release!: (v: T) => void;
      return { wait: new Promise<T>((r) => (release = r)), release: (v: T) => release(v) };
    };
    const [manifest, install, refreshed, launch] = [held(), held(), held(), held()];
    const { page } = await pageWith({
      local_state: [{ ok: local({ version: '1.4.0' }) }, { wait: refreshed.wait }, { ok: local() }],
      latest_mod: { wait: manifest.wait },
      install_mod: { wait: install.wait },
      play: { wait: launch.wait },
    });
    page.lastLog = 'Moved x.dll to BepInEx/disabled/x.dll';
    const flow = page.playFlow();
    expect([page.mainLabel, page.mainEnabled, page.lastLog]).toEqual(['Checking…', false, '']);
    manifest.release({ version: '1.5.0' });
    await vi.waitFor(() => expect(page.mainLabel).toBe('Installing…'));
    install.release('1.5.0');
    // Installed, the local state not yet read again: still the install step.
    await vi.waitFor(() => expect(page.notice?.text).toBe('Co-op mod 1.5.0 installed.'));
    expect([page.mainLabel, page.mainEnabled]).toEqual(['Installing…', false]);
    refreshed.release(local());
    await vi.waitFor(() => expect(page.mainLabel).toBe('Opening Steam…'));
    expect([page.notice, page.mainEnabled]).toEqual([null, false]);
    launch.release({ url: 'x', into_lobby: true });
    await flow;
    expect([page.mainLabel, page.mainEnabled]).toEqual(['Play', true]);
  });

  test('a second press while the flow runs starts nothing', async () => {
    const { page, cmds } = await pageWith({
      local_state: { ok: local({ present: false }) },
      latest_mod: { ok: { version: '1.5.0' } },
      install_mod: { ok: '1.5.0' },
      play: { ok: { url: 'x', into_lobby: true } },
    });
    await Promise.all([page.playFlow(), page.playFlow(), page.installMod(), page.uninstallMod(), page.pickFolder()]);
    expect(cmds().filter((c) => !['local_state', 'compare_builds'].includes(c))).toEqual([
      'latest_mod',
      'install_mod',
      'play',
    ]);
  });
});

describe('page operations', () => {
  test('start-up calls everything at once and follows the location with the local state', async () => {
    const s = scriptedBridge({
      locate_game: { ok: GAME },
      local_state: { ok: local() },
      server_status: { ok: { online: true, names: [], steamBuild: 170 } },
      latest_mod: { ok: { version: '1.5.0' } },
      compare_builds: { ok: 'same' },
      check_app_update: { ok: { current: '1.0.3', latest: '1.1.0', update_available: true } },
    });
    const page = new PageState(createIpc(s.bridge));
    expect(page.locating).toBe(true);
    const stop = page.start();
    expect(s.cmds()).toEqual(['locate_game', 'server_status', 'latest_mod', 'check_app_update']);
    await vi.waitFor(() => expect(page.comparison).toBe('same'));
    await vi.waitFor(() => expect(page.appUpdate?.latest).toBe('1.1.0'));
    expect(page.locating).toBe(false);
    expect(page.statusLoaded).toBe(true);
    expect(s.calls.find((c) => c.cmd === 'local_state')?.args).toEqual({ gameDir: '/games/GK2' });
    expect(s.calls.filter((c) => c.cmd === 'compare_builds').at(-1)?.args).toEqual({ player: '170', server: 170 });
    s.emit(LOG_EVENT, 'Unpacking 12 files');
    expect(page.lastLog).toBe('Unpacking 12 files');
    stop();
    expect(s.listeners).toHaveLength(0);
  });

  test('timers: status every 15 s (local only when idle), manifest every five minutes', async () => {
    vi.useFakeTimers();
    const s = scriptedBridge({
      locate_game: { ok: GAME },
      local_state: { ok: local() },
      server_status: { ok: { online: false, names: [] } },
      latest_mod: { ok: { version: '1.5.0' } },
      compare_builds: { ok: 'same' },
      check_app_update: { err: 'offline' },
    });
    const page = new PageState(createIpc(s.bridge));
    const stop = page.start();
    await vi.advanceTimersByTimeAsync(0);
    const count = (cmd: string) => s.calls.filter((c) => c.cmd === cmd).length;
    const [status0, local0, latest0] = [count('server_status'), count('local_state'), count('latest_mod')];
    await vi.advanceTimersByTimeAsync(15000);
    expect([count('server_status'), count('local_state')]).toEqual([status0 + 1, local0 + 1]);
    page.action = 'install';
    await vi.advanceTimersByTimeAsync(15000);
    expect([count('server_status'), count('local_state')]).toEqual([status0 + 2, local0 + 1]);
    page.action = null;
    expect(count('latest_mod')).toBe(latest0);
    await vi.advanceTimersByTimeAsync(300000 - 30000);
    expect(count('latest_mod')).toBe(latest0 + 1);
    stop();
    const before = s.calls.length;
    await vi.advanceTimersByTimeAsync(600000);
    expect(s.calls.length).toBe(before);
  });

  test('a failed local state clears it, keeps the error and still compares', async () => {
    const err = { kind: 'invalid_game_dir', message: '/games/GK2 is not a Graveyard Keeper 2 folder: it is gone' };
    const { page, cmds } = await pageWith({ local_state: [{ ok: local() }, { err }] });
    await page.refreshLocal();
    expect(page.local).toBeNull();
    expect(page.locateError).toEqual(err);
    expect(page.loaderOk).toBe(false);
    expect(page.mainEnabled).toBe(false);
    expect(cmds()).toEqual(['local_state', 'compare_builds']);
  });

  test('failed refreshes read as absent', async () => {
    const { page } = await pageWith({
      local_state: { ok: local() },
      server_status: { err: 'down' },
      latest_mod: { err: 'down' },
      compare_builds: { err: 'down' },
    });
    page.comparison = 'same';
    await page.refreshStatus();
    await page.refreshLatest();
    expect([page.status, page.statusLoaded, page.latest, page.comparison]).toEqual([null, true, null, 'unknown']);
    expect(page.online).toBe(false);
    expect(page.maxPlayers).toBe(6);
  });

  test('a cancelled folder choice changes nothing; a chosen one replaces the game and clears the notice', async () => {
    const { page } = await pageWith({
      local_state: { ok: local() },
      pick_game_folder: [{ ok: null }, { ok: { game_dir: '/other' } }, { err: { kind: 'io', message: 'dialog failed' } }],
    });
    page.notice = { tone: 'warn', text: 'kept' };
    await page.pickFolder();
    expect([page.game, page.notice, page.action]).toEqual([GAME, { tone: 'warn', text: 'kept' }, null]);
    await page.pickFolder();
    expect([page.game, page.notice]).toEqual([{ game_dir: '/other' }, null]);
    await page.pickFolder();
    expect([page.game, page.notice]).toEqual([{ game_dir: '/other' }, { tone: 'error', text: 'dialog failed' }]);
  });

  test.each([
    [{ ok: '/games/GK2/BepInEx/disabled/x.dll' }, { tone: 'ok', text: 'Moved to /games/GK2/BepInEx/disabled/x.dll. Move it back to BepInEx\\plugins to undo.' }],
    [{ err: GAME_RUNNING }, { tone: 'error', text: 'Close the game first, then try again.' }],
    [{ err: { kind: 'busy', message: 'another operation is already running' } }, { tone: 'error', text: 'another operation is already running' }],
  ])('disablePlugin %o', async (reply, notice) => {
    const { page, calls } = await pageWith({ local_state: { ok: local() }, disable_plugin: reply });
    await page.disablePlugin('Sub/x.dll');
    expect(calls[0]).toEqual({ cmd: 'disable_plugin', args: { gameDir: '/games/GK2', rel: 'Sub/x.dll' } });
    expect(page.notice).toEqual(notice);
    expect(page.action).toBeNull();
  });

  test.each([
    [{ ok: null }, { tone: 'ok', text: 'Co-op mod removed. Your saves were not touched.' }],
    [{ err: GAME_RUNNING }, { tone: 'error', text: GAME_RUNNING.message }],
  ])('uninstallMod %o', async (reply, notice) => {
    const { page, cmds } = await pageWith({ local_state: { ok: local() }, uninstall_mod: reply });
    await page.uninstallMod();
    expect(page.notice).toEqual(notice);
    expect(cmds()).toEqual(['uninstall_mod', 'local_state', 'compare_builds']);
  });

  test('updateApp: success keeps the action while the app restarts; failure reports and clears it', async () => {
    const { page } = await pageWith({
      install_app_update: [{ ok: '1.1.0' }, { err: { kind: 'bad_download', message: 'digest differs' } }],
    });
    await page.updateApp();
    expect(page.action).toBe('app');
    page.action = null;
    await page.updateApp();
    expect([page.action, page.notice]).toEqual([null, { tone: 'error', text: 'digest differs' }]);
  });

  test('plug-in lists keep their order and split on broken', async () => {
    const { page } = await pageWith({ local_state: { ok: local() } });
    page.local = {
      ...local(),
      extra_plugins: [
        { file: 'a.dll', rel: 'a.dll', broken: false },
        { file: 'GK2WidescreenUnlock.dll', rel: 'w/GK2WidescreenUnlock.dll', broken: true },
        { file: 'b.dll', rel: 'b.dll', broken: false },
        { file: 'test_plugin.dll', rel: 'test_plugin.dll', broken: true },
      ],
    };
    expect(page.brokenPlugins.map((p) => p.file)).toEqual(['GK2WidescreenUnlock.dll', 'test_plugin.dll']);
    expect(page.otherPlugins.map((p) => p.file)).toEqual(['a.dll', 'b.dll']);
  });
});

describe('the support report', () => {
  const REPORT = { text: 'HOLLOWMERE Companion support report\n' };

  test('copied by the core for the game in use; the button says so for a while, also beside an action', async () => {
    vi.useFakeTimers();
    const install = held<string>();
    const { page, calls } = await pageWith({ copy_support_report: { ok: REPORT }, install_mod: { wait: install.wait } });
    const installing = page.installMod();
    await page.copyReport();
    expect(calls.filter((c) => c.cmd === 'copy_support_report')).toEqual([
      { cmd: 'copy_support_report', args: { gameDir: '/games/GK2' } },
    ]);
    expect(page.reportCopy).toBe('copied');
    expect(page.announcement).toMatchObject({ text: 'Report copied', urgent: false });
    const first = page.announcement!.id;
    vi.advanceTimersByTime(REPORT_OUTCOME_MS - 1);
    expect(page.reportCopy).toBe('copied');
    // A second copy is said again and keeps the button's word for its own while.
    await page.copyReport();
    expect(page.announcement!.id).toBeGreaterThan(first);
    vi.advanceTimersByTime(REPORT_OUTCOME_MS - 1);
    expect(page.reportCopy).toBe('copied');
    vi.advanceTimersByTime(1);
    expect(page.reportCopy).toBe('idle');
    expect(page.action).toBe('install');
    install.release('1.5.0');
    await installing;
  });

  test('a failure says why in the footer; a press while copying starts nothing; without a game the core is asked anyway', async () => {
    vi.useFakeTimers();
    const copy = held<unknown>();
    const { page, calls } = await pageWith({ copy_support_report: { wait: copy.wait } });
    const copying = page.copyReport();
    expect(page.reportCopy).toBe('copying');
    await page.copyReport();
    expect(calls.filter((c) => c.cmd === 'copy_support_report')).toHaveLength(1);
    copy.fail({ kind: 'io', message: 'copying the report to the clipboard: the desktop has no clipboard' });
    await copying;
    expect(page.reportCopy).toBe('failed');
    expect(page.notice).toEqual({
      tone: 'error',
      text: 'Couldn’t copy the report: copying the report to the clipboard: the desktop has no clipboard',
    });
    vi.advanceTimersByTime(REPORT_OUTCOME_MS);
    expect(page.reportCopy).toBe('idle');

    const s = scriptedBridge({ copy_support_report: { ok: REPORT } });
    const bare = new PageState(createIpc(s.bridge));
    await bare.copyReport();
    expect(s.calls).toEqual([{ cmd: 'copy_support_report', args: { gameDir: null } }]);
  });
});

describe('fixProton', () => {
  const missing = {
    ...local({ present: false }),
    bepinex: {
      ok: false,
      winhttp: true,
      core: true,
      doorstop_enabled: null,
      proton: { override: 'missing', prefix_exists: true, launch_options: 'x' },
    },
  } as LocalState;

  test.each([
    ['changed', { ok: { user_reg: '/pfx/user.reg', changed: true } }, 'ok', 'Proton now loads BepInEx with the game.'],
    ['already set', { ok: { user_reg: '/pfx/user.reg', changed: false } }, 'ok', 'Proton already loads BepInEx with the game.'],
    ['game running', { err: GAME_RUNNING }, 'error', 'Close the game first, then try again.'],
    ['no prefix', { err: { kind: 'proton_override', message: 'Proton will not load BepInEx: start it once' } }, 'error',
      'Proton will not load BepInEx: start it once'],
  ] as const)('%s: notice, then the local state again', async (_, reply, tone, text) => {
    const { page, calls, cmds } = await pageWith({ local_state: [{ ok: missing }, { ok: local() }], fix_proton: reply });
    expect(page.loaderState).toBe('proton');
    page.notice = { tone: 'warn', text: 'older' };
    const done = page.fixProton();
    expect(page.action).toBe('proton');
    expect(page.notice).toBeNull();
    await done;
    expect(calls[0]).toEqual({ cmd: 'fix_proton', args: { gameDir: '/games/GK2' } });
    expect(cmds()).toEqual(['fix_proton', 'local_state', 'compare_builds']);
    expect(page.notice).toEqual({ tone, text });
    expect(page.action).toBeNull();
    expect(page.loaderState).toBe('ready');
  });
});

describe('About panel state', () => {
  function about(script: Record<string, Step | Step[]>) {
    const s = scriptedBridge(script);
    const checked: unknown[] = [];
    return { state: new AboutState(createIpc(s.bridge), (info) => checked.push(info)), checked };
  }

  test.each([
    [{ current: '1.0.3', latest: null, update_available: false }, 'Couldn’t reach h.example. Check your connection.', true],
    [{ current: '1.0.3', latest: '1.0.3', update_available: false }, 'You have the latest version (v1.0.3).', false],
    [{ current: '1.0.3', latest: '1.1.0', update_available: true }, '', false],
  ])('check answered %o', async (info, message, isError) => {
    const { state, checked } = about({ check_app_update: { ok: info } });
    await state.check();
    expect(checked).toEqual([info]);
    expect([state.message, state.isError, state.checking]).toEqual([message, isError, false]);
  });

  test('a failed check is reported and hands nothing on', async () => {
    const { state, checked } = about({ check_app_update: { err: 'bridge closed' } });
    await state.check();
    expect(checked).toEqual([]);
    expect([state.message, state.isError]).toEqual(['Update check failed: bridge closed', true]);
  });

  test('install: success stays locked, failure unlocks', async () => {
    const ok = about({ install_app_update: { ok: '1.1.0' } });
    await ok.state.install('1.1.0');
    expect([ok.state.installing, ok.state.message, ok.state.isError]).toEqual([true, 'Restarting into v1.1.0…', false]);
    const bad = about({ install_app_update: { err: { kind: 'network', message: 'could not reach h.example: timeout' } } });
    await bad.state.install('1.1.0');
    expect([bad.state.installing, bad.state.message, bad.state.isError]).toEqual([
      false,
      'Update failed: could not reach h.example: timeout',
      true,
    ]);
  });
});

describe('answers that come back out of order', () => {
  const STATE_BEFORE = local({ present: false });
  const STATE_AFTER = local();
  const OFFLINE = { online: false, names: [] };
  const ONLINE = { online: true, names: ['Ada'], steamBuild: 170 };

  // An older call answers after a newer one has: the newer value stays. Each
  // refresh keeps its own order.
  test.each([
    ['local_state', 'refreshLocal', { ok: STATE_BEFORE }, STATE_AFTER, (p: PageState) => p.local],
    ['local_state', 'refreshLocal', { err: { kind: 'io', message: 'late failure' } }, STATE_AFTER, (p: PageState) => p.local],
    ['server_status', 'refreshStatus', { ok: OFFLINE }, ONLINE, (p: PageState) => p.status],
    ['server_status', 'refreshStatus', { err: 'late failure' }, ONLINE, (p: PageState) => p.status],
    ['latest_mod', 'refreshLatest', { ok: { version: '1.4.0' } }, { version: '1.5.0' }, (p: PageState) => p.latest],
    ['compare_builds', 'refreshComparison', { ok: 'player_behind' }, 'same', (p: PageState) => p.comparison],
  ] as const)('%s: a late %o does not replace the newer answer', async (cmd, refresh, late, newer, value) => {
    const older = held<unknown>();
    const s = scriptedBridge({
      local_state: { ok: STATE_AFTER },
      compare_builds: { ok: 'same' },
      [cmd]: [{ wait: older.wait }, { ok: newer }],
    });
    const page = new PageState(createIpc(s.bridge));
    page.game = GAME;
    const first = page[refresh]();
    await page[refresh]();
    expect(value(page)).toEqual(newer);
    if ('ok' in late) older.release(late.ok);
    else older.fail(late.err);
    await first;
    expect(value(page)).toEqual(newer);
    expect(page.locateError).toBeNull();
  });

  test('answers in the order asked are all shown, the last one staying', async () => {
    const older = held<LocalState>();
    const newer = held<LocalState>();
    const s = scriptedBridge({ local_state: [{ wait: older.wait }, { wait: newer.wait }], compare_builds: { ok: 'same' } });
    const page = new PageState(createIpc(s.bridge));
    page.game = GAME;
    const first = page.refreshLocal();
    const second = page.refreshLocal();
    older.release(STATE_BEFORE);
    await first;
    expect(page.modState).toBe('missing');
    newer.release(STATE_AFTER);
    await second;
    expect(page.local).toEqual(STATE_AFTER);
  });

  test('the timer’s refresh asked before an install answers after it: the mod stays installed', async () => {
    vi.useFakeTimers();
    const timerCall = held<LocalState>();
    const install = held<string>();
    const s = scriptedBridge({
      locate_game: { ok: GAME },
      local_state: [{ ok: STATE_BEFORE }, { wait: timerCall.wait }, { ok: STATE_AFTER }],
      server_status: { ok: ONLINE },
      latest_mod: { ok: { version: '1.5.0' } },
      compare_builds: { ok: 'same' },
      check_app_update: { err: 'offline' },
      install_mod: { wait: install.wait },
    });
    const page = new PageState(createIpc(s.bridge));
    const stop = page.start();
    await vi.advanceTimersByTimeAsync(0);
    expect(page.modState).toBe('missing');
    // The 15-second refresh starts; while it waits the player installs.
    await vi.advanceTimersByTimeAsync(15000);
    const installing = page.installMod();
    install.release('1.5.0');
    await installing;
    expect(page.modState).toBe('current');
    timerCall.release(STATE_BEFORE);
    await vi.advanceTimersByTimeAsync(0);
    expect(page.modState).toBe('current');
    stop();
  });
});

// A progress event as the core sends it.
const report = (operation: string, step: string, done: number, total: number | null) => ({ operation, step, done, total });

// A started page with the game found and no mod installed; `script` adds or
// replaces the bridge's answers.
async function started(script: Record<string, Step | Step[]>) {
  const s = scriptedBridge({
    locate_game: { ok: GAME },
    local_state: { ok: local({ present: false }) },
    server_status: { ok: { online: false, names: [] } },
    latest_mod: { ok: { version: '1.5.0' } },
    compare_builds: { ok: 'same' },
    check_app_update: { err: 'offline' },
    ...script,
  });
  const page = new PageState(createIpc(s.bridge));
  const stop = page.start();
  await vi.waitFor(() => expect(page.local).not.toBeNull());
  return { page, stop, ...s };
}

describe('the progress bar', () => {
  test('one bar for the install: each step fills its stretch; the line above names the step the bar shows', async () => {
    const install = held<string>();
    const { page, emit, stop } = await started({ install_mod: { wait: install.wait } });
    emit(PROGRESS_EVENT, report('install_mod', 'download', 0, 2048));
    expect(page.progressBar).toBeNull();
    const installing = page.installMod();
    expect(page.progressBar).toBeNull();
    emit(LOG_EVENT, 'Checking the latest co-op mod on h.example');
    emit(LOG_EVENT, 'Downloading Cryptlink 1.5.0 (2 KB)');
    emit(PROGRESS_EVENT, report('install_mod', 'download', 1024, 2048));
    expect(page.gameBar).toMatchObject({ step: 'download', fraction: 0.4, failed: false });
    expect(page.appBar).toBeNull();
    expect(page.progressLine).toBe('Downloading Cryptlink 1.5.0 (2 KB)');
    // Another operation's reports, and payloads that are no report, move nothing.
    emit(PROGRESS_EVENT, report('install_app_update', 'download', 2048, 2048));
    emit(PROGRESS_EVENT, { operation: 'install_mod', step: 'download', done: 'all', total: 2048 });
    emit(PROGRESS_EVENT, report('install_mod', 'copy', 2048, 2048));
    expect(page.progressBar?.fraction).toBe(0.4);
    // The check has no line of its own until it is over: the bar's step
    // names it, and goes on past the download's stretch.
    emit(PROGRESS_EVENT, report('install_mod', 'download', 2048, 2048));
    emit(PROGRESS_EVENT, report('install_mod', 'verify', 1024, 2048));
    expect(page.progressBar).toMatchObject({ step: 'verify', fraction: 0.825, caption: '82\u00a0%' });
    expect(page.progressLine).toBe('Checking the download…');
    emit(LOG_EVENT, 'Download verified (SHA-256 matches)');
    emit(LOG_EVENT, 'Unpacking 3 files');
    emit(PROGRESS_EVENT, report('install_mod', 'unpack', 2048, 4096));
    expect(page.progressBar).toMatchObject({ step: 'unpack', fraction: 0.925 });
    expect(page.progressLine).toBe('Unpacking 3 files');
    emit(PROGRESS_EVENT, report('install_mod', 'unpack', 4096, 4096));
    expect(page.progressBar?.fraction).toBe(1);
    install.release('1.5.0');
    await installing;
    expect(page.progressBar).toBeNull();
    stop();
  });

  test('a failed install leaves the bar where it stopped, ended, until the next action', async () => {
    const { page, emit, stop } = await started({
      install_mod: { err: { kind: 'network', message: 'could not reach h.example: transfer closed' } },
      uninstall_mod: { wait: new Promise(() => {}) },
    });
    const installing = page.installMod();
    emit(PROGRESS_EVENT, report('install_mod', 'download', 0, 2000));
    emit(PROGRESS_EVENT, report('install_mod', 'download', 860, 2000));
    await installing;
    expect(page.action).toBeNull();
    expect(page.gameBar).toMatchObject({
      operation: 'install_mod',
      step: 'download',
      caption: 'Download stopped at 860\u00a0B of 1\u00a0KB',
      failed: true,
    });
    expect(page.gameBar?.fraction).toBeCloseTo(0.8 * 0.43);
    expect(page.notice?.tone).toBe('error');
    void page.uninstallMod();
    expect(page.progressBar).toBeNull();
    stop();
  });

  test('the footer’s self-update has its bar apart from the mod’s; the main button’s launch starts without one', async () => {
    const update = held<string>();
    const install = held<string>();
    const launch = held<unknown>();
    const { page, emit, stop } = await started({
      install_app_update: { wait: update.wait },
      install_mod: { wait: install.wait },
      play: { wait: launch.wait },
    });
    const updating = page.updateApp();
    emit(PROGRESS_EVENT, report('install_app_update', 'verify', 300, 600));
    expect(page.appBar).toMatchObject({ step: 'verify', fraction: 0.95 });
    expect(page.gameBar).toBeNull();
    update.fail({ kind: 'bad_download', message: 'digest differs' });
    await updating;
    expect([page.appBar?.failed, page.appBar?.caption, page.gameBar]).toEqual([true, 'Stopped at the download check', null]);

    const flow = page.playFlow();
    expect(page.progressBar).toBeNull();
    await vi.waitFor(() => expect(page.action).toBe('install'));
    emit(PROGRESS_EVENT, report('install_mod', 'unpack', 10, 10));
    expect(page.gameBar).toMatchObject({ step: 'unpack', fraction: 1 });
    install.release('1.5.0');
    await vi.waitFor(() => expect(page.action).toBe('play'));
    expect(page.progressBar).toBeNull();
    launch.release({ url: 'x', into_lobby: true });
    await flow;
    stop();
  });
});

describe('About panel progress', () => {
  test('follows the self-update while it installs and ends with the error', async () => {
    const update = held<string>();
    const s = scriptedBridge({ install_app_update: { wait: update.wait } });
    const state = new AboutState(createIpc(s.bridge), () => {});
    const stop = state.listen();
    s.emit(PROGRESS_EVENT, { operation: 'install_app_update', step: 'download', done: 10, total: 100 });
    expect(state.progress.view).toBeNull();
    const installing = state.install('1.1.0');
    s.emit(PROGRESS_EVENT, { operation: 'install_mod', step: 'unpack', done: 1, total: 2 });
    s.emit(PROGRESS_EVENT, { operation: 'install_app_update', step: 'download', done: 40, total: 100 });
    expect(state.progress.view).toMatchObject({ step: 'download', failed: false });
    expect(state.progress.view?.fraction).toBeCloseTo(0.9 * 0.4);
    update.fail({ kind: 'network', message: 'could not reach h.example: timeout' });
    await installing;
    expect(state.progress.view).toMatchObject({ failed: true, caption: 'Download stopped at 40\u00a0B of 100\u00a0B' });
    expect(state.progress.view?.fraction).toBeCloseTo(0.9 * 0.4);
    stop();
    expect(s.listeners).toHaveLength(0);
  });
});

describe('cancel', () => {
  const CANCELLED = { kind: 'cancelled', message: 'cancelled' };

  test('a cancelled install from the main button: back at rest, "Cancelled." without the error colour, no bar, no launch', async () => {
    const install = held<string>();
    const { page, stop, emit, calls, cmds } = await started({ install_mod: { wait: install.wait }, cancel: { ok: true } });
    const flow = page.playFlow();
    await vi.waitFor(() => expect(page.action).toBe('install'));
    expect(page.cancellable).toBe('install_mod');
    emit(PROGRESS_EVENT, report('install_mod', 'download', 10, 100));
    await page.cancel();
    expect(calls.at(-1)).toEqual({ cmd: 'cancel', args: { operation: 'install_mod' } });
    expect(page.cancelState).toBe('cancelling');
    // A second press while it stops asks nothing more.
    await page.cancel();
    expect(cmds().filter((c) => c === 'cancel')).toHaveLength(1);
    install.fail(CANCELLED);
    await flow;
    expect(page.notice).toEqual({ tone: 'info', text: 'Cancelled.' });
    expect(page.action).toBeNull();
    expect(page.gameBar).toBeNull();
    expect(cmds()).not.toContain('play');
    stop();
  });

  test('from the swap on the button says the install is finishing; so does a press the core could no longer take', async () => {
    for (const late of ['swap event', 'core answers false']) {
      const install = held<string>();
      const { page, stop, emit } = await started({ install_mod: { wait: install.wait }, cancel: { ok: false } });
      const done = page.installMod();
      emit(PROGRESS_EVENT, report('install_mod', 'unpack', 100, 100));
      if (late === 'swap event') {
        emit(PROGRESS_EVENT, report('install_mod', 'swap', 0, 0));
        expect(page.cancelState).toBe('finishing');
        expect(page.gameBar).toMatchObject({ step: 'swap', fraction: 1 });
        expect(page.progressLine).toBe('Putting the files in place…');
      } else {
        await page.cancel();
        expect(page.cancelState).toBe('finishing');
      }
      install.release('1.5.0');
      await done;
      expect(page.notice).toEqual({ tone: 'ok', text: 'Co-op mod 1.5.0 installed.' });
      // The next action starts with a button ready to cancel.
      expect(page.cancellable).toBeNull();
      stop();
    }
  });

  test('the companion’s update cancelled from the footer or the About panel', async () => {
    const update = held<string>();
    const { page, stop, calls } = await started({ install_app_update: { wait: update.wait }, cancel: { ok: true } });
    const running = page.updateApp();
    expect(page.cancellable).toBe('install_app_update');
    await page.cancel();
    expect(calls.at(-1)).toEqual({ cmd: 'cancel', args: { operation: 'install_app_update' } });
    update.fail(CANCELLED);
    await running;
    expect(page.notice).toEqual({ tone: 'info', text: 'Cancelled.' });
    expect(page.action).toBeNull();
    expect(page.appBar).toBeNull();
    stop();

    const aboutUpdate = held<string>();
    const s = scriptedBridge({ install_app_update: { wait: aboutUpdate.wait }, cancel: { ok: true } });
    const about = new AboutState(createIpc(s.bridge), () => {});
    const installing = about.install('1.1.0');
    await about.cancel();
    expect(s.calls.at(-1)).toEqual({ cmd: 'cancel', args: { operation: 'install_app_update' } });
    aboutUpdate.fail(CANCELLED);
    await installing;
    expect([about.installing, about.message, about.isError, about.progress.view]).toEqual([false, 'Cancelled.', false, null]);
  });
});
