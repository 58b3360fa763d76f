// The bridge as WebView2 runs it: the script the Windows backend registered
// with AddScriptToExecuteOnDocumentCreated, read from a transcript of the
// stand-in runtime, runs in Chromium (the engine WebView2 is built on) over
// a window.chrome.webview that behaves as Microsoft documents it. The test
// plays the core: it answers the page's calls and sends events through the
// same settle and emit functions, in scripts made the way the core makes
// them. The Windows tests make the transcript (ctest, windows preset):
//
//   HOLLOWMERE_WEBVIEW2_TRANSCRIPT=build/windows/webview2-standin/transcripts/start.jsonl \
//   HOLLOWMERE_PAGE_DIST=build/windows/page node --test tests/page/webview2_bridge.test.mjs
import assert from 'node:assert/strict';
import { readFileSync } from 'node:fs';
import { after, before, describe, test } from 'node:test';
import { GAME, LATEST, UP_TO_DATE, eventually, launchBrowser, local, startServer, status } from './harness.mjs';

const TRANSCRIPT = process.env.HOLLOWMERE_WEBVIEW2_TRANSCRIPT;

function readTranscript() {
  assert.ok(TRANSCRIPT, 'HOLLOWMERE_WEBVIEW2_TRANSCRIPT names the stand-in transcript of a start (run through ctest)');
  return readFileSync(TRANSCRIPT, 'utf8')
    .split('\n')
    .filter((line) => line.trim() !== '')
    .map((line) => JSON.parse(line));
}

// A JSON string literal with everything outside ASCII escaped, as the core
// writes the texts it hands the page.
function jsString(text) {
  return JSON.stringify(text).replace(/[\u0080-\uffff]/g, (c) => '\\u' + c.charCodeAt(0).toString(16).padStart(4, '0'));
}
const settleScript = (id, status, text, page) =>
  `window.__hollowmereNative.settle(${id}, ${status}, ${jsString(text)}, ${jsString(page)});`;
const emitScript = (event, payload) => `window.__hollowmereNative.emit(${jsString(event)}, ${jsString(JSON.stringify(payload))});`;

// window.chrome.webview as documented: postMessage takes any value that
// JSON can carry and hands the host its JSON later, never inside the call;
// messages from the host arrive as MessageEvents whose data is the parsed
// message and whose source is the webview object.
function installWebView() {
  const toHost = window.__webviewHost;
  const target = new EventTarget();
  const webview = {
    postMessage(message) {
      const json = JSON.stringify(message);
      if (json === undefined) throw new TypeError('postMessage needs a value that JSON can carry');
      setTimeout(() => toHost(json));
    },
    addEventListener: (type, listener, options) => target.addEventListener(type, listener, options),
    removeEventListener: (type, listener, options) => target.removeEventListener(type, listener, options),
  };
  Object.defineProperty(window, '__webviewFromHost', {
    value: (json) => target.dispatchEvent(new MessageEvent('message', { data: JSON.parse(json), source: null })),
  });
  window.chrome = window.chrome ?? {};
  window.chrome.webview = webview;
}

describe('the bridge as WebView2 runs it', () => {
  const lines = readTranscript();
  const bootstrap = lines.find((line) => line.call === 'AddScriptToExecuteOnDocumentCreated')?.script;
  const served = lines.find((line) => line.event === 'response' && line.uri?.endsWith('/index.html') && line.status === 200);
  let server;
  let browser;

  before(async () => {
    server = await startServer({ csp: served?.headers?.['Content-Security-Policy'] });
    browser = await launchBrowser();
  });
  after(async () => {
    await browser?.close();
    await server?.close();
  });

  test('the transcript has the registered script and the answers are written the way this test writes them', () => {
    assert.ok(bootstrap?.includes('window.chrome.webview'), 'the backend registered its bridge script');
    assert.ok(served, 'the page was served');
    const settles = lines.filter((line) => line.call === 'ExecuteScript' && line.script.startsWith('window.__hollowmereNative.settle('));
    assert.ok(settles.length >= 3, 'the start answered calls');
    for (const { script } of settles) {
      const m = /^window\.__hollowmereNative\.settle\((\d+), ([012]), (".*"), ("[^"]*")\);$/.exec(script);
      assert.ok(m, script);
      assert.equal(settleScript(Number(m[1]), Number(m[2]), JSON.parse(m[3]), JSON.parse(m[4])), script);
    }
  });

  test('the page gets ready over the webview channel and shows an install in progress', async () => {
    const context = await browser.newContext({ viewport: { width: 440, height: 680 } });
    const page = await context.newPage();
    const errors = [];
    page.on('pageerror', (e) => errors.push(String(e)));
    page.on('console', (m) => m.type() === 'error' && errors.push(m.text()));

    // The core's side: each call is answered from this table, the way the
    // command table answers (0 a value, 1 a command error, 2 plain text).
    const replies = {
      locate_game: [0, GAME],
      local_state: [0, local({ present: false })],
      server_status: [0, status()],
      latest_mod: [0, LATEST],
      compare_builds: [0, 'same'],
      check_app_update: [0, UP_TO_DATE],
    };
    const received = [];
    const held = new Map();
    const tokens = new Map();
    const answer = (id, [code, value]) =>
      page.evaluate(settleScript(id, code, code === 2 ? value : JSON.stringify(value), tokens.get(id)));
    await page.exposeBinding('__webviewHost', async (_source, json) => {
      const message = JSON.parse(json);
      // TryGetWebMessageAsString refuses anything but a string: not a call.
      if (typeof message !== 'string') return;
      const call = JSON.parse(message);
      received.push(call);
      tokens.set(call.id, call.page);
      if (call.cmd === 'install_mod') {
        held.set(call.cmd, call.id);
        return;
      }
      await answer(call.id, replies[call.cmd] ?? [2, `command ${call.cmd} not found`]);
    });
    await page.addInitScript(installWebView);
    await page.addInitScript(bootstrap);
    await page.goto(server.url);

    await eventually(async () => assert.equal(await page.locator('main > button.btn-gold').innerText(), 'Install & play'));
    assert.equal(await page.locator('main > button.btn-gold').isEnabled(), true);
    assert.match(await page.locator('[aria-label="The server"]').innerText(), /3 of 6 on watch/);
    const asked = new Set(received.map((call) => call.cmd));
    for (const cmd of ['locate_game', 'server_status', 'latest_mod', 'check_app_update', 'local_state', 'compare_builds'])
      assert.ok(asked.has(cmd), `${cmd} was called`);
    assert.deepEqual(received.find((call) => call.cmd === 'local_state').args, { gameDir: GAME.game_dir });

    // The channel was taken when the bridge was set up: a page script that
    // swaps postMessage afterwards does not get the calls.
    await page.evaluate(() => {
      window.chrome.webview.postMessage = () => {
        throw new Error('swapped');
      };
    });
    await page.getByRole('button', { name: 'Install mod' }).click();
    await eventually(() => assert.ok(held.has('install_mod')));

    await page.evaluate(emitScript('companion://log', 'Downloading Cryptlink 1.5.0 (2048 KB) – ✝'));
    await page.evaluate(emitScript('companion://progress', { operation: 'install_mod', step: 'download', done: 1048576, total: 2097152 }));
    await eventually(async () => {
      assert.equal(await page.locator('.progress .line').innerText(), 'Downloading Cryptlink 1.5.0 (2048 KB) – ✝');
      // Half the download is 40 % of the install: the download fills the
      // first four fifths of the bar, checking and unpacking the rest.
      assert.equal(await page.locator('.bar [role="progressbar"]').getAttribute('aria-valuenow'), '40');
    });
    assert.equal(await page.locator('main > button.btn-gold').innerText(), 'Installing…');

    // An answer with another document's token (the page before a reload,
    // whose ids started at 1 too) settles nothing here.
    const token = tokens.get(held.get('install_mod'));
    assert.match(token, /^[0-9a-f]{32}$/);
    assert.ok(received.every((call) => call.page === token), 'one document, one token');
    await page.evaluate(settleScript(held.get('install_mod'), 2, 'the page before', 'f'.repeat(32)));
    await page.evaluate(settleScript(held.get('install_mod'), 2, 'no page', ''));
    assert.equal(await page.locator('main > button.btn-gold').innerText(), 'Installing…');

    await answer(held.get('install_mod'), [0, '1.5.0']);
    await eventually(async () => assert.match(await page.locator('footer').innerText(), /Co-op mod 1\.5\.0 installed\./));

    // A message from the host reaches the page's listeners as documented,
    // and the bridge, which does not listen, is not disturbed by it.
    await page.evaluate(() => window.__webviewFromHost('{"unrelated": true}'));
    assert.deepEqual(errors, []);

    // A reloaded document makes a token of its own.
    const before = received.length;
    await page.reload();
    await eventually(() => assert.ok(received.length > before));
    assert.notEqual(received[received.length - 1].page, token);
    await context.close();
  });
});
