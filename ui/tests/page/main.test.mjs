import assert from 'node:assert/strict';
import { describe, test } from 'node:test';
import {
  APP,
  GAME,
  GAME_DIR,
  LATEST,
  NETWORK,
  VIEWPORT,
  assertInView,
  assertInside,
  baseReplies,
  eventually,
  local,
  pageSession,
  renderedLines,
  screenshot,
  status,
} from './harness.mjs';

const open = pageSession();

const text = async (page, selector) => (await page.locator(selector).innerText()).replace(/\n+/g, '\n');
const mainButton = (page) => page.locator('main > button.btn-gold');
// Three lines of notice, always, so nothing above it moves.
const FOOTER_HEIGHT = 62;


// The element's whole text is on screen: nothing cut off with an ellipsis
// or scrolled away, and the element inside the window.
async function assertShownWhole(locator, what) {
  const fits = await locator.evaluate((el) => el.scrollWidth <= el.clientWidth && el.scrollHeight <= el.clientHeight);
  assert.ok(fits, `${what} is cut`);
  assertInside(await locator.boundingBox(), VIEWPORT, what);
}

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
    await eventually(async () => assert.equal(await text(page, '.rows > li:nth-child(2)'), 'Co-op mod installed'));
    assert.equal(await text(page, '.mod-detail'), 'Installed 1.5.0 · can’t reach hollowmere.example');
    assert.equal(await text(page, '.rows > li:last-child'), 'Game version');
    assert.equal(await text(page, '.build-detail'), 'Steam build 17020311');
    assert.equal(await mainButton(page).innerText(), 'Play');
    assert.equal(await page.locator('#mod-button').innerText(), 'Reinstall', 'no update is known');
    assert.equal((await page.locator('footer').boundingBox()).height, FOOTER_HEIGHT);
    assert.equal(await text(page, 'footer'), 'v1.0.3\nSix keepers, one graveyard, no host to wait for.');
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
    assert.deepEqual(await page.locator('.chip:not(.spill)').allInnerTexts(), ['Mortimer', 'Ada', 'Quill']);
    assert.equal(await text(page, '.rows > li:nth-child(2)'), 'Co-op mod not installed');
    assert.equal(await text(page, '.mod-detail'), 'Server uses 1.5.0');
    await screenshot(page, 'online-mod-missing');
    const faces = await page.evaluate(async () => {
      await document.fonts.ready;
      return [...document.fonts].filter((f) => f.status === 'loaded').map((f) => `${f.family} ${f.weight}`).sort();
    });
    assert.deepEqual(faces, ['Alegreya Sans 400', 'Alegreya Sans 500', 'Alegreya Sans 700', 'Grenze Gotisch 100 900']);

    await mainButton(page).click();
    await eventually(async () => assert.equal(await p.held('install_mod'), 1));
    await p.emit('companion://log', 'Downloading Cryptlink 1.5.0 (2048 KB)');
    await eventually(async () => assert.equal(await text(page, '.progress .line'), 'Downloading Cryptlink 1.5.0 (2048 KB)'));
    assert.equal(await mainButton(page).innerText(), 'Installing…');
    assert.ok(await mainButton(page).isDisabled());
    assert.equal(await page.locator('#mod-button').innerText(), 'Installing…');
    await screenshot(page, 'installing');

    await p.release('install_mod', { ok: '1.5.0' });
    await eventually(async () => assert.equal(await p.held('play'), 1));
    // The install notice shows until the launch starts and clears it.
    const calls = (await p.calls()).map((c) => c.cmd);
    assert.deepEqual(calls.slice(calls.indexOf('install_mod')), ['install_mod', 'local_state', 'compare_builds', 'play']);
    assert.equal(await mainButton(page).innerText(), 'Opening Steam…');
    assert.equal(await text(page, '.progress .line'), 'Downloading Cryptlink 1.5.0 (2048 KB)');

    await p.release('play', { ok: { url: 'steam://run/4358690//+connect_lobby 109775241040311234/', into_lobby: true } });
    await eventually(async () =>
      assert.equal(
        await text(page, 'footer .notice'),
        'Steam is starting the game. Accept Steam’s launch prompt and you’ll join HOLLOWMERE.',
      ),
    );
    assert.equal(await text(page, '.progress .line'), '', 'the progress line hides when the action ends');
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
    assert.equal(await text(page, '.rows > li:nth-child(2)'), 'Co-op mod out of date');
    assert.equal(await text(page, '.mod-detail'), 'Installed 1.4.0 · Server uses 1.5.0');
    await mainButton(page).click();
    await eventually(async () => assert.equal(await p.held('local_state'), 1));
    assert.equal(await text(page, 'footer .notice'), 'Co-op mod 1.5.0 installed.');
    assert.ok(await page.locator('footer .notice.ok').isVisible());
    await p.release('local_state', { ok: local() });
    await eventually(async () => assert.equal(await p.held('play'), 1));
    assert.equal(await text(page, 'footer'), 'v1.0.3\nSix keepers, one graveyard, no host to wait for.');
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
    assert.ok(await page.locator('#mod-button').isDisabled());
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
    assert.ok(await page.locator('#mod-button').isDisabled());
    await screenshot(page, 'loader-missing');

    // Keyboard focus is always visible with 3 px corners, also round the
    // round About button, and no text can be selected.
    await page.keyboard.press('Tab');
    const ring = await page.evaluate(() => {
      const ring = getComputedStyle(document.activeElement, '::after');
      return [
        document.activeElement.getAttribute('aria-label'),
        getComputedStyle(document.activeElement).borderTopLeftRadius,
        ring.borderTopStyle,
        ring.borderTopWidth,
        ring.borderTopColor,
        ring.borderTopLeftRadius,
        ring.top,
        ring.left,
      ];
    });
    assert.deepEqual(ring, ['About HOLLOWMERE Companion', '50%', 'solid', '3px', 'rgb(227, 176, 75)', '3px', '-6px', '-6px']);
    await screenshot(page, 'focus-ring');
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
    const alerts = page.locator('.game [role="alert"]');
    await eventually(async () => assert.equal(await alerts.count(), 2));
    assert.match((await alerts.nth(0).innerText()).replace(/\n+/g, '\n'), /^Old mod found: GK2WidescreenUnlock\.dll\nMove it to BepInEx\\disabled$/);
    // Why, once for both, with the details.
    assert.equal(await text(page, '.alert-text'), 'These old mods break the game on the current version: the game stops at a blank screen after the intro.');
    assert.match(await alerts.nth(1).innerText(), /Old mod found: test_plugin\.dll/);
    assert.equal(
      await text(page, '.others'),
      'Other mods in BepInEx\\plugins: SkipIntro.dll, BetterMaps.dll. They aren’t part of HOLLOWMERE; if the game misbehaves, try without them.',
    );
    assert.equal(await text(page, '.rows > li:last-child'), 'Your game is older than the server');
    assert.equal(await text(page, '.build-detail'), 'Update Graveyard Keeper 2 in Steam, then come back.');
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
        locate_game: { hold: true },
        pick_game_folder: [{ ok: null }, { ok: { game_dir: '/games/GK2' } }],
        local_state: { hold: true },
        server_status: { ok: status({ names: [], maxPlayers: null, timeOfDay: 0.22, weekdayName: null }) },
      }),
    );
    const { page } = p;
    // A main button that cannot be pressed says what it waits for.
    await eventually(async () => assert.equal(await mainButton(page).innerText(), 'Looking for the game…'));
    assert.ok(await mainButton(page).isDisabled());
    await p.release('locate_game', { err: notFound });
    await eventually(async () => assert.match(await text(page, '.game'), /Couldn’t find Graveyard Keeper 2\./));
    assert.equal(await mainButton(page).innerText(), 'Choose the game folder first');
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
    assert.equal(await mainButton(page).innerText(), 'Reading the game folder…');
    assert.match(await text(page, '.rows'), /^Checking BepInEx…\nChecking the co-op mod…\n/);
    await p.release('local_state', { ok: local() });
    await eventually(async () => assert.equal(await mainButton(page).innerText(), 'Play'));
    await p.close();
  });

  test('footer offers an update; a failed update shows its error', async () => {
    const p = await open(
      baseReplies({
        check_app_update: { ok: { current: '1.0.3', latest: '1.1.0', update_available: true } },
        install_app_update: { hold: true },
      }),
    );
    const { page } = p;
    const update = page.locator('footer button');
    await eventually(async () => assert.equal(await update.innerText(), 'Update to 1.1.0'));
    await update.click();
    await eventually(async () => assert.equal(await p.held('install_app_update'), 1));
    await p.emit('companion://progress', { operation: 'install_app_update', step: 'download', done: 35, total: 100 });
    // The companion's bar is the footer's, never the mod panel's.
    await eventually(async () => assert.equal(await page.locator('footer .bar').count(), 1));
    assert.equal(await page.locator('footer .line, footer .notice').first().innerText(), 'Downloading…');
    await p.release('install_app_update', { err: { kind: 'bad_download', message: 'the download is not what the server published: size differs' } });
    await eventually(async () =>
      assert.equal(await text(page, 'footer .notice'), 'the download is not what the server published: size differs'),
    );
    assert.ok(await page.locator('footer .notice.error').isVisible());
    assert.equal(
      await page.locator('footer .notice').getAttribute('title'),
      'the download is not what the server published: size differs',
    );
    assert.ok(await update.isEnabled());
    assert.equal(await page.locator('.bar').count(), 0, 'no bar is left behind');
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
    await screenshot(page, 'reduced-motion');
    await still.close();
  });
});

describe('every text whole, the button in reach, one press one action', () => {
  const NAME_32 = 'Wilhelmina_Grimsby_of_Moorhollow';
  const playerNames = (count) =>
    Array.from({ length: count }, (_, i) => (i === 4 ? NAME_32 : ['Mortimer', 'Ada', 'Quill', 'Lantern Lucy', 'Bones'][i % 5] + i));

  test('a double press installs once and launches once; the button reads each step and stays disabled', async () => {
    const p = await open(
      baseReplies({
        local_state: [{ ok: local({ version: '1.4.0' }) }, { hold: true }, { ok: local() }],
        latest_mod: [{ ok: LATEST }, { hold: true }, { ok: LATEST }],
        install_mod: { hold: true },
        play: { hold: true },
        pick_game_folder: { hold: true },
      }),
    );
    const { page } = p;
    const button = mainButton(page);
    const step = async (label) => {
      await eventually(async () => assert.equal(await button.innerText(), label));
      assert.ok(await button.isDisabled(), `${label}: disabled`);
    };
    await eventually(async () => assert.equal(await button.innerText(), 'Update & play'));
    await button.dblclick();
    // Two presses in one task, before the page could disable the button.
    await page.evaluate(() => {
      const b = document.querySelector('main > button.btn-gold');
      b.click();
      b.click();
    });
    await step('Checking…');
    await p.release('latest_mod', { ok: LATEST });
    await step('Installing…');
    await p.emit('companion://log', 'Downloading Cryptlink 1.5.0 (2048 KB)');
    await p.release('install_mod', { ok: '1.5.0' });
    // Installed and the folder read again: the flow goes on, nothing is offered.
    await eventually(async () => assert.equal(await p.held('local_state'), 1));
    assert.equal(await text(page, 'footer .notice'), 'Co-op mod 1.5.0 installed.');
    await step('Installing…');
    await button.click({ force: true });
    await p.release('local_state', { ok: local() });
    await step('Opening Steam…');
    await p.release('play', { ok: { url: 'steam://run/4358690//+connect_lobby 1/', into_lobby: true } });
    await eventually(async () => assert.equal(await button.innerText(), 'Play'));
    assert.ok(await button.isEnabled());
    const cmds = (await p.calls()).map((c) => c.cmd);
    const count = (cmd) => cmds.filter((c) => c === cmd).length;
    assert.deepEqual([count('latest_mod'), count('install_mod'), count('play')], [2, 1, 1]);

    // The next action starts without the last one's progress line.
    await page.getByRole('button', { name: 'Change' }).click();
    await eventually(async () => assert.equal(await p.held('pick_game_folder'), 1));
    assert.equal(await text(page, '.progress .line'), '');
    await p.release('pick_game_folder', { ok: null });
    await assertClean(p);
    await p.close();
  });

  for (const count of [32, 64]) {
    test(`${count} players: chips keep to two rows, the rest counted; the game panel and the main button stay in the window`, async () => {
      const names = playerNames(count);
      const p = await open(
        baseReplies({
          server_status: { ok: status({ names, maxPlayers: count }) },
          local_state: { ok: local({ present: false }) },
          install_mod: { hold: true },
        }),
      );
      const { page } = p;
      await eventually(async () => assert.equal(await mainButton(page).innerText(), 'Install & play'));
      await page.evaluate(() => document.fonts.ready);
      const more = page.locator('.chip.more:not(.spill)');
      await eventually(async () => assert.ok(await more.isVisible()));
      const shown = page.locator('.chip.name:not(.spill)');
      const visible = await shown.count();
      // Seen: the count, all names as its tooltip; read out: the names not shown.
      assert.equal(await more.locator('[aria-hidden="true"]').innerText(), `+${count - visible} more`);
      assert.equal(await more.getAttribute('title'), names.join(', '));
      assert.equal(await more.locator('.visually-hidden').innerText(), `${count - visible} more: ${names.slice(visible).join(', ')}`);
      assert.deepEqual(await shown.allInnerTexts(), names.slice(0, visible));
      const rows = new Set(await page.locator('.chips > li:not(.spill)').evaluateAll((chips) => chips.map((c) => c.offsetTop)));
      assert.equal(rows.size, 2);
      const server = await page.locator('[aria-label="The server"]').boundingBox();
      for (const chip of await page.locator('.chips > li:not(.spill)').all()) assertInside(await chip.boundingBox(), server, 'chip');

      const game = await page.locator('.game').boundingBox();
      assert.ok(game.height >= 190, `game panel ${game.height} px high`);
      assertInside(await page.locator('.actions').boundingBox(), game, 'mod buttons');
      assertInside(game, VIEWPORT, 'game panel');
      assertInside(await mainButton(page).boundingBox(), VIEWPORT, 'main button');
      await mainButton(page).click();
      await eventually(async () => assert.equal(await p.held('install_mod'), 1));
      if (count === 32) await screenshot(page, 'full-server');
      await p.close();
    });
  }

  test('a 32-character name stays inside its panel, cut with its whole name as tooltip', async () => {
    const names = ['W'.repeat(32), NAME_32, 'Ada'];
    const p = await open(baseReplies({ server_status: { ok: status({ names }) } }));
    const { page } = p;
    await eventually(async () => assert.equal(await page.locator('.chip.name').count(), 3));
    await page.evaluate(() => document.fonts.ready);
    const server = await page.locator('[aria-label="The server"]').boundingBox();
    const widest = page.locator('.chip.name').first();
    assertInside(await widest.boundingBox(), server, 'widest chip');
    assert.equal(await widest.getAttribute('title'), names[0]);
    assert.ok(await widest.evaluate((el) => el.scrollWidth > el.clientWidth), 'cut');
    const real = page.locator('.chip.name').nth(1);
    await eventually(async () => assert.ok(await real.isVisible()));
    assertInside(await real.boundingBox(), server, '32-character chip');
    await assertShownWhole(real, 'a 32-character name');
    await p.close();
  });

  test('every notice of the main page shows whole in the footer', async () => {
    const longRel = 'KeeperTweaks/Experimental/GK2WidescreenUnlockAndFrameLimiter.dll';
    const longError = `moving ${GAME_DIR}/BepInEx/plugins/Cryptlink aside: Permission denied (os error 13)`;
    const cases = [
      [
        'into the lobby',
        { play: { ok: { url: 'steam://run/4358690//+connect_lobby 1/', into_lobby: true } } },
        (page) => mainButton(page).click(),
        'Steam is starting the game. Accept Steam’s launch prompt and you’ll join HOLLOWMERE.',
      ],
      [
        'no lobby',
        { play: { ok: { url: 'steam://rungameid/4358690', into_lobby: false } } },
        (page) => mainButton(page).click(),
        'The server has no open lobby right now, so the game starts at its menu.',
      ],
      [
        'a plug-in moved from a deep folder',
        {
          local_state: { ok: local({ extras: [{ file: 'GK2WidescreenUnlockAndFrameLimiter.dll', rel: longRel, broken: true }] }) },
          disable_plugin: { ok: 'BepInEx/disabled/' + longRel },
        },
        (page) => page.locator('[data-move-plugin]').click(),
        `Moved to BepInEx/disabled/${longRel}. Move it back to BepInEx\\plugins to undo.`,
      ],
      [
        'an error naming a path, beside the update button',
        {
          check_app_update: { ok: { current: '1.0.3', latest: '1.1.0', update_available: true } },
          uninstall_mod: { err: { kind: 'io', message: longError } },
        },
        (page) => page.locator('.actions .uninstall').click(),
        longError,
      ],
    ];
    for (const [what, replies, act, notice] of cases) {
      const p = await open(baseReplies(replies));
      const { page } = p;
      await eventually(async () => assert.ok(await mainButton(page).isEnabled()));
      await act(page);
      await eventually(async () => assert.equal(await text(page, 'footer .notice'), notice));
      await page.evaluate(() => document.fonts.ready);
      await assertShownWhole(page.locator('footer .content'), what);
      await assertShownWhole(page.locator('footer'), `${what}: the footer`);
      assertInside(await mainButton(page).boundingBox(), VIEWPORT, `${what}: main button`);
      if (what === 'a plug-in moved from a deep folder') await screenshot(page, 'long-notice');
      await p.close();
    }
  });

  test('every progress line shows whole: under the mod buttons on a full server beside an old mod’s warning, and in the footer for the companion', async () => {
    const host = 'hollowmere-companion.graveyard-keepers.example';
    const longRel = 'KeeperTweaks/Experimental/GK2WidescreenUnlockAndFrameLimiter.dll';
    const lines = [
      `Checking the latest co-op mod on ${host}`,
      'Downloading HollowmereCryptlink 10.12.3-beta.2 (204800 KB)',
      'Download verified (SHA-256 matches)',
      'Unpacking 1024 files',
      'Installed BepInEx/plugins/HollowmereFixes',
      'Install failed; the previous files were put back',
      'Co-op mod 10.12.3-beta.2 installed',
      'Removed BepInEx/plugins/HollowmereFixes',
      `Moved ${longRel} to BepInEx/disabled/${longRel}`,
      'Launching through Steam into HOLLOWMERE',
      'Launching the game through Steam (no server lobby right now)',
    ];
    const p = await open(
      baseReplies({
        server_status: { ok: status({ names: playerNames(64), maxPlayers: 64 }) },
        local_state: { ok: local({ extras: [{ file: 'GK2WidescreenUnlockAndFrameLimiter.dll', rel: longRel, broken: true }] }) },
        check_app_update: { ok: { current: '1.0.3', latest: '10.12.3', update_available: true } },
        install_mod: [{ hold: true }, { err: NETWORK }],
        install_app_update: { hold: true },
      }),
      { app: { ...APP, serviceBase: 'https://' + host, serviceHost: host } },
    );
    const { page } = p;
    await eventually(async () => assert.equal(await page.locator('[data-move-plugin]').count(), 1));
    await page.locator('#mod-button').click();
    await eventually(async () => assert.equal(await p.held('install_mod'), 1));
    await p.emit('companion://progress', { operation: 'install_mod', step: 'download', done: 1024, total: 204800 * 1024 });
    await page.evaluate(() => document.fonts.ready);
    const line = page.locator('.progress .line');
    for (const [i, sent] of lines.entries()) {
      await p.emit('companion://log', sent);
      await eventually(async () => assert.equal(await text(page, '.progress .line'), sent));
      await assertShownWhole(line, sent);
      await assertInView(line, `${sent}: in the game panel`);
      // The install's own lines leave the old mod's warning whole.
      if (i < 7) await assertInView(page.locator('.game [role="alert"]'), `${sent}: the warning`);
      if (sent.startsWith('Moved')) await screenshot(page, 'long-progress');
    }
    await p.release('install_mod', { err: NETWORK });
    await eventually(async () => assert.equal(await text(page, 'footer .notice'), NETWORK.message));

    // The companion's own update speaks in the footer, where it was started.
    await page.locator('footer button').click();
    await eventually(async () => assert.equal(await p.held('install_app_update'), 1));
    await p.emit('companion://log', 'Downloading companion v10.12.3');
    await p.emit('companion://progress', { operation: 'install_app_update', step: 'download', done: 512, total: 1024 });
    await eventually(async () => assert.equal(await text(page, 'footer .notice'), 'Downloading companion v10.12.3'));
    await assertShownWhole(page.locator('footer .content'), 'the companion’s progress');
    await assertInView(page.locator('footer .bar'), 'the companion’s bar');
    assert.equal(await page.locator('.game .bar').count(), 0, 'no bar under the mod’s buttons');
    assert.equal(await text(page, '.progress .line'), '');
    await screenshot(page, 'footer-updating');
    await assertInView(mainButton(page), 'main button');
    await p.close();
  });

  test('the game folder is cut in the middle and keeps its last folder; screen readers hear it whole', async () => {
    const windows = 'D:\\Games\\Steam Library on the second drive\\SteamLibrary\\steamapps\\common\\Graveyard Keeper 2';
    const cases = [
      [GAME_DIR, /^\/home\/keeper\/\S+…\/Graveyard Keeper 2$/],
      [windows, /^D:\\Games\\\S.*…\\Graveyard Keeper 2$/],
      ['/games/GK2', /^\/games\/GK2$/],
    ];
    for (const [dir, shown] of cases) {
      const p = await open(baseReplies({ locate_game: { ok: { ...GAME, game_dir: dir } } }));
      const { page } = p;
      const path = page.locator('.path');
      await eventually(async () => assert.equal(await path.getAttribute('title'), dir));
      await page.evaluate(() => document.fonts.ready);
      await eventually(async () => assert.match(await path.locator('[aria-hidden="true"]').innerText(), shown));
      await assertShownWhole(path, dir);
      const heard = await page.locator('.folder').ariaSnapshot();
      assert.ok(heard.includes(dir) && !heard.includes('…'), heard);
      await p.close();
    }
  });

  test('a game folder that cannot be read: the rows say its state is unknown, and why', async () => {
    const unreadable = { kind: 'invalid_game_dir', message: `${GAME_DIR} is not a Graveyard Keeper 2 folder: GraveyardKeeper2.exe is missing` };
    const p = await open(baseReplies({ local_state: { err: unreadable } }));
    const { page } = p;
    await eventually(async () => assert.equal(await text(page, '.folder-error'), unreadable.message));
    await assertShownWhole(page.locator('.folder-error'), 'the reason');
    const rows = await page.locator('.rows > li').allInnerTexts();
    assert.deepEqual(rows.slice(0, 2), ['BepInEx unknown', 'Co-op mod unknown']);
    assert.equal(await text(page, '.loader-detail'), 'The game folder can’t be read.');
    assert.doesNotMatch(await text(page, '.rows'), /missing|not installed/);
    assert.equal(await mainButton(page).innerText(), 'Can’t read the game folder');
    assert.ok(await mainButton(page).isDisabled());
    // The reason's path breaks between folders, not inside a name.
    for (const line of (await renderedLines(page.locator('.folder-error'))).slice(0, -1)) {
      assert.match(line, /[/\s]$/, `a line of the reason ends inside a word: ${line}`);
    }
    await screenshot(page, 'folder-unreadable');
    await p.close();
  });

  test('service unreachable and the mod missing: the detail line has no stray separator', async () => {
    const p = await open(
      baseReplies({ local_state: { ok: local({ present: false }) }, latest_mod: { err: NETWORK }, server_status: { err: NETWORK } }),
    );
    const { page } = p;
    await eventually(async () => assert.equal(await text(page, '.rows > li:nth-child(2)'), 'Co-op mod not installed'));
    assert.equal(await text(page, '.mod-detail'), 'can’t reach hollowmere.example');
    assert.equal(await page.locator('#mod-button').innerText(), 'Install mod');
    await p.close();
  });

  test('an old mod’s warning is in view without scrolling at 6 and 32 players, idle and while installing', async () => {
    const extras = [
      { file: 'GK2WidescreenUnlock.dll', rel: 'GK2WidescreenUnlock.dll', broken: true },
      { file: 'SkipIntro.dll', rel: 'SkipIntro/SkipIntro.dll', broken: false },
    ];
    for (const names of [[...playerNames(5), 'Ada'], playerNames(32)]) {
      const p = await open(
        baseReplies({
          server_status: { ok: status({ names, maxPlayers: names.length }) },
          local_state: { ok: local({ version: '1.4.0', extras }) },
          install_mod: { hold: true },
        }),
      );
      const { page } = p;
      const what = `${names.length} players`;
      const alert = page.locator('.game [role="alert"]');
      await eventually(async () => assert.equal(await alert.count(), 1));
      await page.evaluate(() => document.fonts.ready);
      // The names give way to the warning: one row of them, the rest counted.
      await eventually(async () => assert.ok(await page.locator('.chip.more:not(.spill)').isVisible()));
      assert.equal(new Set(await page.locator('.chips > li:not(.spill)').evaluateAll((c) => c.map((e) => e.offsetTop))).size, 1);
      await assertInView(alert, `${what}: the warning`);
      await assertInView(mainButton(page), `${what}: the main button`);
      assert.ok(await mainButton(page).isEnabled(), 'Play stays offered');
      if (names.length === 6) await screenshot(page, 'full-server-old-mod');

      await page.locator('#mod-button').click();
      await eventually(async () => assert.equal(await p.held('install_mod'), 1));
      await p.emit('companion://log', 'Downloading Cryptlink 1.5.0 (2048 KB)');
      await p.emit('companion://progress', { operation: 'install_mod', step: 'download', done: 1024, total: 2048 });
      await eventually(async () => assert.equal(await page.locator('.game .bar').count(), 1));
      await assertInView(alert, `${what}, installing: the warning`);
      await assertInView(page.locator('.game .bar'), `${what}, installing: the bar`);
      await p.close();
    }
  });

  test('screen readers hear each progress line and outcome once: politely, and errors at once', async () => {
    const p = await open(
      baseReplies({
        local_state: [{ ok: local({ present: false }) }, { ok: local() }],
        install_mod: { hold: true },
        play: [{ hold: true }, { err: { kind: 'launch', message: 'could not launch the game: no handler for steam:// links' } }],
      }),
    );
    const { page } = p;
    await eventually(async () => assert.equal(await mainButton(page).innerText(), 'Install & play'));
    // What is on screen is not read out on its own: the page says it once.
    for (const shown of ['footer .notice', '.progress .line']) {
      const live = await page.locator(shown).evaluate((el) => el.closest('[aria-live], [role="status"], [role="alert"]') !== null);
      assert.equal(live, false, `${shown} sits in a live region`);
    }
    await p.listenToLiveRegions();
    await mainButton(page).click();
    await eventually(async () => assert.equal(await p.held('install_mod'), 1));
    const say = async (line) => {
      await p.emit('companion://log', line);
      await eventually(async () => assert.equal(await text(page, '.progress .line'), line));
    };
    await say('Checking the latest co-op mod on hollowmere.example');
    await say('Downloading Cryptlink 1.5.0 (2048 KB)');
    for (const [step, done] of [['download', 0], ['download', 2048], ['verify', 0]]) {
      await p.emit('companion://progress', { operation: 'install_mod', step, done, total: 2048 });
    }
    await eventually(async () => assert.equal(await text(page, '.progress .line'), 'Checking the download…'));
    await say('Download verified (SHA-256 matches)');
    await say('Unpacking 3 files');
    await say('Co-op mod 1.5.0 installed');
    await p.release('install_mod', { ok: '1.5.0' });
    await eventually(async () => assert.equal(await p.held('play'), 1));
    await say('Launching through Steam into HOLLOWMERE');
    await p.release('play', { ok: { url: 'steam://run/4358690//+connect_lobby 1/', into_lobby: true } });
    await eventually(async () => assert.equal(await mainButton(page).innerText(), 'Play'));
    await mainButton(page).click();
    await eventually(async () => assert.match(await text(page, 'footer .notice'), /no handler/));
    await page.waitForTimeout(200);
    const polite = (text) => ({ text, urgent: false });
    assert.deepEqual(await p.announcements(), [
      polite('Checking the latest co-op mod on hollowmere.example'),
      polite('Downloading Cryptlink 1.5.0 (2048 KB)'),
      polite('Checking the download…'),
      polite('Download verified (SHA-256 matches)'),
      polite('Unpacking 3 files'),
      // The install's notice says what its last line said: heard once.
      polite('Co-op mod 1.5.0 installed'),
      polite('Launching through Steam into HOLLOWMERE'),
      polite('Steam is starting the game. Accept Steam’s launch prompt and you’ll join HOLLOWMERE.'),
      { text: 'could not launch the game: no handler for steam:// links', urgent: true },
    ]);
    await p.close();
  });

  test('keyboard focus stays on a button that disables itself, and moves on when its button goes', async () => {
    const extras = [{ file: 'GK2WidescreenUnlock.dll', rel: 'GK2WidescreenUnlock.dll', broken: true }];
    const p = await open(
      baseReplies({
        local_state: [{ ok: local({ present: false, extras }) }, { ok: local({ extras }) }, { ok: local({ extras }) }, { ok: local() }],
        install_mod: { hold: true },
        play: { hold: true },
        disable_plugin: { hold: true },
      }),
    );
    const { page } = p;
    const focused = () =>
      page.evaluate(() => {
        const el = document.activeElement;
        return { id: el.id || el.dataset.movePlugin !== undefined && 'move' || el.tagName, ring: el.matches(':focus-visible') };
      });
    await eventually(async () => assert.equal(await mainButton(page).innerText(), 'Install & play'));
    await mainButton(page).focus();
    await page.keyboard.press('Enter');
    await eventually(async () => assert.equal(await p.held('install_mod'), 1));
    assert.deepEqual(await focused(), { id: 'main-button', ring: true }, 'while installing');
    assert.ok(await mainButton(page).isDisabled());
    // Enter again does nothing while it works.
    await page.keyboard.press('Enter');
    await p.release('install_mod', { ok: '1.5.0' });
    await eventually(async () => assert.equal(await p.held('play'), 1));
    assert.deepEqual(await focused(), { id: 'main-button', ring: true }, 'while launching');
    await p.release('play', { ok: { url: 'steam://rungameid/4358690', into_lobby: false } });
    await eventually(async () => assert.equal(await mainButton(page).innerText(), 'Play'));
    assert.deepEqual(await focused(), { id: 'main-button', ring: true }, 'after the launch');
    const cmds = (await p.calls()).map((c) => c.cmd);
    assert.deepEqual([cmds.filter((c) => c === 'install_mod').length, cmds.filter((c) => c === 'play').length], [1, 1]);

    // The moved plug-in's alert goes with its button: focus moves to Play.
    await page.locator('[data-move-plugin]').focus();
    await page.keyboard.press('Enter');
    await eventually(async () => assert.equal(await p.held('disable_plugin'), 1));
    assert.deepEqual(await focused(), { id: 'move', ring: true }, 'while moving');
    await p.release('disable_plugin', { ok: GAME_DIR + '/BepInEx/disabled/GK2WidescreenUnlock.dll' });
    await eventually(async () => assert.equal(await page.locator('.game [role="alert"]').count(), 0));
    await eventually(async () => assert.deepEqual(await focused(), { id: 'main-button', ring: true }, 'after the move'));
    await screenshot(page, 'focus-after-move');
    await assertClean(p);
    await p.close();
  });

  test('the main button stays put as notices come and go; a long one scrolls in whole lines', async () => {
    const longError = {
      kind: 'bad_download',
      message: `the download is not what the server published: SHA-256 ${'e3b0c442'.repeat(8)} does not match ${'a'.repeat(64)}`,
    };
    const p = await open(
      baseReplies({
        check_app_update: { ok: { current: '1.0.3', latest: '1.1.0', update_available: true } },
        play: { ok: { url: 'steam://run/4358690//+connect_lobby 1/', into_lobby: true } },
        install_app_update: { err: longError },
        uninstall_mod: { hold: true },
      }),
      // Still, so no transition is caught half-way.
      { reducedMotion: 'reduce' },
    );
    const { page } = p;
    await eventually(async () => assert.ok(await mainButton(page).isEnabled()));
    await page.evaluate(() => document.fonts.ready);
    // Measured with the pointer away, so no hover lifts the button.
    const where = async () => {
      await page.mouse.move(5, 5);
      return (await mainButton(page).boundingBox()).y;
    };
    const before = await where();
    await mainButton(page).click();
    await eventually(async () => assert.match(await text(page, 'footer .notice'), /^Steam is starting the game/));
    assert.equal(await where(), before, 'after the two-line launch notice');
    await page.locator('footer button').click();
    await eventually(async () => assert.equal(await text(page, 'footer .notice'), longError.message));
    assert.equal(await where(), before, 'after a long error');
    assert.equal((await page.locator('footer').boundingBox()).height, FOOTER_HEIGHT);
    // Its box shows whole lines only, however far it is scrolled.
    const lines = await page.locator('footer .content').evaluate((el) => {
      const line = parseFloat(getComputedStyle(el.querySelector('.notice')).lineHeight);
      return { shown: el.clientHeight / line, all: el.scrollHeight / line, scrolls: getComputedStyle(el).overflowY, focusable: el.tabIndex };
    });
    assert.deepEqual(lines, { shown: 3, all: Math.round(lines.all), scrolls: 'auto', focusable: 0 });
    assert.ok(lines.all > 3, `${lines.all} lines`);
    await screenshot(page, 'footer-long-error');
    await page.locator('.actions .uninstall').click();
    await eventually(async () => assert.equal(await p.held('uninstall_mod'), 1));
    assert.equal(await text(page, 'footer .notice'), 'Six keepers, one graveyard, no host to wait for.');
    assert.equal(await where(), before, 'after the notice cleared');
    await p.close();
  });

  test('every control is at least 24 px each way; paths in notices break between folders', async () => {
    const extras = [{ file: 'GK2WidescreenUnlock.dll', rel: 'GK2WidescreenUnlock.dll', broken: true }];
    const p = await open(
      baseReplies({
        local_state: { ok: local({ extras }) },
        check_app_update: { ok: { current: '1.0.3', latest: '1.1.0', update_available: true } },
        disable_plugin: { ok: GAME_DIR + '/BepInEx/disabled/GK2WidescreenUnlock.dll' },
      }),
    );
    const { page } = p;
    await eventually(async () => assert.equal(await page.locator('[data-move-plugin]').count(), 1));
    await page.evaluate(() => document.fonts.ready);
    const small = async () =>
      page.evaluate(() =>
        [...document.querySelectorAll('button, input')]
          .map((el) => [el.textContent.trim() || el.getAttribute('aria-label'), el.getBoundingClientRect()])
          .filter(([, box]) => box.width > 0 && (box.width < 24 || box.height < 24))
          .map(([name, box]) => `${name}: ${box.width} × ${box.height}`),
      );
    assert.deepEqual(await small(), []);
    await page.locator('[data-move-plugin]').click();
    await eventually(async () => assert.match(await text(page, 'footer .notice'), /^Moved to /));
    const lines = await renderedLines(page.locator('footer .notice'));
    assert.ok(lines.length >= 2, lines.join(' | '));
    for (const line of lines.slice(0, -1)) assert.match(line, /[/\\\s]$/, `a line ends inside a word: ${lines.join(' | ')}`);
    await page.getByRole('button', { name: 'About HOLLOWMERE Companion' }).click();
    await page.getByRole('dialog').waitFor();
    assert.deepEqual(await small(), []);
    await p.close();
  });
});
