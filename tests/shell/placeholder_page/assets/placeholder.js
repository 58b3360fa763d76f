// Stands in for the real page until ui/ is built: it only proves the bridge.
const bridge = window.__hollowmere;
const status = document.getElementById('bridge');
const log = document.getElementById('log');
bridge.listen('companion://log', (line) => { log.textContent = String(line); });
bridge.invoke('compare_builds', { player: '1', server: 1 }).then(
  (result) => { status.textContent = 'Bridge answered compare_builds: ' + JSON.stringify(result); },
  (error) => { status.textContent = 'Bridge error: ' + JSON.stringify(error); });
