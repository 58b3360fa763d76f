import assert from 'node:assert/strict';
import { readFile, readdir } from 'node:fs/promises';
import { test } from 'node:test';
import { DIST } from './harness.mjs';

test('the build is what the shell embeds: one script, one stylesheet, four fonts, the pictures, the favicon', async () => {
  const assets = await readdir(DIST + '/assets');
  const count = (ext) => assets.filter((f) => f.endsWith(ext)).length;
  assert.equal(count('.js'), 1);
  assert.equal(count('.css'), 1);
  assert.equal(count('.woff2'), 4);
  // The header's art, the fairy and the icon at its two sizes, each for a 1x and a 2x scale.
  assert.equal(count('.webp'), 8);
  assert.equal(count('.png'), 1);
  assert.equal(assets.length, 15, assets.join(', '));

  const html = await readFile(DIST + '/index.html', 'utf8');
  assert.match(html, /<title>HOLLOWMERE Companion<\/title>/);
  assert.equal(html.match(/id="app"/g)?.length, 1);
  const scripts = [...html.matchAll(/<script\b[^>]*>([\s\S]*?)<\/script>/g)];
  assert.equal(scripts.length, 1);
  assert.match(scripts[0][0], /src="\.\/assets\/[^"]+\.js"/);
  assert.equal(scripts[0][1].trim(), '', 'no inline script');
  assert.match(html, /href="\.\/assets\/[^"]+\.css"/);
  // Every font is asked for from the head, before the script has laid the page out.
  const preloaded = [...html.matchAll(/<link rel="preload" as="font" type="font\/woff2" href="\.\/assets\/([^"]+)" crossorigin>/g)];
  assert.deepEqual(preloaded.map((m) => m[1]).sort(), assets.filter((f) => f.endsWith('.woff2')).sort());

  const css = await readFile(DIST + '/assets/' + assets.find((f) => f.endsWith('.css')), 'utf8');
  assert.doesNotMatch(css, /https?:\/\//, 'nothing is loaded from the network');
  assert.equal(css.match(/font-display:\s*block/g)?.length, 4);
});
