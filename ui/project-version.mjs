import { readFileSync } from 'node:fs';

// The project's version has one home, CMake's project() line; the page reads
// it from there so that a release changes one line.
export function projectVersion() {
  const cmake = readFileSync(new URL('../CMakeLists.txt', import.meta.url), 'utf8');
  const found = /^project\([^)]*\bVERSION\s+([0-9][0-9.]*)/m.exec(cmake);
  if (!found) throw new Error('no VERSION in the project() line of CMakeLists.txt');
  return found[1];
}
