import assert from 'node:assert/strict';
import { describe, test } from 'node:test';
import {
  APP,
  GAME,
  GAME_DIR,
  LATEST,
  NETWORK,
  VIEWPORT,
  assertInside,
  baseReplies,
  eventually,
  local,
  pageSession,
  screenshot,
  status,
} from './harness.mjs';

const open = pageSession();

const text = async (page, selector) => (await page.locator(selector).innerText()).replace(/\n+/g, '\n');
const mainButton = (page) => page.locator('main > button.btn-gold');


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
    await eventually(async () => assert.match(await text(page, '.game'), /Co-op mod installed\nInstalled 1\.5\.0 · can’t reach hollowmere\.example/));
    assert.match(await text(page, '.game'), /Game version\nSteam build 17020311/);
    assert.equal(await mainButton(page).innerText(), 'Play');
    assert.equal(await page.locator('.actions .btn-ghost').innerText(), 'Reinstall', 'no update is known');
    assert.equal((await page.locator('footer').boundingBox()).height, 36);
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
    await eventually(async () => assert.equal(await text(page, '.progress .line'), 'Downloading Cryptlink 1.5.0 (2048 KB)'));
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
    assert.match(await text(page, '.game'), /Co-op mod out of date\nInstalled 1\.4\.0 · Server uses 1\.5\.0/);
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
        (page) => page.getByRole('alert').getByRole('button').click(),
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
      await assertShownWhole(page.locator('footer .notice'), what);
      await assertShownWhole(page.locator('footer'), `${what}: the footer`);
      assertInside(await mainButton(page).boundingBox(), VIEWPORT, `${what}: main button`);
      if (what === 'a plug-in moved from a deep folder') await screenshot(page, 'long-notice');
      await p.close();
    }
  });

  test('every progress line shows whole under the mod buttons, also on a full server beside a long notice', async () => {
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
      'Downloading companion v10.12.3',
    ];
    const p = await open(
      baseReplies({
        server_status: { ok: status({ names: playerNames(64), maxPlayers: 64 }) },
        local_state: { ok: local({ extras: [{ file: 'GK2WidescreenUnlockAndFrameLimiter.dll', rel: longRel, broken: true }] }) },
        disable_plugin: { ok: 'BepInEx/disabled/' + longRel },
        check_app_update: { ok: { current: '1.0.3', latest: '10.12.3', update_available: true } },
        install_app_update: { hold: true },
      }),
      { app: { ...APP, serviceBase: 'https://' + host, serviceHost: host } },
    );
    const { page } = p;
    await eventually(async () => assert.equal(await page.getByRole('alert').count(), 1));
    await page.getByRole('alert').getByRole('button').click();
    await eventually(async () => assert.match(await text(page, 'footer .notice'), /^Moved to /));
    // The update leaves the notice standing while its progress shows.
    await page.locator('footer button').click();
    await eventually(async () => assert.equal(await p.held('install_app_update'), 1));
    await page.evaluate(() => document.fonts.ready);
    const line = page.locator('.progress .line');
    for (const sent of lines) {
      await p.emit('companion://log', sent);
      await eventually(async () => assert.equal(await text(page, '.progress .line'), sent));
      await assertShownWhole(line, sent);
      assertInside(await line.boundingBox(), await page.locator('.game').boundingBox(), `${sent}: in the game panel`);
      if (sent.startsWith('Moved')) await screenshot(page, 'long-progress');
    }
    await assertShownWhole(page.locator('footer'), 'the notice');
    assertInside(await mainButton(page).boundingBox(), VIEWPORT, 'main button');
    await p.close();
  });

  test('the game folder is cut in the middle and keeps its last folder; a failed folder read says why', async () => {
    const windows = 'D:\\SteamLibrary\\steamapps\\common\\Graveyard Keeper 2';
    const unreadable = { kind: 'invalid_game_dir', message: `${windows} is not a Graveyard Keeper 2 folder: GraveyardKeeper2.exe is missing` };
    const cases = [
      [GAME_DIR, /^\/home\/keeper\/\S+…\/Graveyard Keeper 2$/, { ok: local() }],
      [windows, /^D:\\SteamLibrary\\\S+…\\Graveyard Keeper 2$/, { err: unreadable }],
      ['/games/GK2', /^\/games\/GK2$/, { ok: local() }],
    ];
    for (const [dir, shown, state] of cases) {
      const p = await open(baseReplies({ locate_game: { ok: { ...GAME, game_dir: dir } }, local_state: state }));
      const { page } = p;
      const path = page.locator('.path');
      await eventually(async () => assert.equal(await path.getAttribute('title'), dir));
      await page.evaluate(() => document.fonts.ready);
      await eventually(async () => assert.match(await path.innerText(), shown));
      await assertShownWhole(path, dir);
      if (state.err) {
        await eventually(async () => assert.equal(await text(page, '.folder-error'), unreadable.message));
        await assertShownWhole(page.locator('.folder-error'), 'the reason');
        assert.match(await text(page, '.game'), /BepInEx missing/);
        await screenshot(page, 'folder-unreadable');
      } else {
        assert.equal(await page.locator('.folder-error').count(), 0);
      }
      await p.close();
    }
  });

  test('service unreachable and the mod missing: the detail line has no stray separator', async () => {
    const p = await open(
      baseReplies({ local_state: { ok: local({ present: false }) }, latest_mod: { err: NETWORK }, server_status: { err: NETWORK } }),
    );
    const { page } = p;
    await eventually(async () => assert.match(await text(page, '.game'), /Co-op mod not installed\ncan’t reach hollowmere\.example\n/));
    assert.equal(await page.locator('.actions .btn-ghost').innerText(), 'Install mod');
    await p.close();
  });
});
