import assert from 'node:assert/strict';
import { describe, test } from 'node:test';
import {
  APP,
  NETWORK,
  UP_TO_DATE,
  assertInView,
  baseReplies,
  eventually,
  pageSession,
  screenshot,
} from './harness.mjs';

const openPage = pageSession();

const NEWER = { current: '1.0.3', latest: '1.1.0', update_available: true };

async function openAbout(replies, options) {
  const p = await openPage(replies, options);
  await p.page.getByRole('button', { name: 'About HOLLOWMERE Companion' }).click();
  const dialog = p.page.getByRole('dialog', { name: 'Hollowmere' });
  await dialog.waitFor();
  return { ...p, dialog };
}

// The message under the update row, as seen.
const statusLine = (dialog) => dialog.locator('.status').innerText();
const isError = (dialog) => dialog.locator('.status').evaluate((el) => el.classList.contains('error'));

describe('About panel', () => {
  test('opened before the first check answered: own version, check offered; links go through open_link', async () => {
    const p = await openAbout(baseReplies({ check_app_update: [{ hold: true }, { ok: UP_TO_DATE }] }));
    const { page, dialog } = p;
    assert.match(await dialog.innerText(), /Companion v1\.0\.3/i);
    assert.match(await dialog.innerText(), /Version 1\.0\.3/);
    assert.match(
      await dialog.innerText(),
      /Installs the co-op mod, checks your game version and puts you on the HOLLOWMERE server in one click\./,
    );
    assert.match(await dialog.innerText(), /A fan project, not affiliated with Lazy Bear Games or tinyBuild\./);
    assert.equal(await page.evaluate(() => document.activeElement?.getAttribute('aria-label')), 'Close');
    await screenshot(page, 'about');

    await dialog.getByRole('button', { name: 'Join the Discord' }).click();
    await dialog.getByRole('button', { name: 'hollowmere.example' }).click();
    await eventually(async () => {
      const links = (await p.calls()).filter((c) => c.cmd === 'open_link').map((c) => c.args.url);
      assert.deepEqual(links, ['https://hollowmere.example/discord', 'https://hollowmere.example']);
    });

    const check = dialog.getByRole('button', { name: 'Check for updates' });
    await check.click();
    await eventually(async () => assert.equal(await statusLine(dialog), 'You have the latest version (v1.0.3).'));
    assert.ok(!(await isError(dialog)));

    await page.keyboard.press('Escape');
    await eventually(async () => assert.equal(await dialog.count(), 0));
    assert.equal(
      await page.evaluate(() => document.activeElement?.getAttribute('aria-label')),
      'About HOLLOWMERE Companion',
      'focus returns to the About button',
    );
    await p.close();
  });

  test('check with the service unreachable: error line, and no update offer in the footer', async () => {
    const p = await openAbout(
      baseReplies({ check_app_update: { ok: { current: '1.0.3', latest: null, update_available: false } } }),
    );
    const { page, dialog } = p;
    await dialog.getByRole('button', { name: 'Check for updates' }).click();
    await eventually(async () =>
      assert.equal(await statusLine(dialog), 'Couldn’t reach hollowmere.example. Check your connection.'),
    );
    assert.ok(await isError(dialog));
    await dialog.getByRole('button', { name: 'Close' }).click();
    assert.equal(await page.locator('footer button').count(), 0);
    await p.close();
  });

  test('a failing check reports the normalised error', async () => {
    const p = await openAbout(baseReplies({ check_app_update: [{ ok: UP_TO_DATE }, { err: 'unknown command: check_app_update' }] }));
    await p.dialog.getByRole('button', { name: 'Check for updates' }).click();
    await eventually(async () =>
      assert.equal(await statusLine(p.dialog), 'Update check failed: unknown command: check_app_update'),
    );
    await p.close();
  });

  test('check finds a newer version and install fails, by keyboard: focus stays on its button, each outcome heard once', async () => {
    const p = await openAbout(
      baseReplies({
        check_app_update: [{ ok: UP_TO_DATE }, { hold: true }],
        install_app_update: { hold: true },
      }),
    );
    const { page, dialog } = p;
    const focused = () => page.evaluate(() => [document.activeElement.textContent.trim(), document.activeElement.matches(':focus-visible')]);
    await p.listenToLiveRegions();
    await dialog.getByRole('button', { name: 'Check for updates' }).focus();
    await page.keyboard.press('Enter');
    await eventually(async () => assert.equal(await p.held('check_app_update'), 1));
    assert.deepEqual(await focused(), ['Checking…', true]);
    await p.release('check_app_update', { ok: NEWER });
    // The check's button gives its place to the install it found; focus goes with it.
    const install = dialog.getByRole('button', { name: 'Install v1.1.0' });
    await install.waitFor();
    await eventually(async () => assert.deepEqual(await focused(), ['Install v1.1.0', true]));
    assert.equal(await statusLine(dialog), '');
    // Under the panel, the page is not drawn; its footer already offers the update.
    assert.equal((await page.locator('footer button').textContent()).trim(), 'Update to 1.1.0');

    await page.keyboard.press('Enter');
    await eventually(async () => assert.equal(await dialog.locator('.update-box .btn-gold').innerText(), 'Installing…'));
    assert.deepEqual(await focused(), ['Installing…', true]);
    assert.ok(await dialog.getByRole('button', { name: 'Close' }).isDisabled());
    await page.keyboard.press('Escape');
    assert.equal(await dialog.count(), 1, 'Escape is ignored while installing');
    await p.emit('companion://progress', { operation: 'install_app_update', step: 'download', done: 10, total: 100 });
    await screenshot(page, 'about-installing');

    await p.release('install_app_update', { err: NETWORK });
    await eventually(async () =>
      assert.equal(await statusLine(dialog), 'Update failed: could not reach hollowmere.example: connection refused'),
    );
    assert.ok(await install.isEnabled());
    assert.deepEqual(await focused(), ['Install v1.1.0', true]);
    assert.deepEqual(await p.announcements(), [
      { text: 'Downloading v1.1.0…', urgent: false },
      { text: 'Update failed: could not reach hollowmere.example: connection refused', urgent: true },
    ]);
    await page.keyboard.press('Escape');
    await eventually(async () => assert.equal(await dialog.count(), 0));
    await p.close();
  });

  test('long words stay inside the update box; nothing above it moves as its state changes', async () => {
    const digestError = {
      kind: 'bad_download',
      message: `the download is not what the server published: SHA-256 ${'9f86d081884c7d65'.repeat(4)} does not match ${'e3b0c44298fc1c14'.repeat(4)}`,
    };
    const p = await openAbout(
      baseReplies({
        check_app_update: [{ ok: UP_TO_DATE }, { hold: true }, { ok: NEWER }],
        install_app_update: { hold: true },
      }),
    );
    const { page, dialog } = p;
    await page.evaluate(() => document.fonts.ready);
    // Where the title, the links and the box's row are.
    const layout = () =>
      dialog.evaluate((el) =>
        ['#about-title', '.btn-gold', '.host', '.credit', '.update-row > div'].map((s) => el.querySelector(s).getBoundingClientRect().top),
      );
    const idle = await layout();
    const check = dialog.getByRole('button', { name: 'Check for updates' });
    await check.click();
    assert.deepEqual(await layout(), idle, 'checking');
    await p.release('check_app_update', { ok: UP_TO_DATE });
    await eventually(async () => assert.match(await statusLine(dialog), /^You have the latest version/));
    assert.deepEqual(await layout(), idle, 'up to date');
    await check.click();
    await dialog.getByRole('button', { name: 'Install v1.1.0' }).click();
    await p.emit('companion://progress', { operation: 'install_app_update', step: 'download', done: 100, total: 100 });
    await p.emit('companion://progress', { operation: 'install_app_update', step: 'verify', done: 0, total: 100 });
    await eventually(async () => assert.equal(await dialog.locator('.bar').count(), 1));
    assert.deepEqual(await layout(), idle, 'installing');
    await p.release('install_app_update', { err: digestError });
    await eventually(async () => assert.equal(await statusLine(dialog), 'Update failed: ' + digestError.message));
    assert.deepEqual(await layout(), idle, 'failed with two digests');
    assert.equal(await dialog.locator('.bar .caption').innerText(), 'Stopped at the download check');

    const box = await dialog.locator('.update-box').evaluate((el) => {
      const r = el.getBoundingClientRect();
      const pad = parseFloat(getComputedStyle(el).paddingLeft);
      return { left: r.left + pad, right: r.right - pad };
    });
    const status = dialog.locator('.status');
    const lines = await status.evaluate((el) => {
      const range = document.createRange();
      range.selectNodeContents(el);
      return [...range.getClientRects()].map((r) => [r.left, r.right]);
    });
    assert.ok(lines.length >= 4, `${lines.length} lines`);
    for (const [left, right] of lines) assert.ok(left >= box.left - 0.5 && right <= box.right + 0.5, `a line from ${left} to ${right} leaves ${JSON.stringify(box)}`);
    assert.ok(await status.evaluate((el) => el.scrollHeight <= el.clientHeight), 'the message shows whole');
    await assertInView(status, 'the message');
    await screenshot(page, 'about-digest');
    await p.close();
  });

  test('says when releases are signed, and only then, without moving the update box', async () => {
    const boxes = {};
    for (const releasesSigned of [false, true]) {
      const p = await openAbout(baseReplies({ check_app_update: { ok: UP_TO_DATE } }), { app: { ...APP, releasesSigned } });
      const { page, dialog } = p;
      await page.evaluate(() => document.fonts.ready);
      assert.equal(await dialog.getByText('Releases are signed', { exact: true }).count(), releasesSigned ? 1 : 0);
      await assertInView(dialog.locator('.update-box'), 'the update box');
      boxes[releasesSigned] = await dialog.locator('.update-box').boundingBox();
      if (releasesSigned) await screenshot(page, 'about-signed');
      await p.close();
    }
    assert.equal(boxes[true].y, boxes[false].y, 'the line does not push the box up');
  });

  test('install succeeds: restarting message and the panel stays locked', async () => {
    const p = await openAbout(baseReplies({ check_app_update: { ok: NEWER }, install_app_update: { ok: '1.1.0' } }));
    const { page, dialog } = p;
    await dialog.getByRole('button', { name: 'Install v1.1.0' }).click();
    await eventually(async () => assert.equal(await statusLine(dialog), 'Restarting into v1.1.0…'));
    assert.ok(await dialog.getByRole('button', { name: 'Close' }).isDisabled());
    await page.keyboard.press('Escape');
    assert.equal(await dialog.count(), 1);
    await p.close();
  });

  test('a copy from the package manager names the new version but offers no install', async () => {
    const p = await openAbout(baseReplies({ check_app_update: { ok: NEWER } }), { app: { ...APP, packaged: true } });
    const { dialog } = p;
    await eventually(async () => assert.match(await dialog.innerText(), /v1\.1\.0 is available/));
    assert.match(await dialog.innerText(), /Updates come with your system’s package manager/);
    assert.equal(await dialog.getByRole('button', { name: /Install/ }).count(), 0);
    assert.equal((await p.calls()).filter((c) => c.cmd === 'install_app_update').length, 0);
    await p.close();
  });
});
