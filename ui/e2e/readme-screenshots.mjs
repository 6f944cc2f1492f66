// The README's pictures, taken by the end-to-end tests as they reach each screen, so that the
// pictures show what the program shows today. They go to docs/images; NUVREL_SCREENSHOTS names
// another folder.
import fs from 'node:fs';
import path from 'node:path';

const DIR =
  process.env.NUVREL_SCREENSHOTS || path.resolve(import.meta.dirname, '../../docs/images');

/** Writes the page as it is now to `<name>.png`. */
export async function readmeScreenshot(page, name) {
  fs.mkdirSync(DIR, { recursive: true });
  await page.screenshot({ path: path.join(DIR, `${name}.png`) });
}
