import assert from 'node:assert/strict';
import { describe, test } from 'node:test';
import {
  NETWORK,
  UP_TO_DATE,
  baseReplies,
  eventually,
  pageSession,
  screenshot,
} from './harness.mjs';

const openPage = pageSession();

const NEWER = { current: '1.0.3', latest: '1.1.0', update_available: true };

async function openAbout(replies) {
  const p = await openPage(replies);
  await p.page.getByRole('button', { name: 'About HOLLOWMERE Companion' }).click();
  const dialog = p.page.getByRole('dialog', { name: 'Hollowmere' });
  await dialog.waitFor();
  return { ...p, dialog };
}

const statusLine = (dialog) => dialog.getByRole('status').innerText();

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
    assert.ok(!(await dialog.getByRole('status').evaluate((el) => el.classList.contains('error'))));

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
    assert.ok(await dialog.getByRole('status').evaluate((el) => el.classList.contains('error')));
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

  test('check finds a newer version; install fails, then the panel can close again', async () => {
    const p = await openAbout(
      baseReplies({
        check_app_update: [{ ok: UP_TO_DATE }, { ok: NEWER }],
        install_app_update: { hold: true },
      }),
    );
    const { page, dialog } = p;
    await dialog.getByRole('button', { name: 'Check for updates' }).click();
    const install = dialog.getByRole('button', { name: 'Install v1.1.0' });
    await install.waitFor();
    assert.equal(await statusLine(dialog), '');
    assert.equal(await page.locator('footer button').innerText(), 'Update to 1.1.0');

    await install.click();
    await eventually(async () => assert.equal(await dialog.locator('.update-box .btn-gold').innerText(), 'Installing…'));
    assert.ok(await dialog.getByRole('button', { name: 'Close' }).isDisabled());
    await page.keyboard.press('Escape');
    assert.equal(await dialog.count(), 1, 'Escape is ignored while installing');
    await screenshot(page, 'about-installing');

    await p.release('install_app_update', { err: NETWORK });
    await eventually(async () =>
      assert.equal(await statusLine(dialog), 'Update failed: could not reach hollowmere.example: connection refused'),
    );
    assert.ok(await install.isEnabled());
    await page.keyboard.press('Escape');
    await eventually(async () => assert.equal(await dialog.count(), 0));
    await p.close();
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
});
