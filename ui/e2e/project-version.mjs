// The program's version as the build takes it: the project's VERSION in the top CMakeLists.txt,
// which `nuvrel --version`, `get_app_info`, the update check and the package all report.
import fs from 'node:fs';
import path from 'node:path';

const cmake = fs.readFileSync(path.resolve(import.meta.dirname, '../../CMakeLists.txt'), 'utf8');

export const PROJECT_VERSION = /^project\(nuvrel VERSION (\d+\.\d+\.\d+)[ )]/m.exec(cmake)[1];

/** The version one patch above the program's. */
export function nextPatch(version = PROJECT_VERSION) {
  const [major, minor, patch] = version.split('.').map(Number);
  return `${major}.${minor}.${patch + 1}`;
}
