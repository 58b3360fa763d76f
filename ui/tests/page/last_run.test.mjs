// The game panel's row about the last game start, from BepInEx's log, and
// the support report copied from it.
import assert from 'node:assert/strict';
import { describe, test } from 'node:test';
import { assertInView, baseReplies, eventually, local, pageSession, screenshot, status } from './harness.mjs';

const open = pageSession();

const mainButton = (page) => page.locator('#main-button');
const rows = (page) => page.locator('.rows > li');
// Right after the co-op mod's row.
const lastRow = (page) => page.locator('.rows > li').nth(2);
const reportButton = (page) => page.getByRole('button', { name: /^(Copy report for support|Copying…|Copied|Couldn’t copy)$/ });

function lastRun(overrides = {}) {
  return {
    log_time: '2025-01-31T18:04:05Z',
    bepinex_version: '5.4.23.2',
    mod_loaded: true,
    plugins: [
      { name: 'Cryptlink', version: '1.5.0' },
      { name: 'HollowmereFixes', version: '1.0.1' },
    ],
    errors: [],
    before_install: false,
    ...overrides,
  };
}

function withRun(run, options = {}) {
  return { ...local(options), last_run: run };
}

const MISSING_DEPENDENCY =
  '[Error  :   BepInEx] Could not load [Cryptlink 1.5.0] because it has missing dependencies: com.hollowmere.net (v2.0.0 or newer)';

// The colour a text is drawn in, as the browser computed it.
const colourOf = (locator) => locator.evaluate((el) => getComputedStyle(el).color);
const cssColour = (page, variable) =>
  page.evaluate((v) => {
    const probe = document.createElement('span');
    probe.style.color = `var(${v})`;
    document.body.append(probe);
    const colour = getComputedStyle(probe).color;
    probe.remove();
    return colour;
  }, variable);

describe('the last game row', () => {
  test('loaded: green after the mod rows; failed: the plug-in and its first error in sunset; nothing without a log', async () => {
    const failed = lastRun({ mod_loaded: false, plugins: [{ name: 'HollowmereFixes', version: '1.0.1' }], errors: [MISSING_DEPENDENCY] });
    const cases = [
      { what: 'loaded', local: withRun(lastRun()), title: 'Last game: co-op mod loaded', tone: 'ok', colour: '--zombie', error: null },
      {
        what: 'failed',
        local: withRun(failed),
        title: "Last game: Cryptlink didn't load",
        tone: 'bad',
        colour: '--sunset',
        error: 'Could not load [Cryptlink 1.5.0] because it has missing dependencies: com.hollowmere.net (v2.0.0 or newer)',
      },
      // The game still starts: a neutral line, never in the warning colour.
      {
        what: 'starting',
        local: withRun(lastRun({ mod_loaded: null, plugins: [] })),
        title: 'Last game: starting…',
        tone: 'idle',
        colour: '--bone',
        error: null,
      },
      { what: 'no log', local: withRun(null), title: null },
      { what: 'a log but no mod', local: withRun(lastRun(), { present: false }), title: null },
    ];
    for (const c of cases) {
      const p = await open(baseReplies({ local_state: { ok: c.local } }));
      const { page } = p;
      await eventually(async () => assert.equal(await page.locator('.rows .title').first().innerText(), 'BepInEx ready'));
      await eventually(async () => assert.equal(await rows(page).count(), c.title ? 4 : 3, c.what));
      if (c.title) {
        const row = lastRow(page);
        assert.equal(await row.locator('.title').innerText(), c.title, c.what);
        assert.equal(await colourOf(row.locator('.title')), await cssColour(page, c.colour), c.what);
        assert.match(await row.locator('.dot').getAttribute('class'), new RegExp(`\\b${c.tone}\\b`), c.what);
        assert.equal(await reportButton(page).innerText(), 'Copy report for support');
        if (c.error) {
          // The error's full text stands with the details under the rows.
          const error = page.locator('#game-details .log-error');
          assert.equal(await error.innerText(), c.error);
          assert.equal(await colourOf(error), await cssColour(page, '--sunset'));
        } else {
          assert.equal(await page.locator('.log-error').count(), 0, c.what);
        }
        await screenshot(page, 'last-game-' + c.what);
      } else {
        assert.equal(await reportButton(page).count(), 0, c.what);
      }
      assert.deepEqual(p.errors, []);
      await p.close();
    }
  });

  test('a log from before the last install says so', async () => {
    const p = await open(baseReplies({ local_state: { ok: withRun(lastRun({ before_install: true })) } }));
    const { page } = p;
    await eventually(async () => assert.equal(await rows(page).count(), 4));
    assert.equal(
      await page.locator('#game-details .log-note').innerText(),
      'That was before the last install: play once to check again.',
    );
    await p.close();
  });

  test('a long error, a full server and an old mod: the row and its report button stay in view, the error scrolls with the details', async () => {
    const longError = '[Error  :   BepInEx] Error loading [Cryptlink 1.5.0] : ' + 'Could not load file or assembly '.repeat(9) + '…';
    const extras = [{ file: 'GK2WidescreenUnlock.dll', rel: 'GK2WidescreenUnlock.dll', broken: true }];
    const names = Array.from({ length: 6 }, (_, i) => 'Keeper' + i);
    const p = await open(
      baseReplies({
        server_status: { ok: status({ names, maxPlayers: 6 }) },
        local_state: { ok: withRun(lastRun({ mod_loaded: false, errors: [longError], before_install: true }), { extras }) },
      }),
    );
    const { page } = p;
    await eventually(async () => assert.equal(await rows(page).count(), 4));
    await page.evaluate(() => document.fonts.ready);
    await assertInView(mainButton(page), 'the main button');
    await assertInView(page.locator('.game [role="alert"]'), 'the old mod’s warning');
    await assertInView(lastRow(page).locator('.title'), 'the last game row');
    await assertInView(reportButton(page), 'the report button');
    // The error is reached through the details, which say there is more.
    await assertInView(page.getByRole('button', { name: 'More details' }), 'the sign of more details');
    await page.getByRole('button', { name: 'More details' }).click();
    await assertInView(page.locator('#game-details .log-error'), 'the error, opened');
    await assertInView(mainButton(page), 'the main button, with the details open');
    await screenshot(page, 'last-game-long-error');
    await p.close();
  });
});

describe('the support report', () => {
  test('copied by the core for the game in use; the button says Copied, then is ready again', async () => {
    const p = await open(
      baseReplies({
        local_state: { ok: withRun(lastRun({ mod_loaded: false, errors: [MISSING_DEPENDENCY] })) },
        copy_support_report: [{ hold: true }, { ok: { text: 'HOLLOWMERE Companion support report\n' } }],
      }),
    );
    const { page } = p;
    await p.listenToLiveRegions();
    await eventually(async () => assert.equal(await rows(page).count(), 4));
    await page.clock.install();
    await reportButton(page).click();
    await eventually(async () => assert.equal(await reportButton(page).innerText(), 'Copying…'));
    // A second press while it copies asks nothing more.
    await reportButton(page).click({ force: true });
    await p.release('copy_support_report', { ok: { text: 'HOLLOWMERE Companion support report\n' } });
    await eventually(async () => assert.equal(await reportButton(page).innerText(), 'Copied'));
    const calls = (await p.calls()).filter((c) => c.cmd === 'copy_support_report');
    assert.deepEqual(calls, [{ cmd: 'copy_support_report', args: { gameDir: '/home/keeper/.local/share/Steam/steamapps/common/Graveyard Keeper 2' } }]);
    assert.deepEqual(await p.announcements(), [{ text: 'Report copied', urgent: false }]);
    await screenshot(page, 'report-copied');
    // Focus stays on the button through its changes of text.
    assert.equal(await page.evaluate(() => document.activeElement?.textContent.trim()), 'Copied');

    await page.clock.runFor(4000);
    await eventually(async () => assert.equal(await reportButton(page).innerText(), 'Copy report for support'));
    assert.deepEqual(p.errors, []);
    await p.close();
  });

  test('a failed copy says so on the button and why in the footer', async () => {
    const p = await open(
      baseReplies({
        local_state: { ok: withRun(lastRun()) },
        copy_support_report: { err: { kind: 'io', message: 'copying the report to the clipboard: the desktop has no clipboard' } },
      }),
    );
    const { page } = p;
    await eventually(async () => assert.equal(await rows(page).count(), 4));
    await reportButton(page).click();
    await eventually(async () => assert.equal(await reportButton(page).innerText(), 'Couldn’t copy'));
    assert.equal(
      await page.locator('footer .notice').innerText(),
      'Couldn’t copy the report: copying the report to the clipboard: the desktop has no clipboard',
    );
    await p.close();
  });
});
