import assert from 'node:assert/strict';
import { describe, test } from 'node:test';
import {
  GAME_DIR,
  baseReplies,
  eventually,
  local,
  pageSession,
  screenshot,
} from './harness.mjs';

const openPage = pageSession();

const LAUNCH_OPTIONS = 'WINEDLLOVERRIDES="winhttp=n,b" %command%';

// The local state of a Linux game whose loader files are all there, with
// Proton's override as given.
function underProton(override, { prefixExists = true, running = false } = {}) {
  const state = local({ present: false, running });
  state.bepinex = {
    ok: override !== 'missing',
    winhttp: true,
    core: true,
    doorstop_enabled: true,
    proton: {
      override,
      prefix_exists: prefixExists,
      prefix: '/home/keeper/.local/share/Steam/steamapps/compatdata/4358690/pfx',
      launch_options: LAUNCH_OPTIONS,
    },
  };
  return state;
}

const text = async (page, selector) => (await page.locator(selector).innerText()).replace(/\n+/g, '\n');
const loaderRow = (page) => page.locator('.rows > li').first();
const fixButton = (page) => page.getByRole('button', { name: 'Fix for Proton' });
const mainButton = (page) => page.locator('main > button.btn-gold');

describe('the loader row under Proton', () => {
  test('missing override: the row says so, the fix runs with its progress line and the row turns green', async () => {
    const p = await openPage(
      baseReplies({ local_state: [{ ok: underProton('missing') }, { ok: underProton('prefix') }], fix_proton: { hold: true } }),
    );
    const { page } = p;
    await eventually(async () => assert.match(await text(page, '.rows > li:first-child .title'), /Proton won’t load BepInEx/));
    // The fix on the row, why it is needed with the details under the rows.
    assert.equal(await text(page, '.loader-detail'), 'Wine uses its own winhttp.dll, so the co-op mod wouldn’t start.');
    assert.equal(await text(page, '.rows > li:first-child .control'), 'Fix for Proton');
    assert.match(await loaderRow(page).locator('.dot').getAttribute('class'), /\bbad\b/);
    assert.ok(await mainButton(page).isDisabled(), 'Play is never offered while the mod cannot load');
    assert.ok(await page.locator('#mod-button').isDisabled());
    assert.ok(await fixButton(page).isEnabled());
    await screenshot(page, 'proton-missing');

    await fixButton(page).click();
    await eventually(async () => assert.equal(await p.held('fix_proton'), 1));
    const call = (await p.calls()).find((c) => c.cmd === 'fix_proton');
    assert.deepEqual(call.args, { gameDir: GAME_DIR });
    const fixing = page.getByRole('button', { name: 'Fixing…' });
    assert.ok(await fixing.isDisabled());
    assert.ok(await page.getByRole('button', { name: 'Change' }).isDisabled());
    const line = "Proton set to load the game's winhttp.dll";
    await p.emit('companion://log', line);
    await eventually(async () => assert.equal(await text(page, '.progress .line'), line));
    await screenshot(page, 'proton-fixing');

    await p.release('fix_proton', { ok: { user_reg: '/pfx/user.reg', changed: true } });
    await eventually(async () => assert.equal(await text(page, '.rows > li:first-child .title'), 'BepInEx ready'));
    assert.match(await loaderRow(page).locator('.dot').getAttribute('class'), /\bok\b/);
    assert.equal(await page.locator('.loader-detail').count(), 0);
    assert.equal(await text(page, 'footer .notice'), 'Proton now loads BepInEx with the game.');
    assert.ok(await page.locator('footer .notice.ok').isVisible());
    assert.equal(await mainButton(page).innerText(), 'Install & play');
    assert.ok(await mainButton(page).isEnabled());
    await screenshot(page, 'proton-fixed');
    assert.deepEqual(p.errors, []);
    assert.deepEqual(await p.violations(), []);
    await p.close();
  });

  test('no prefix yet: the launch options stand ready to copy, and no button', async () => {
    const p = await openPage(baseReplies({ local_state: { ok: underProton('missing', { prefixExists: false }) } }));
    const { page } = p;
    await eventually(async () => assert.match(await text(page, '.rows > li:first-child .title'), /Proton won’t load BepInEx/));
    assert.match(
      await text(page, '.loader-detail'),
      /Start the game once through Steam, then fix it here\. Or put this in its Steam launch options:/,
    );
    assert.equal(await fixButton(page).count(), 0);
    const field = page.getByRole('textbox', { name: 'Steam launch options for Graveyard Keeper 2' });
    assert.equal(await field.textContent(), LAUNCH_OPTIONS);
    assert.equal(await field.getAttribute('aria-readonly'), 'true');
    await field.focus();
    assert.equal(await page.evaluate(() => getSelection().toString()), LAUNCH_OPTIONS, 'ready to copy');
    // Whole inside the field in the page's face and in the wider ones another
    // webview may set it in: it wraps rather than cut.
    await page.evaluate(() => document.fonts.ready);
    for (const face of ['', 'serif', 'DejaVu Sans', 'monospace']) {
      const outside = await field.evaluate((el, face) => {
        el.style.fontFamily = face;
        const box = el.getBoundingClientRect();
        const range = document.createRange();
        range.selectNodeContents(el);
        return [...range.getClientRects()].filter((r) => r.left < box.left || r.right > box.right || r.bottom > box.bottom).length;
      }, face);
      assert.equal(outside, 0, `the launch options leave the field in ${face || 'the page’s face'}`);
    }
    await field.evaluate((el) => (el.style.fontFamily = ''));
    await screenshot(page, 'proton-no-prefix');
    await p.close();
  });

  test('launch options in effect, or the loader files missing: no Proton row', async () => {
    const missingFiles = underProton('missing');
    missingFiles.bepinex.winhttp = false;
    for (const [state, title] of [
      [underProton('launch_options', { prefixExists: false }), 'BepInEx ready'],
      [missingFiles, 'BepInEx missing'],
    ]) {
      const p = await openPage(baseReplies({ local_state: { ok: state } }));
      await eventually(async () => assert.equal(await text(p.page, '.rows > li:first-child .title'), title));
      assert.equal(await fixButton(p.page).count(), 0);
      await p.close();
    }
  });

  test('a refused fix shows why in the footer; a running game disables the button', async () => {
    const noPrefix = {
      kind: 'proton_override',
      message: 'Proton will not load BepInEx: the game has no Proton prefix yet; start Graveyard Keeper 2 once through Steam, then try again, or set its Steam launch options to ' + LAUNCH_OPTIONS,
    };
    const running = { kind: 'game_running', message: 'Graveyard Keeper 2 is running; close the game first' };
    const p = await openPage(
      baseReplies({
        local_state: [{ ok: underProton('missing') }, { ok: underProton('missing') }, { ok: underProton('missing', { running: true }) }],
        fix_proton: [{ err: noPrefix }, { err: running }],
      }),
    );
    const { page } = p;
    await eventually(async () => assert.ok(await fixButton(page).isEnabled()));
    await fixButton(page).click();
    await eventually(async () => assert.equal(await text(page, 'footer .notice'), noPrefix.message));
    assert.ok(await page.locator('footer .notice.error').isVisible());
    await eventually(async () => assert.ok(await fixButton(page).isEnabled()));
    await fixButton(page).click();
    await eventually(async () => assert.equal(await text(page, 'footer .notice'), 'Close the game first, then try again.'));
    await eventually(async () => assert.ok(await fixButton(page).isDisabled()));
    await p.close();
  });
});
