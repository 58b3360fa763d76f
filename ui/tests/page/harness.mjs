// Serves the built page the way the shell does (its files, its content
// security policy) and opens it in Debian's Chromium with a scripted bridge.
import assert from 'node:assert/strict';
import { createServer } from 'node:http';
import { mkdir, readFile } from 'node:fs/promises';
import { extname, join, normalize, resolve } from 'node:path';
import { after, before } from 'node:test';
import { fileURLToPath } from 'node:url';
import { chromium } from 'playwright-core';

// The built page: ui/dist, or a build folder's copy of it.
export const DIST = resolve(process.env.HOLLOWMERE_PAGE_DIST ?? fileURLToPath(new URL('../../dist', import.meta.url)));
export const SCREENSHOTS = resolve(fileURLToPath(new URL('../../screenshots', import.meta.url)));

export const CSP = [
  "default-src 'self'",
  "connect-src 'self'",
  "img-src 'self' data: asset:",
  "font-src 'self' data:",
  "style-src 'self' 'unsafe-inline'",
].join('; ');

const TYPES = {
  '.html': 'text/html; charset=utf-8',
  '.js': 'text/javascript; charset=utf-8',
  '.css': 'text/css; charset=utf-8',
  '.woff2': 'font/woff2',
  '.webp': 'image/webp',
  '.png': 'image/png',
};

export async function startServer({ csp = CSP } = {}) {
  const server = createServer(async (req, res) => {
    const path = decodeURIComponent(new URL(req.url, 'http://x').pathname);
    const file = normalize(join(DIST, path === '/' ? 'index.html' : path));
    if (!file.startsWith(DIST)) {
      res.writeHead(403).end();
      return;
    }
    try {
      const body = await readFile(file);
      res.writeHead(200, {
        'content-type': TYPES[extname(file)] ?? 'application/octet-stream',
        'content-security-policy': csp,
      });
      res.end(body);
    } catch {
      res.writeHead(404).end();
    }
  });
  await new Promise((ok) => server.listen(0, '127.0.0.1', ok));
  const { port } = server.address();
  return { url: `http://127.0.0.1:${port}/index.html`, close: () => new Promise((ok) => server.close(ok)) };
}

export async function launchBrowser() {
  return chromium.launch({
    executablePath: process.env.HOLLOWMERE_CHROMIUM ?? '/usr/bin/chromium',
    headless: true,
    args: [
      '--no-sandbox',
      '--disable-gpu',
      '--disable-background-networking',
      '--disable-component-update',
      '--disable-sync',
      '--no-first-run',
    ],
  });
}

export const APP = {
  version: '1.0.3',
  serviceBase: 'https://hollowmere.example',
  serviceHost: 'hollowmere.example',
  refreshIntervals: { statusMs: 3_600_000, latestMs: 3_600_000 },
};

// Runs in the page before any of its scripts. Each command answers from the
// scenario: a single step, or a list consumed in order whose last step
// repeats. A step is {ok: value}, {err: value} or {hold: true}; held calls
// wait until the test releases them.
function installBridge(scenario) {
  const calls = [];
  const pending = {};
  const listeners = {};
  const violations = [];
  document.addEventListener('securitypolicyviolation', (e) => violations.push(e.violatedDirective));
  const nextStep = (cmd) => {
    const r = scenario.replies[cmd];
    if (Array.isArray(r)) return r.length > 1 ? r.shift() : r[0];
    return r;
  };
  window.__test = {
    calls,
    violations,
    release(cmd, step) {
      const waiting = pending[cmd]?.shift();
      if (!waiting) throw new Error('no held call of ' + cmd);
      if ('err' in step) waiting.reject(structuredClone(step.err));
      else waiting.resolve(structuredClone(step.ok));
    },
    held(cmd) {
      return pending[cmd]?.length ?? 0;
    },
    emit(event, payload) {
      for (const cb of listeners[event] ?? []) cb(payload);
    },
    setReply(cmd, reply) {
      scenario.replies[cmd] = reply;
    },
  };
  window.__hollowmere = {
    invoke(cmd, args) {
      calls.push({ cmd, args: args ?? null });
      const step = nextStep(cmd);
      if (step === undefined) return Promise.reject(`unknown command: ${cmd}`);
      if (step.hold) return new Promise((resolve, reject) => (pending[cmd] ??= []).push({ resolve, reject }));
      if ('err' in step) return Promise.reject(structuredClone(step.err));
      return Promise.resolve(structuredClone(step.ok));
    },
    listen(event, cb) {
      (listeners[event] ??= []).push(cb);
      return () => {
        listeners[event] = listeners[event].filter((c) => c !== cb);
      };
    },
    app: scenario.app,
  };
}

// One context per test file keeps the runs short; each test gets a fresh page.
export async function newContext(browser) {
  return browser.newContext({ viewport: { width: 440, height: 680 } });
}

export async function openPage(context, url, replies, { reducedMotion = 'no-preference', app = APP } = {}) {
  const page = await context.newPage();
  await page.emulateMedia({ reducedMotion });
  const errors = [];
  page.on('pageerror', (e) => errors.push(String(e)));
  page.on('console', (m) => {
    if (m.type() === 'error') errors.push(m.text());
  });
  await page.addInitScript(installBridge, { replies, app });
  await page.goto(url);
  await page.waitForSelector('#app header');
  return {
    page,
    errors,
    calls: () => page.evaluate(() => window.__test.calls),
    release: (cmd, step) => page.evaluate(([c, s]) => window.__test.release(c, s), [cmd, step]),
    held: (cmd) => page.evaluate((c) => window.__test.held(c), cmd),
    emit: (event, payload) => page.evaluate(([e, p]) => window.__test.emit(e, p), [event, payload]),
    setReply: (cmd, reply) => page.evaluate(([c, r]) => window.__test.setReply(c, r), [cmd, reply]),
    violations: () => page.evaluate(() => window.__test.violations),
    listenToLiveRegions: () => page.evaluate(recordLiveRegions),
    announcements: () => page.evaluate(() => window.__heard),
    close: () => page.close(),
  };
}

// What a screen reader would say from now on: each time content is put into
// a live region, the region's whole text (they are atomic), with whether it
// interrupts. Text that changes in place counts too.
function recordLiveRegions() {
  window.__heard = [];
  const regionOf = (node) =>
    (node.nodeType === Node.ELEMENT_NODE ? node : node.parentElement)?.closest(
      '[aria-live]:not([aria-live="off"]), [role="status"], [role="alert"], [role="log"]',
    );
  new MutationObserver((mutations) => {
    const touched = new Set();
    for (const m of mutations) {
      const added = m.type === 'characterData' || [...m.addedNodes].some((n) => n.textContent.trim() !== '');
      const region = added && regionOf(m.target);
      if (region) touched.add(region);
    }
    for (const region of touched) {
      const text = region.textContent.trim();
      const urgent = region.getAttribute('role') === 'alert' || region.getAttribute('aria-live') === 'assertive';
      if (text) window.__heard.push({ text, urgent });
    }
  }).observe(document.body, { childList: true, characterData: true, subtree: true });
}

// The page server, browser and context a test file shares: made before its
// tests, closed after them. Returns how to open the page in that context.
export function pageSession() {
  let server;
  let browser;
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
  return (replies, options) => openPage(context, server.url, replies, options);
}

export async function screenshot(page, name) {
  if (!process.env.HOLLOWMERE_SCREENSHOTS) return;
  await page.evaluate(() => document.fonts.ready);
  await page.screenshot({ path: join(SCREENSHOTS, name + '.png') });
}

// Records the page sees, shaped as the core sends them.
export const GAME_DIR = '/home/keeper/.local/share/Steam/steamapps/common/Graveyard Keeper 2';
export const GAME = {
  game_dir: GAME_DIR,
  exe_path: GAME_DIR + '/GraveyardKeeper2.exe',
  library_path: '/home/keeper/.local/share/Steam',
  steam_root: '/home/keeper/.local/share/Steam',
  build_id: '17020311',
  fully_installed: true,
  source: 'app_manifest',
};

export function local({ version = '1.5.0', present = true, ok = true, running = false, extras = [], build = '17020311' } = {}) {
  return {
    bepinex: { ok, winhttp: ok, core: ok, doorstop_enabled: ok ? true : null },
    installed: { present, version: present ? version : null, fixes_present: present },
    build_id: build,
    fully_installed: true,
    running,
    extra_plugins: extras,
  };
}

export function status(overrides = {}) {
  return {
    online: true,
    players: 3,
    maxPlayers: 6,
    names: ['Mortimer', 'Ada', 'Quill'],
    day: 42,
    weekday: 4,
    weekdayName: 'Thursday',
    timeOfDay: 0.9,
    game: '1.0.6',
    coop: '1.5.0',
    lobby: '109775241040311234',
    steamBuild: 17020311,
    ...overrides,
  };
}

export const LATEST = { name: 'Cryptlink', version: '1.5.0', file: '/download/cryptlink-1.5.0.zip', size: 2097152, sha256: 'a'.repeat(64) };
export const UP_TO_DATE = { current: '1.0.3', latest: '1.0.3', update_available: false };
export const NETWORK = { kind: 'network', message: 'could not reach hollowmere.example: connection refused' };

export function baseReplies(overrides = {}) {
  return {
    locate_game: { ok: GAME },
    local_state: { ok: local() },
    server_status: { ok: status() },
    latest_mod: { ok: LATEST },
    compare_builds: { ok: 'same' },
    check_app_update: { ok: UP_TO_DATE },
    open_link: { ok: null },
    ...overrides,
  };
}

// The window the tests open, and a check that a box lies inside another.
export const VIEWPORT = { x: 0, y: 0, width: 440, height: 680 };

export function assertInside(inner, outer, what) {
  const slack = 0.5;
  assert.ok(
    inner.x >= outer.x - slack &&
      inner.y >= outer.y - slack &&
      inner.x + inner.width <= outer.x + outer.width + slack &&
      inner.y + inner.height <= outer.y + outer.height + slack,
    `${what}: ${JSON.stringify(inner)} lies outside ${JSON.stringify(outer)}`,
  );
}

// The element is seen whole without scrolling: inside the window and inside
// every box that clips it, and nothing lies over its middle.
export async function assertInView(locator, what) {
  const problem = await locator.evaluate((el) => {
    const box = el.getBoundingClientRect();
    const inside = (outer) =>
      box.left >= outer.left - 0.5 && box.top >= outer.top - 0.5 && box.right <= outer.right + 0.5 && box.bottom <= outer.bottom + 0.5;
    if (!inside({ left: 0, top: 0, right: innerWidth, bottom: innerHeight })) return 'outside the window';
    for (let up = el.parentElement; up; up = up.parentElement) {
      if (getComputedStyle(up).overflowY !== 'visible' && !inside(up.getBoundingClientRect())) return 'clipped by ' + up.className;
    }
    const hit = document.elementFromPoint(box.left + box.width / 2, box.top + box.height / 2);
    return el.contains(hit) ? null : 'covered by ' + hit?.className;
  });
  assert.equal(problem, null, `${what}: ${problem}`);
}

// The text of each line an element's text is laid out in.
export async function renderedLines(locator) {
  return locator.evaluate((el) => {
    const lines = [];
    let lastTop = null;
    const walker = document.createTreeWalker(el, NodeFilter.SHOW_TEXT);
    for (let node = walker.nextNode(); node; node = walker.nextNode()) {
      for (let i = 0; i < node.data.length; i++) {
        const range = document.createRange();
        range.setStart(node, i);
        range.setEnd(node, i + 1);
        const rect = [...range.getClientRects()].find((r) => r.width > 0);
        if (rect && (lastTop === null || rect.top > lastTop + 2)) {
          lines.push('');
          lastTop = rect.top;
        }
        if (lines.length) lines[lines.length - 1] += node.data[i];
      }
    }
    return lines;
  });
}

// Polls until the check passes; the last failure is reported on time-out.
export async function eventually(check, timeoutMs = 10000) {
  const end = Date.now() + timeoutMs;
  for (;;) {
    try {
      return await check();
    } catch (e) {
      if (Date.now() > end) throw e;
      await new Promise((ok) => setTimeout(ok, 25));
    }
  }
}
