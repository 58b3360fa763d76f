import assert from 'node:assert/strict';
import { mkdir } from 'node:fs/promises';
import { after, before, describe, test } from 'node:test';
import {
  GAME_DIR,
  LATEST,
  NETWORK,
  SCREENSHOTS,
  baseReplies,
  eventually,
  launchBrowser,
  newContext,
  local,
  openPage,
  screenshot,
  startServer,
  status,
} from './harness.mjs';

let browser;
let server;
let context;

before(async () => {
  await mkdir(SCREENSHOTS, { recursive: true });
  server = await startServer();
  browser = await launchBrowser();
  context = await newContext(browser);
});

after(async () => {
  await browser?.close();
  await server?.close();
});

async function open(replies, options) {
  return openPage(context, server.url, replies, options);
}

const text = async (page, selector) => (await page.locator(selector).innerText()).replace(/\n+/g, '\n');
const mainButton = (page) => page.locator('main > button.btn-gold');

async function assertClean(p) {
  assert.deepEqual(p.errors, [], 'console errors');
  assert.deepEqual(await p.violations(), [], 'content security policy violations');
}

describe('main page', () => {
  test('service unreachable: checking, then offline; mod unchecked; Play launches without installing', async () => {
    const p = await open(
      baseReplies({
        server_status: [{ hold: true }, { err: NETWORK }],
        latest_mod: { err: NETWORK },
        compare_builds: { ok: 'unknown' },
        check_app_update: { ok: { current: '1.0.3', latest: null, update_available: false } },
        play: { ok: { url: 'steam://rungameid/4358690', into_lobby: false } },
      }),
    );
    const { page } = p;
    await eventually(async () => assert.equal(await text(page, '[aria-label="The server"]'), 'Checking the gate…'));
    assert.equal(await page.locator('[aria-label="The server"]').getAttribute('aria-live'), 'polite');
    await p.release('server_status', { err: NETWORK });
    await eventually(async () => assert.match(await text(page, '[aria-label="The server"]'), /Server offline/));
    assert.match(await text(page, '[aria-label="The server"]'), /Can’t reach hollowmere\.example right now\./);
    await eventually(async () => assert.match(await text(page, '.game'), /Co-op mod installed\nInstalled 1\.5\.0 · can’t reach hollowmere\.example/));
    assert.match(await text(page, '.game'), /Game version\nSteam build 17020311/);
    assert.equal(await mainButton(page).innerText(), 'Play');
    assert.equal(await text(page, 'footer'), 'Six keepers, one graveyard, no host to wait for.\nv1.0.3');
    await screenshot(page, 'offline');

    await mainButton(page).click();
    await eventually(async () =>
      assert.equal(await text(page, 'footer .notice'), 'The server has no open lobby right now, so the game starts at its menu.'),
    );
    const cmds = (await p.calls()).map((c) => c.cmd);
    const afterClick = cmds.slice(cmds.lastIndexOf('latest_mod'));
    assert.ok(!cmds.includes('install_mod'), 'nothing is installed');
    assert.deepEqual(afterClick.slice(0, 2), ['latest_mod', 'play']);
    assert.ok(await page.locator('footer .notice.warn').isVisible());
    await assertClean(p);
    await p.close();
  });

  test('mod missing: Install & play installs with the progress line, then launches into the lobby', async () => {
    const p = await open(
      baseReplies({
        local_state: [{ ok: local({ present: false }) }, { ok: local() }],
        install_mod: { hold: true },
        play: { hold: true },
      }),
    );
    const { page } = p;
    await eventually(async () => assert.equal(await mainButton(page).innerText(), 'Install & play'));
    assert.match(await text(page, '[aria-label="The server"]'), /3 of 6 on watch\nDay 42, Thursday, night · 3 of 6 places free/);
    assert.deepEqual(await page.locator('.chip').allInnerTexts(), ['Mortimer', 'Ada', 'Quill']);
    assert.match(await text(page, '.game'), /Co-op mod not installed\nServer uses 1\.5\.0/);
    await screenshot(page, 'online-mod-missing');
    const faces = await page.evaluate(async () => {
      await document.fonts.ready;
      return [...document.fonts].filter((f) => f.status === 'loaded').map((f) => `${f.family} ${f.weight}`).sort();
    });
    assert.deepEqual(faces, ['Alegreya Sans 400', 'Alegreya Sans 500', 'Alegreya Sans 700', 'Grenze Gotisch 100 900']);

    await mainButton(page).click();
    await eventually(async () => assert.equal(await p.held('install_mod'), 1));
    await p.emit('companion://log', 'Downloading Cryptlink 1.5.0 (2048 KB)');
    await eventually(async () => assert.equal(await text(page, '.actions .log'), 'Downloading Cryptlink 1.5.0 (2048 KB)'));
    assert.equal(await mainButton(page).innerText(), 'Installing…');
    assert.ok(await mainButton(page).isDisabled());
    assert.equal(await page.locator('.actions .btn-ghost').innerText(), 'Installing…');
    await screenshot(page, 'installing');

    await p.release('install_mod', { ok: '1.5.0' });
    await eventually(async () => assert.equal(await p.held('play'), 1));
    // The install notice shows until the launch starts and clears it.
    const calls = (await p.calls()).map((c) => c.cmd);
    assert.deepEqual(calls.slice(calls.indexOf('install_mod')), ['install_mod', 'local_state', 'compare_builds', 'play']);
    assert.equal(await mainButton(page).innerText(), 'Opening Steam…');
    assert.equal(await text(page, '.actions .log'), 'Downloading Cryptlink 1.5.0 (2048 KB)');

    await p.release('play', { ok: { url: 'steam://run/4358690//+connect_lobby 109775241040311234/', into_lobby: true } });
    await eventually(async () =>
      assert.equal(
        await text(page, 'footer .notice'),
        'Steam is starting the game. Accept Steam’s launch prompt and you’ll join HOLLOWMERE.',
      ),
    );
    assert.equal(await text(page, '.actions .log'), '', 'the progress line hides when the action ends');
    assert.equal(await mainButton(page).innerText(), 'Play');
    const play = (await p.calls()).find((c) => c.cmd === 'play');
    assert.deepEqual(play.args, { gameDir: GAME_DIR });
    await assertClean(p);
    await p.close();
  });

  test('update flow: the install notice shows until the launch starts', async () => {
    const p = await open(
      baseReplies({
        local_state: [{ ok: local({ version: '1.4.0' }) }, { hold: true }],
        install_mod: { ok: '1.5.0' },
        play: { hold: true },
      }),
    );
    const { page } = p;
    await eventually(async () => assert.equal(await mainButton(page).innerText(), 'Update & play'));
    assert.match(await text(page, '.game'), /Co-op mod out of date\nInstalled 1\.4\.0 · Server uses 1\.5\.0/);
    await mainButton(page).click();
    await eventually(async () => assert.equal(await p.held('local_state'), 1));
    assert.equal(await text(page, 'footer .notice'), 'Co-op mod 1.5.0 installed.');
    assert.ok(await page.locator('footer .notice.ok').isVisible());
    await p.release('local_state', { ok: local() });
    await eventually(async () => assert.equal(await p.held('play'), 1));
    assert.equal(await text(page, 'footer'), 'Six keepers, one graveyard, no host to wait for.\nv1.0.3');
    await p.release('play', { err: { kind: 'game_running', message: 'Graveyard Keeper 2 is running; close the game first' } });
    await eventually(async () => assert.equal(await text(page, 'footer .notice'), 'The game is already running.'));
    assert.ok(await page.locator('footer .notice.warn').isVisible());
    await p.close();
  });

  test('game running: main, mod, uninstall and move buttons are disabled', async () => {
    const extras = [{ file: 'GK2WidescreenUnlock.dll', rel: 'GK2WidescreenUnlock.dll', broken: true }];
    const p = await open(baseReplies({ local_state: { ok: local({ running: true, extras }) } }));
    const { page } = p;
    await eventually(async () => assert.equal(await mainButton(page).innerText(), 'Game is running'));
    assert.ok(await mainButton(page).isDisabled());
    assert.ok(await page.locator('.actions .btn-ghost').isDisabled());
    assert.ok(await page.locator('.actions .uninstall').isDisabled());
    assert.ok(await page.locator('.alert button').isDisabled());
    // A disabled gold button neither lifts on hover nor sinks when pressed.
    await mainButton(page).hover({ force: true });
    await page.mouse.down();
    assert.equal(await mainButton(page).evaluate((el) => getComputedStyle(el).transform), 'none');
    await page.mouse.up();
    await p.close();
  });

  test('loader missing: main and mod buttons disabled, the Steam hint shown', async () => {
    const p = await open(baseReplies({ local_state: { ok: local({ ok: false, present: false }) } }));
    const { page } = p;
    await eventually(async () => assert.match(await text(page, '.game'), /BepInEx missing/));
    assert.match(
      await text(page, '.game'),
      /The game ships with it\. In Steam: right-click Graveyard Keeper 2, Properties, Installed Files, Verify integrity of game files\./,
    );
    assert.equal(await page.locator('.game .bright', { hasText: 'Verify integrity of game files' }).count(), 1);
    assert.equal(await mainButton(page).innerText(), 'Install & play');
    assert.ok(await mainButton(page).isDisabled());
    assert.ok(await page.locator('.actions .btn-ghost').isDisabled());
    await screenshot(page, 'loader-missing');

    // Keyboard focus is always visible, and no text can be selected.
    await page.keyboard.press('Tab');
    const ring = await page.evaluate(() => {
      const style = getComputedStyle(document.activeElement);
      return [document.activeElement.getAttribute('aria-label'), style.outlineStyle, style.outlineWidth, style.outlineColor, style.outlineOffset];
    });
    assert.deepEqual(ring, ['About HOLLOWMERE Companion', 'solid', '3px', 'rgb(227, 176, 75)', '3px']);
    assert.equal(await page.evaluate(() => getComputedStyle(document.body).userSelect), 'none');
    await p.close();
  });

  test('two broken plug-ins: two alerts, both read Moving… while one moves', async () => {
    const extras = [
      { file: 'GK2WidescreenUnlock.dll', rel: 'GK2WidescreenUnlock.dll', broken: true },
      { file: 'SkipIntro.dll', rel: 'SkipIntro/SkipIntro.dll', broken: false },
      { file: 'test_plugin.dll', rel: 'Tests/test_plugin.dll', broken: true },
      { file: 'BetterMaps.dll', rel: 'BetterMaps.dll', broken: false },
    ];
    const p = await open(
      baseReplies({
        local_state: [{ ok: local({ extras }) }, { ok: local({ extras: extras.slice(1) }) }],
        compare_builds: { ok: 'player_behind' },
        disable_plugin: { hold: true },
      }),
    );
    const { page } = p;
    const alerts = page.getByRole('alert');
    await eventually(async () => assert.equal(await alerts.count(), 2));
    assert.match((await alerts.nth(0).innerText()).replace(/\n+/g, '\n'), /^Old mod found: GK2WidescreenUnlock\.dll\nThis old mod breaks the game on the current version: the game stops at a blank screen after the intro\.\nMove it to BepInEx\\disabled$/);
    assert.match(await alerts.nth(1).innerText(), /Old mod found: test_plugin\.dll/);
    assert.equal(
      await text(page, '.others'),
      'Other mods in BepInEx\\plugins: SkipIntro.dll, BetterMaps.dll. They aren’t part of HOLLOWMERE; if the game misbehaves, try without them.',
    );
    assert.match(await text(page, '.game'), /Your game is older than the server\nUpdate Graveyard Keeper 2 in Steam, then come back\./);
    await screenshot(page, 'broken-plugins');

    await alerts.nth(1).getByRole('button').click();
    await eventually(async () => assert.deepEqual(await alerts.getByRole('button').allInnerTexts(), ['Moving…', 'Moving…']));
    assert.ok(await alerts.nth(0).getByRole('button').isDisabled());
    const call = (await p.calls()).find((c) => c.cmd === 'disable_plugin');
    assert.deepEqual(call.args, { gameDir: GAME_DIR, rel: 'Tests/test_plugin.dll' });
    await p.release('disable_plugin', { ok: GAME_DIR + '/BepInEx/disabled/test_plugin.dll' });
    await eventually(async () =>
      assert.equal(
        await text(page, 'footer .notice'),
        `Moved to ${GAME_DIR}/BepInEx/disabled/test_plugin.dll. Move it back to BepInEx\\plugins to undo.`,
      ),
    );
    await eventually(async () => assert.equal(await alerts.count(), 1));
    await assertClean(p);
    await p.close();
  });

  test('game not found: message and folder choice; a cancelled choice changes nothing', async () => {
    const notFound = { kind: 'game_not_found', message: 'Graveyard Keeper 2 is not installed in any Steam library (checked 2 libraries)' };
    const p = await open(
      baseReplies({
        locate_game: { err: notFound },
        pick_game_folder: [{ ok: null }, { ok: { game_dir: '/games/GK2' } }],
        server_status: { ok: status({ names: [], maxPlayers: null, timeOfDay: 0.22, weekdayName: null }) },
      }),
    );
    const { page } = p;
    await eventually(async () => assert.match(await text(page, '.game'), /Couldn’t find Graveyard Keeper 2\./));
    assert.match(await text(page, '.game'), /checked 2 libraries/);
    assert.match(await text(page, '[aria-label="The server"]'), /Server online, gates open\nDay 42, dawn · 6 of 6 places free/);
    assert.ok(await mainButton(page).isDisabled());
    await screenshot(page, 'not-found');
    const choose = page.getByRole('button', { name: 'Choose game folder…' });
    await choose.click();
    await eventually(async () => assert.ok(await choose.isEnabled()));
    assert.match(await text(page, '.game'), /Couldn’t find Graveyard Keeper 2\./);
    await choose.click();
    await eventually(async () => assert.equal(await page.locator('.path').getAttribute('title'), '/games/GK2'));
    const state = (await p.calls()).filter((c) => c.cmd === 'local_state').at(-1);
    assert.deepEqual(state.args, { gameDir: '/games/GK2' });
    await p.close();
  });

  test('footer offers an update; a failed update shows its error', async () => {
    const p = await open(
      baseReplies({
        check_app_update: { ok: { current: '1.0.3', latest: '1.1.0', update_available: true } },
        install_app_update: { err: { kind: 'bad_download', message: 'the download is not what the server published: size differs' } },
      }),
    );
    const { page } = p;
    const update = page.locator('footer button');
    await eventually(async () => assert.equal(await update.innerText(), 'Update to 1.1.0'));
    await update.click();
    await eventually(async () =>
      assert.equal(await text(page, 'footer .notice'), 'the download is not what the server published: size differs'),
    );
    assert.ok(await page.locator('footer .notice.error').isVisible());
    assert.equal(
      await page.locator('footer .notice').getAttribute('title'),
      'the download is not what the server published: size differs',
    );
    assert.ok(await update.isEnabled());
    await screenshot(page, 'footer-error');
    await p.close();
  });

  test('reduced motion stops every animation and transition', async () => {
    const moving = await open(baseReplies());
    await eventually(async () => assert.ok(await moving.page.locator('.live').isVisible()));
    const running = await moving.page.evaluate(() => document.getAnimations().length);
    assert.ok(running >= 2, 'the fairy and the live dot animate normally');
    await moving.close();

    const still = await open(baseReplies(), { reducedMotion: 'reduce' });
    const { page } = still;
    await eventually(async () => assert.ok(await page.locator('.live').isVisible()));
    assert.equal(await page.evaluate(() => document.getAnimations().length), 0);
    const durations = await page.evaluate(() =>
      [...document.querySelectorAll('*')].map((el) => getComputedStyle(el).transitionDuration).filter((d) => d !== '0s'),
    );
    assert.deepEqual(durations, []);
    await still.close();
  });
});
