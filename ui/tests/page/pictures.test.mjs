import assert from 'node:assert/strict';
import { after, before, describe, test } from 'node:test';
import { APP, baseReplies, eventually, launchBrowser, openPage, startServer } from './harness.mjs';

// Every picture the page shows, each with its drawn box and the file it was
// drawn from: <img> elements and CSS backgrounds, of elements that are laid
// out and visible. A background names every candidate of its image-set(); the one the
// browser fetched is the one it draws. Also every picture file fetched, but
// the favicon, which a browser may fetch for its tab and the page never draws.
function shownPictures() {
  const favicons = [...document.querySelectorAll('link[rel~="icon"]')].map((link) => link.href);
  const fetched = performance
    .getEntriesByType('resource')
    .map((entry) => entry.name)
    .filter((url) => /\.(webp|png|jpe?g|gif|avif|svg)$/.test(new URL(url).pathname) && !favicons.includes(url));
  const describe = (el) => el.tagName.toLowerCase() + (el.className ? '.' + String(el.className).split(' ')[0] : '');
  const pictures = [];
  for (const el of document.querySelectorAll('body *')) {
    if (!el.checkVisibility({ visibilityProperty: true })) continue;
    if (el instanceof HTMLImageElement) {
      const box = el.getBoundingClientRect();
      pictures.push({ what: describe(el), url: el.currentSrc, width: box.width, height: box.height });
    }
    for (const [, url] of getComputedStyle(el).backgroundImage.matchAll(/url\("([^"]+)"\)/g)) {
      if (fetched.includes(url)) pictures.push({ what: describe(el) + ' background', url, width: el.clientWidth, height: el.clientHeight });
    }
  }
  return { pictures, fetched };
}

// The pixels in each file, read from the file itself: an <img> reports the
// size of a 2x candidate halved.
async function withFileSizes(page, pictures) {
  return page.evaluate(async (list) => {
    for (const picture of list) {
      const bitmap = await createImageBitmap(await (await fetch(picture.url)).blob());
      picture.fileWidth = bitmap.width;
      picture.fileHeight = bitmap.height;
    }
    return list;
  }, pictures);
}

// Drawn sharp at the window's scale, and never from a file larger than twice
// its box: a larger file costs decoding time and memory for pixels no one sees.
function sizeProblems(pictures, scale) {
  const problems = [];
  for (const p of pictures) {
    const box = `${p.width}x${p.height}`;
    const file = `${p.fileWidth}x${p.fileHeight} (${p.url.split('/').pop()})`;
    if (p.fileWidth > 2 * p.width + 1 || p.fileHeight > 2 * p.height + 1) {
      problems.push(`${p.what}: drawn ${box} from ${file}, more than twice its box`);
    }
    if (p.fileWidth < scale * p.width - 1 || p.fileHeight < scale * p.height - 1) {
      problems.push(`${p.what}: drawn ${box} at ${scale}x from ${file}, too small to be sharp`);
    }
  }
  return problems;
}

describe('pictures', () => {
  let server;
  let browser;
  const contexts = {};
  before(async () => {
    server = await startServer();
    browser = await launchBrowser();
    for (const scale of [1, 2]) {
      contexts[scale] = await browser.newContext({ viewport: { width: 440, height: 680 }, deviceScaleFactor: scale });
    }
  });
  after(async () => {
    await browser?.close();
    await server?.close();
  });

  for (const scale of [1, 2]) {
    test(`at ${scale}x, the page and the About panel draw each picture from a file of their size, and fetch no other`, async () => {
      const p = await openPage(contexts[scale], server.url, baseReplies(), { app: APP });
      try {
        const { page } = p;
        const settle = async (expected) => {
          await page.waitForFunction(() => [...document.images].every((img) => img.complete));
          return eventually(async () => {
            const shown = await page.evaluate(shownPictures);
            assert.deepEqual(shown.pictures.map((s) => s.what).sort(), [...expected].sort());
            return shown;
          });
        };

        const main = await settle(['header.header background', 'img.fairy', 'img.icon']);
        await page.getByRole('button', { name: 'About HOLLOWMERE Companion' }).click();
        // The page under the panel is hidden, so only the panel's icon is drawn.
        const about = await settle(['img.icon']);

        const pictures = await withFileSizes(page, [...main.pictures, ...about.pictures]);
        assert.deepEqual(sizeProblems(pictures, scale), []);
        const drawn = new Set(pictures.map((s) => s.url));
        assert.deepEqual(about.fetched.filter((url) => !drawn.has(url)), [], 'fetched but never drawn');
        assert.deepEqual(p.errors, []);
      } finally {
        await p.close();
      }
    });
  }
});
