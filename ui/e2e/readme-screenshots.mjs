// The README's pictures, taken by the end-to-end tests as they reach each screen. A test run
// writes them under build/ (NUVREL_ARTIFACTS/readme, by default build/e2e-artifacts/readme), so
// it changes no tracked file; scripts/readme-pictures takes them again into docs/images by
// naming that folder in NUVREL_SCREENSHOTS.
import fs from 'node:fs';
import path from 'node:path';

const DIR =
  process.env.NUVREL_SCREENSHOTS ||
  path.join(
    process.env.NUVREL_ARTIFACTS || path.resolve(import.meta.dirname, '../../build/e2e-artifacts'),
    'readme',
  );

/** Writes the page as it is now to `<name>.png`. */
export async function readmeScreenshot(page, name) {
  fs.mkdirSync(DIR, { recursive: true });
  await page.screenshot({ path: path.join(DIR, `${name}.png`) });
}
