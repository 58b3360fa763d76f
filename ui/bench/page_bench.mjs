// Measures the built page: its size by kind of file, how soon it paints in
// Chromium with a bridge that answers at once, and how many bytes the
// pictures it fetched take once decoded (four per pixel). Run on demand:
// npm run bench.
import { readdir, stat } from 'node:fs/promises';
import { extname } from 'node:path';
import { APP, DIST, baseReplies, launchBrowser, newContext, openPage, startServer } from '../tests/page/harness.mjs';

const RUNS = Number(process.env.RUNS ?? 10);

async function sizes() {
  const byKind = {};
  let total = 0;
  for (const dir of ['', 'assets/']) {
    for (const name of await readdir(DIST + '/' + dir)) {
      const info = await stat(DIST + '/' + dir + name);
      if (!info.isFile()) continue;
      const kind = { '.js': 'script', '.css': 'style', '.woff2': 'fonts', '.webp': 'images', '.png': 'images', '.html': 'html' }[extname(name)] ?? 'other';
      byKind[kind] = (byKind[kind] ?? 0) + info.size;
      total += info.size;
    }
  }
  return { ...byKind, total };
}

const median = (xs) => [...xs].sort((a, b) => a - b)[Math.floor(xs.length / 2)];

const server = await startServer();
const browser = await launchBrowser();
const context = await newContext(browser);
const paints = [];
const ready = [];
let decoded = 0;
for (let i = 0; i < RUNS; i++) {
  const p = await openPage(context, server.url, baseReplies(), { app: APP });
  const t = await p.page.evaluate(async () => {
    await document.fonts.ready;
    await Promise.all([...document.images].map((img) => img.decode().catch(() => {})));
    const fcp = performance.getEntriesByName('first-contentful-paint')[0]?.startTime ?? NaN;
    return { fcp, settled: performance.now() };
  });
  paints.push(t.fcp);
  ready.push(t.settled);
  decoded = await p.page.evaluate(async () => {
    // The favicon is left out: Chromium fetches it for its tab; the page never draws it.
    const favicons = [...document.querySelectorAll('link[rel~="icon"]')].map((link) => link.href);
    let bytes = 0;
    for (const entry of performance.getEntriesByType('resource')) {
      if (!/\.(webp|png)$/.test(entry.name) || favicons.includes(entry.name)) continue;
      const bitmap = await createImageBitmap(await (await fetch(entry.name)).blob());
      bytes += 4 * bitmap.width * bitmap.height;
    }
    return bytes;
  });
  await p.close();
}
await browser.close();
await server.close();

const kb = (n) => (n / 1024).toFixed(1) + ' KiB';
const s = await sizes();
console.log('page size:', Object.entries(s).map(([k, v]) => `${k} ${kb(v)}`).join(', '));
console.log(`first contentful paint (Chromium, median of ${RUNS}): ${median(paints).toFixed(0)} ms`);
console.log(`fonts and images ready (median of ${RUNS}): ${median(ready).toFixed(0)} ms`);
console.log(`pictures fetched, decoded (the favicon left out): ${kb(decoded)}`);
