import assert from 'node:assert/strict';
import { describe, test } from 'node:test';
import {
  NETWORK,
  VIEWPORT,
  assertInside,
  baseReplies,
  eventually,
  local,
  pageSession,
  screenshot,
} from './harness.mjs';

const openPage = pageSession();

const PROGRESS = 'companion://progress';
const NB = '\u00a0';
const report = (step, done, total, operation = 'install_mod') => ({ operation, step, done, total });
const sleep = (ms) => new Promise((ok) => setTimeout(ok, ms));

// The bar's parts as the player sees them: how much of the track the fill
// covers, the words beside it, and whether anything on it moves.
async function readBar(root) {
  const bar = root.locator('.bar');
  if ((await bar.count()) === 0) return null;
  return bar.evaluate((el) => {
    const track = el.querySelector('[role="progressbar"]');
    const fill = el.querySelector('.fill');
    const t = track.getBoundingClientRect();
    const f = fill.getBoundingClientRect();
    return {
      share: Math.round((f.width / t.width) * 1000) / 1000,
      caption: el.querySelector('.caption').textContent,
      valueNow: track.getAttribute('aria-valuenow'),
      label: track.getAttribute('aria-label'),
      unknown: fill.classList.contains('unknown'),
      failed: el.classList.contains('failed'),
      fillColour: getComputedStyle(fill).backgroundColor,
      moving: fill.getAnimations().length,
      glide: getComputedStyle(fill).transitionDuration,
    };
  });
}

async function installing(replies = {}, options) {
  const p = await openPage(
    baseReplies({ local_state: { ok: local({ present: false }) }, install_mod: { hold: true }, ...replies }),
    options,
  );
  await p.page.getByRole('button', { name: 'Install mod' }).click();
  await eventually(async () => assert.equal(await p.held('install_mod'), 1));
  await p.emit('companion://log', 'Downloading Cryptlink 1.5.0 (2048 KB)');
  return p;
}

describe('progress bar', () => {
  test('no report, no bar; no total: a moving glint; then the share with speed and time left; then full; gone after', async () => {
    const p = await installing();
    const { page } = p;
    const game = page.locator('.game');
    await eventually(async () => assert.equal(await page.locator('.progress .line').innerText(), 'Downloading Cryptlink 1.5.0 (2048 KB)'));
    assert.equal(await readBar(game), null);

    await p.emit(PROGRESS, report('download', 0, null));
    const unknown = await eventually(async () => {
      const bar = await readBar(game);
      assert.ok(bar?.unknown);
      return bar;
    });
    assert.equal(unknown.valueNow, null, 'an unknown share has no value');
    assert.equal(unknown.caption, `0${NB}B`);
    assert.equal(unknown.label, 'Co-op mod install');
    assert.ok(unknown.moving > 0, 'the glint moves');
    await screenshot(page, 'progress-unknown');

    // 20 KiB about every tenth of a second for a little over a second.
    const total = 2048 * 1024;
    const sentAt = [];
    for (let i = 0; i <= 12; i++) {
      await p.emit(PROGRESS, report('download', i * 20 * 1024, total));
      sentAt.push(Date.now());
      await sleep(100);
    }
    const sentSpeed = (12 * 20) / ((sentAt[12] - sentAt[0]) / 1000);
    const partial = await eventually(async () => {
      const bar = await readBar(game);
      // The download fills the first four fifths of the bar.
      assert.match(bar.caption, new RegExp(`^9${NB}% · \\d+${NB}KB/s · \\d+${NB}s left$`));
      assert.ok(Math.abs(bar.share - 0.8 * 0.117) < 0.01, `fill covers ${bar.share}`);
      return bar;
    });
    const speed = Number(partial.caption.split(' · ')[1].split(NB)[0]);
    assert.ok(Math.abs(speed - sentSpeed) < sentSpeed * 0.25, `about ${sentSpeed} KB/s, read ${speed}`);
    assert.equal(partial.valueNow, '9');
    assert.equal(partial.unknown, false);
    assert.equal(partial.glide, '0.2s', 'the fill glides from one report to the next');
    assertInside(await game.locator('.bar').boundingBox(), await game.boundingBox(), 'the bar in the game panel');
    assertInside(await page.locator('main > button').boundingBox(), VIEWPORT, 'the main button');
    await screenshot(page, 'progress-partial');

    await p.emit(PROGRESS, report('download', total, total));
    const full = await eventually(async () => {
      const bar = await readBar(game);
      assert.equal(bar.share, 0.8);
      return bar;
    });
    assert.match(full.caption, new RegExp(`^80${NB}% · `));
    // The check goes on along the same bar; the line above says what it does.
    await p.emit(PROGRESS, report('verify', total / 2, total));
    await eventually(async () => assert.deepEqual([(await readBar(game)).share, (await readBar(game)).caption], [0.825, `82${NB}%`]));
    assert.equal(await page.locator('.progress .line').innerText(), 'Checking the download…');
    await screenshot(page, 'progress-check');
    await p.emit('companion://log', 'Download verified (SHA-256 matches)');
    await p.emit('companion://log', 'Unpacking 3 files');
    await p.emit(PROGRESS, report('unpack', 3000, 3000));
    await eventually(async () => assert.equal((await readBar(game)).share, 1));
    assert.equal(await page.locator('.progress .line').innerText(), 'Unpacking 3 files');

    await p.release('install_mod', { ok: '1.5.0' });
    await eventually(async () => assert.equal(await readBar(game), null));
    assert.deepEqual(p.errors, []);
    await p.close();
  });

  test('a failed download’s bar ends with the error and stays until the next action', async () => {
    const p = await installing();
    const { page } = p;
    const game = page.locator('.game');
    const KB = 1024;
    await p.emit(PROGRESS, report('download', 0, 2000 * KB));
    await p.emit(PROGRESS, report('download', 860 * KB, 2000 * KB));
    await eventually(async () => assert.deepEqual([(await readBar(game))?.caption, (await readBar(game))?.share], [`34${NB}%`, 0.344]));
    const lost = { kind: 'network', message: 'could not reach hollowmere.example: transfer closed with 1140 bytes remaining to read' };
    await p.release('install_mod', { err: lost });
    await eventually(async () => assert.equal(await page.locator('footer .notice').innerText(), lost.message));
    const ended = await readBar(game);
    assert.equal(ended.caption, `Download stopped at 860${NB}KB of 2.0${NB}MB`);
    assert.ok(ended.failed);
    assert.equal(ended.share, 0.344);
    assert.equal(ended.fillColour, 'rgb(240, 138, 60)', 'sunset');
    // A report that arrives late changes nothing.
    await p.emit(PROGRESS, report('download', 2000 * KB, 2000 * KB));
    await sleep(100);
    assert.equal((await readBar(game)).share, 0.344);
    assert.equal(await page.locator('.progress .line').innerText(), '', 'the line goes with the action');
    await screenshot(page, 'progress-failed');

    await page.getByRole('button', { name: 'Install mod' }).click();
    await eventually(async () => assert.equal(await p.held('install_mod'), 1));
    assert.equal(await readBar(game), null, 'the next action starts without the old bar');
    await p.close();
  });

  test('reduced motion: an unknown share stands still and the fill does not glide', async () => {
    const p = await installing({}, { reducedMotion: 'reduce' });
    const { page } = p;
    const game = page.locator('.game');
    await p.emit(PROGRESS, report('unpack', 0, null));
    const still = await eventually(async () => {
      const bar = await readBar(game);
      assert.ok(bar?.unknown);
      return bar;
    });
    assert.equal(still.moving, 0);
    assert.equal(still.share, 1, 'a still, hatched track instead of a glint');
    assert.equal(await page.evaluate(() => document.getAnimations().length), 0);
    await screenshot(page, 'progress-reduced-motion');
    await p.emit(PROGRESS, report('unpack', 50, 100));
    await eventually(async () => assert.equal((await readBar(game)).share, 0.925));
    assert.equal((await readBar(game)).glide, '0s');
    await p.close();
  });

  test('the About panel’s self-update shows the same bar, saying what it does, and ends it on failure', async () => {
    const p = await openPage(
      baseReplies({
        check_app_update: { ok: { current: '1.0.3', latest: '1.1.0', update_available: true } },
        install_app_update: { hold: true },
      }),
    );
    const { page } = p;
    await page.getByRole('button', { name: 'About HOLLOWMERE Companion' }).click();
    const dialog = page.getByRole('dialog', { name: 'Hollowmere' });
    await dialog.getByRole('button', { name: 'Install v1.1.0' }).click();
    await eventually(async () => assert.equal(await p.held('install_app_update'), 1));
    assert.equal(await readBar(dialog), null);

    await p.emit(PROGRESS, report('download', 400, 1000, 'install_app_update'));
    // The page's own mod install reports elsewhere.
    await p.emit(PROGRESS, report('unpack', 1, 1));
    await eventually(async () =>
      assert.deepEqual([(await readBar(dialog))?.caption, (await readBar(dialog))?.share], [`Downloading v1.1.0 · 36${NB}%`, 0.36]),
    );
    assertInside(await dialog.locator('.bar').boundingBox(), await dialog.locator('.update-box').boundingBox(), 'the bar in the update box');
    await screenshot(page, 'about-progress');

    await p.release('install_app_update', { err: NETWORK });
    await eventually(async () =>
      assert.equal(await dialog.locator('.status').innerText(), 'Update failed: could not reach hollowmere.example: connection refused'),
    );
    const ended = await readBar(dialog);
    assert.equal(ended.caption, `Download stopped at 400${NB}B of 1000${NB}B`);
    assert.ok(ended.failed);
    assert.equal(await readBar(page.locator('.game')), null, 'nothing under the mod’s buttons');
    assert.equal(await readBar(page.locator('footer')), null);
    await screenshot(page, 'about-progress-failed');
    assert.deepEqual(p.errors, []);
    await p.close();
  });

  test('Cancel beside the bar: pressed, it asks the core once and waits; a stopped download ends at rest with "Cancelled."', async () => {
    const p = await installing({ cancel: { ok: true } });
    const { page } = p;
    const game = page.locator('.game');
    await p.emit(PROGRESS, report('download', 300 * 1024, 2048 * 1024));
    const cancel = game.getByRole('button', { name: 'Cancel the co-op mod’s download' });
    await eventually(async () => assert.ok(await cancel.isEnabled()));
    assertInside(await cancel.boundingBox(), await game.boundingBox(), 'Cancel in the game panel');
    await screenshot(page, 'progress-cancel');
    await cancel.click();
    const cancelling = game.getByRole('button', { name: 'Cancelling…' });
    await eventually(async () => assert.ok(await cancelling.isDisabled()));
    await cancelling.click({ force: true });
    assert.deepEqual(
      (await p.calls()).filter((c) => c.cmd === 'cancel'),
      [{ cmd: 'cancel', args: { operation: 'install_mod' } }],
    );
    await p.release('install_mod', { err: { kind: 'cancelled', message: 'cancelled' } });
    await eventually(async () => assert.equal(await page.locator('footer .notice').innerText(), 'Cancelled.'));
    assert.equal(await page.locator('footer .notice.error').count(), 0, 'no error colour');
    assert.equal(await readBar(game), null);
    assert.equal(await page.locator('.cancel').count(), 0);
    assert.equal(await page.locator('#mod-button').innerText(), 'Install mod');
    assert.deepEqual(p.errors, []);
    await p.close();
  });

  test('once the files go in place, Cancel reads Finishing… and cannot be pressed', async () => {
    const p = await installing({ cancel: { ok: false } });
    const { page } = p;
    await p.emit(PROGRESS, report('unpack', 3000, 3000));
    await p.emit(PROGRESS, report('swap', 0, 0));
    const finishing = page.locator('.game').getByRole('button', { name: 'Finishing…' });
    await eventually(async () => assert.ok(await finishing.isDisabled()));
    await finishing.click({ force: true });
    assert.equal((await p.calls()).filter((c) => c.cmd === 'cancel').length, 0);
    await p.release('install_mod', { ok: '1.5.0' });
    await eventually(async () => assert.equal(await page.locator('footer .notice').innerText(), 'Co-op mod 1.5.0 installed.'));
    await p.close();
  });
});
