// The page at a glance in every state it can be in: the states are
// generated, every pair of values of two dimensions at least once (all
// combinations would be over a hundred thousand), and each is checked in
// Chromium at 1× and 1.5× scale.
import assert from 'node:assert/strict';
import { after, before, describe, test } from 'node:test';
import { join } from 'node:path';
import { mkdir } from 'node:fs/promises';
import { APP, SCREENSHOTS, eventually, launchBrowser, openPage, startServer } from './harness.mjs';
import { DIMENSIONS, folderRead, pairwiseStates, repliesFor } from './page_states.mjs';

// ---- Putting the page in the state --------------------------------------

const text = (locator) => locator.innerText().then((t) => t.trim());

async function reach(p, state) {
  const { page } = p;
  if (state.game === 'picked') {
    await page.getByRole('button', { name: 'Choose game folder…' }).click();
  }
  if (folderRead(state.game)) {
    await eventually(async () => assert.doesNotMatch(await text(page.locator('.rows')), /Checking/));
    const expectedBuild = { same: 'Same game version as the server', different: 'The server hasn’t updated yet', unknown: 'Game version' };
    await eventually(async () => assert.equal(await text(page.locator('.rows > li').last()), expectedBuild[state.build]));
    if (state.mod === 'unknown') await eventually(async () => assert.match(await text(page.locator('.mod-detail')), /can’t reach/));
    else await eventually(async () => assert.match(await text(page.locator('.mod-detail')), /Server uses 1\.5\.0/));
  } else if (state.game === 'unreadable') {
    await page.locator('.folder-error').waitFor();
  } else {
    await page.locator('.not-found').waitFor();
  }
  if (state.server !== 'loading') await eventually(async () => assert.doesNotMatch(await text(page.locator('.server')), /Checking the gate/));
  if (state.appUpdate === 'available') await page.getByRole('button', { name: 'Update to 1.1.0' }).waitFor();

  switch (state.action) {
    case 'failed long message': {
      const pick = page.locator(state.game === 'not found' ? '.not-found .btn-ghost' : '#change-folder');
      await pick.click();
      await eventually(async () => assert.match(await text(page.locator('footer .notice')), /not a Graveyard Keeper 2 folder/));
      break;
    }
    case 'downloading':
      await page.locator('#mod-button').click();
      await eventually(async () => assert.equal(await p.held('install_mod'), 1));
      await p.emit('companion://log', 'Downloading Cryptlink 1.5.0 (2048 KB)');
      await p.emit('companion://progress', { operation: 'install_mod', step: 'download', done: 512 * 1024, total: 2048 * 1024 });
      await page.locator('.game .bar').waitFor();
      await page.getByRole('button', { name: /^Cancel/ }).waitFor();
      break;
    case 'launching':
      await page.locator('#main-button').click();
      await eventually(async () => assert.equal(await p.held('play'), 1));
      await eventually(async () => assert.equal(await text(page.locator('#main-button')), 'Opening Steam…'));
      break;
  }
  await page.evaluate(() => document.fonts.ready);
}

// ---- What must hold in every state ------------------------------------------

// Runs in the page: every problem found, as words.
function layoutProblems() {
  const problems = [];
  const visible = (el) => {
    const style = getComputedStyle(el);
    return style.display !== 'none' && style.visibility !== 'hidden' && el.getClientRects().length > 0;
  };
  const clips = (el) => getComputedStyle(el).overflowX !== 'visible' || getComputedStyle(el).overflowY !== 'visible';
  const scrolls = (el) => ['auto', 'scroll'].includes(getComputedStyle(el).overflowY);
  const name = (el) => (el.id ? '#' + el.id : el.className || el.tagName) + ` "${(el.textContent || '').trim().slice(0, 40)}"`;
  const inside = (r, o, slack = 1) =>
    r.left >= o.left - slack && r.top >= o.top - slack && r.right <= o.right + slack && r.bottom <= o.bottom + slack;
  const windowBox = { left: 0, top: 0, right: innerWidth, bottom: innerHeight };

  // In view without scrolling, and the element under its centre is itself.
  const primary = [
    ...document.querySelectorAll(
      '.rows > li .title, .rows .control button, #main-button, .alert .alert-title, .alert button, #mod-button, .game .cancel, ' +
        '#change-folder, .not-found .bold, .not-found button, .server .headline, .server .checking, footer .update',
    ),
  ];
  const details = document.querySelector('#game-details');
  if (details && details.scrollHeight > details.clientHeight + 1) {
    const more = document.querySelector('.game .more');
    if (more) primary.push(more);
    else problems.push('the details overflow without a sign that there is more');
  }
  if (!document.querySelector('#main-button')) problems.push('no main button');
  for (const el of primary) {
    const box = el.getBoundingClientRect();
    if (!inside(box, windowBox)) {
      problems.push(`${name(el)} lies outside the window`);
      continue;
    }
    let clipped = null;
    for (let up = el.parentElement; up; up = up.parentElement) {
      if (clips(up) && !inside(box, up.getBoundingClientRect())) clipped = up;
    }
    if (clipped) {
      problems.push(`${name(el)} is cut by ${clipped.className}`);
      continue;
    }
    const hit = document.elementFromPoint(box.left + box.width / 2, box.top + box.height / 2);
    if (!el.contains(hit)) problems.push(`${name(el)} is covered by ${hit ? name(hit) : 'nothing'}`);
  }

  // No text outside its box: each line of text lies in every box around
  // it, up to one that scrolls or cuts it with an ellipsis.
  const walker = document.createTreeWalker(document.body, NodeFilter.SHOW_TEXT);
  for (let node = walker.nextNode(); node; node = walker.nextNode()) {
    const el = node.parentElement;
    if (!node.data.trim() || !el || !visible(el) || el.closest('.visually-hidden, [aria-hidden="true"] .spill, .spill, svg')) continue;
    const range = document.createRange();
    range.selectNodeContents(node);
    for (const rect of range.getClientRects()) {
      if (rect.width === 0) continue;
      // The line's middle: glyph boxes may reach past a tight line height.
      const band = { left: rect.left, right: rect.right, top: rect.top + rect.height * 0.3, bottom: rect.bottom - rect.height * 0.3 };
      for (let up = el; up && up !== document.body; up = up.parentElement) {
        const style = getComputedStyle(up);
        if (style.display === 'inline' || style.display === 'contents') continue;
        // Scrolled out of sight is not cut: the scroller shows it on demand.
        if (scrolls(up)) break;
        if (!inside(band, up.getBoundingClientRect())) {
          problems.push(`text "${node.data.trim().slice(0, 40).replace(/\s+/g, ' ')}" runs out of ${name(up)}`);
          break;
        }
        if (clips(up) && style.textOverflow === 'ellipsis') break;
      }
    }
  }

  // No two controls overlap where they can be seen.
  const controls = [...document.querySelectorAll('button, a[href], [role="textbox"], input')].filter(visible);
  const seen = controls
    .map((el) => {
      let r = el.getBoundingClientRect();
      r = { left: r.left, top: r.top, right: r.right, bottom: r.bottom };
      for (let up = el.parentElement; up; up = up.parentElement) {
        if (!clips(up)) continue;
        const o = up.getBoundingClientRect();
        r = { left: Math.max(r.left, o.left), top: Math.max(r.top, o.top), right: Math.min(r.right, o.right), bottom: Math.min(r.bottom, o.bottom) };
      }
      return { el, r };
    })
    .filter(({ r }) => r.right - r.left > 1 && r.bottom - r.top > 1);
  for (let i = 0; i < seen.length; i++) {
    for (let j = i + 1; j < seen.length; j++) {
      const [a, b] = [seen[i].r, seen[j].r];
      const w = Math.min(a.right, b.right) - Math.max(a.left, b.left);
      const h = Math.min(a.bottom, b.bottom) - Math.max(a.top, b.top);
      if (w > 1 && h > 1) problems.push(`${name(seen[i].el)} overlaps ${name(seen[j].el)}`);
    }
  }
  return problems;
}

// The report's button, wherever a last-game row shows: it can be pressed.
async function reportReachable(page) {
  const report = page.getByRole('button', { name: 'Copy report for support' });
  if ((await page.locator('.rows .report').count()) === 0) return null;
  await report.scrollIntoViewIfNeeded();
  return report.evaluate((el) => {
    const box = el.getBoundingClientRect();
    const hit = document.elementFromPoint(box.left + box.width / 2, box.top + box.height / 2);
    return el.contains(hit) ? null : 'the report button cannot be reached';
  });
}

const describeState = (state) =>
  Object.entries(state)
    .map(([k, v]) => `${k}: ${v}`)
    .join(', ');

describe('the page at a glance', () => {
  let server;
  let browser;
  const contexts = {};
  before(async () => {
    server = await startServer();
    browser = await launchBrowser();
    for (const scale of [1, 1.5]) {
      contexts[scale] = await browser.newContext({ viewport: { width: 440, height: 680 }, deviceScaleFactor: scale });
    }
    if (process.env.HOLLOWMERE_SCREENSHOTS) await mkdir(join(SCREENSHOTS, 'states'), { recursive: true });
  });
  after(async () => {
    await browser?.close();
    await server?.close();
  });

  test('the states cover every pair of values that the page can show together', () => {
    const { states, pairs } = pairwiseStates();
    const values = (dim) => new Set(states.map((s) => s[dim]));
    for (const [dim, all] of Object.entries(DIMENSIONS)) assert.deepEqual([...values(dim)].sort(), [...all].sort(), dim);
    assert.ok(pairs > 300, `${pairs} pairs`);
    // Far fewer than every combination, a few more than the largest pair of
    // dimensions needs.
    assert.ok(states.length >= 30 && states.length < 80, `${states.length} states`);
  });

  test('every generated state, at 1× and 1.5×: the facts and buttons in view, nothing cut or overlapping', async () => {
    const { states, pairs } = pairwiseStates();
    const failures = [];
    const started = Date.now();
    for (const [i, state] of states.entries()) {
      for (const scale of [1, 1.5]) {
        const p = await openPage(contexts[scale], server.url, repliesFor(state), { app: APP });
        try {
          await reach(p, state);
          const problems = await p.page.evaluate(layoutProblems);
          const report = await reportReachable(p.page);
          if (report) problems.push(report);
          if (p.errors.length) problems.push(...p.errors);
          if (problems.length) failures.push(`state ${i} at ${scale}× (${describeState(state)}):\n  ${problems.join('\n  ')}`);
          if (process.env.HOLLOWMERE_SCREENSHOTS && scale === 1) {
            await p.page.screenshot({ path: join(SCREENSHOTS, 'states', `state-${String(i).padStart(2, '0')}.png`) });
          }
        } catch (e) {
          failures.push(`state ${i} at ${scale}× (${describeState(state)}): could not be reached: ${e.message}`);
        } finally {
          await p.close();
        }
      }
    }
    console.log(`# ${states.length} states covering ${pairs} pairs, ${states.length * 2} pages, in ${((Date.now() - started) / 1000).toFixed(1)} s`);
    assert.deepEqual(failures, []);
  });
});
