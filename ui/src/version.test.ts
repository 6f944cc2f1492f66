// The page is built into the program and has no version of its own: its package says the
// project's (the top CMakeLists.txt), so a new version that changes one and not the other fails.
import { readFileSync } from 'node:fs';
import { expect, it } from 'vitest';
import { PROJECT_VERSION } from '../e2e/project-version.mjs';

it("the page's package carries the program's version", () => {
  const read = (file: string) => JSON.parse(readFileSync(new URL(file, import.meta.url), 'utf8'));
  expect(read('../package.json').version).toBe(PROJECT_VERSION);
  expect(read('../package-lock.json').packages[''].version).toBe(PROJECT_VERSION);
});
