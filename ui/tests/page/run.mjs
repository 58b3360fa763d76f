// Runs the page tests against the built page (npm run build comes first).
import { spawnSync } from 'node:child_process';
import { existsSync } from 'node:fs';
import { DIST } from './harness.mjs';

if (!existsSync(DIST + '/index.html')) {
  console.error('page tests: build the page first (npm run build)');
  process.exit(1);
}
const files = [
  'tests/page/dist.test.mjs',
  'tests/page/main.test.mjs',
  'tests/page/about.test.mjs',
  'tests/page/proton.test.mjs',
  'tests/page/progress.test.mjs',
  'tests/page/last_run.test.mjs',
  'tests/page/pictures.test.mjs',
  'tests/page/states.test.mjs',
];
const run = spawnSync(process.execPath, ['--test', '--test-reporter=dot', ...files], { stdio: 'inherit' });
process.exit(run.status ?? 1);
