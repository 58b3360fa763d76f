// Drives the bridge from inside the real webview and reports what it saw
// through the test's "report" command.
const hm = window.__hollowmere;
const violations = [];
document.addEventListener('securitypolicyviolation', (e) => {
  violations.push({ directive: e.violatedDirective, blocked: e.blockedURI });
});

const sleep = (ms) => new Promise((resolve) => setTimeout(resolve, ms));
async function settle(promise) {
  try {
    return { ok: await promise };
  } catch (e) {
    return { err: e };
  }
}
async function waitFor(check, ms) {
  for (let waited = 0; !check() && waited < ms; waited += 20) await sleep(20);
}

async function scenario() {
  const results = {};
  results.bridgeKeys = Object.keys(hm).sort();
  results.app = hm.app;
  results.frozen = Object.isFrozen(hm) && Object.isFrozen(hm.app);
  results.inlineScriptRan = window.inlineScriptRan === true;
  results.bodyBackground = getComputedStyle(document.body).backgroundColor;
  results.location = location.href;

  results.compareSame = await settle(hm.invoke('compare_builds', { player: '100', server: 100 }));
  results.compareBehind = await settle(hm.invoke('compare_builds', { player: '99', server: 100 }));
  results.negativeServer = await settle(hm.invoke('compare_builds', { server: -1 }));
  results.unknown = await settle(hm.invoke('no_such_command'));
  results.argsNotObject = await settle(hm.invoke('compare_builds', [1]));
  results.commandError = await settle(hm.invoke('fail_with_busy'));
  results.oddText = await settle(hm.invoke('odd_text'));
  // Replies find their calls by id, also when they come back out of order.
  results.concurrent = await Promise.all([
    hm.invoke('slow_echo', { value: 'first', ms: 300 }),
    hm.invoke('slow_echo', { value: 'second', ms: 0 }),
  ]);

  const lines = [];
  const unlisten = hm.listen('companion://log', (line) => lines.push(line));
  results.emitted = await settle(hm.invoke('emit_from_worker', { count: 3 }));
  await waitFor(() => lines.length >= 4, 5000);
  results.lines = lines.slice();
  unlisten();
  await hm.invoke('emit_from_worker', { count: 1 });
  await sleep(300);
  results.linesAfterUnlisten = lines.length;

  try {
    await fetch('http://127.0.0.1:9/outside');
    results.fetchOutcome = 'resolved';
  } catch (e) {
    results.fetchOutcome = 'rejected';
  }
  await sleep(200);
  results.violations = violations;

  // The window never leaves the app's pages, nor opens another one.
  const link = document.createElement('a');
  link.href = 'http://127.0.0.1:9/elsewhere';
  document.body.appendChild(link);
  link.click();
  await sleep(500);
  results.locationAfterLink = location.href;
  results.windowOpen = window.open('http://127.0.0.1:9/popup') === null ? 'refused' : 'opened';
  return results;
}

// The page's process is killed while a call of the first page is still at
// work; the page that takes its place counts its calls from 1 again, so an
// answer meant for the first page would settle the second page's call of the
// same id.
async function recovery() {
  const load = await hm.invoke('page_loaded');
  if (load === 1) {
    hm.invoke('held', {});
    return;
  }
  const echo = await settle(hm.invoke('slow_echo', { value: 'new', ms: 1500 }));
  await hm.invoke('report', { results: JSON.stringify({ load, echo }) });
}

function bridgeScenario() {
  scenario().then(
    (results) => hm.invoke('report', { results: JSON.stringify(results) }),
    (e) => hm.invoke('report', { results: JSON.stringify({ crashed: String((e && e.stack) || e) }) }),
  ).then(() => {
    // Left open on purpose: the test closes the app while this dialog shows.
    hm.invoke('pick', {});
  });
}

// A test that registers "scenario" picks one; the others get the bridge's.
hm.invoke('scenario').then(
  (name) => (name === 'recovery' ? recovery() : bridgeScenario()),
  () => bridgeScenario(),
);
