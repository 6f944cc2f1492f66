// Keystrokes through the page's own client keep their order: the terminal hands each one to
// the client at once, without waiting for the previous call's reply, and the shell must read
// them in the order typed.
import assert from 'node:assert/strict';
import fs from 'node:fs';
import path from 'node:path';
import { after, before, test } from 'node:test';
import { openPage, startApp } from './harness.mjs';
import { initScript, pageSettled, waitFor } from './workbench-page.mjs';

const KEYSTROKES = 10_000;

let app;
let browser;
let page;

const screenText = (id) =>
  page.evaluate((id) => {
    const b = window.__terms[id].buffer.active;
    const out = [];
    for (let i = 0; i < b.length; i++) out.push(b.getLine(i).translateToString(true));
    return out.join('\n');
  }, id);

before(async () => {
  app = await startApp();
  ({ browser, page } = await openPage(app, { viewport: { width: 1280, height: 800 } }));
  await page.addInitScript(initScript);
  await page.goto(app.url);
});

after(async () => {
  await browser?.close();
  await app?.stop();
});

test('10,000 keystrokes handed to the client without waiting arrive in order', async () => {
  await page.click('button[title="새 로컬 터미널"]');
  const id = await waitFor(
    () => page.evaluate(() => Object.keys(window.__terms)[0]),
    'a terminal',
    20_000,
  );
  await waitFor(async () => (await screenText(id)).trim().length > 0, 'a prompt', 20_000);
  // The start-up re-fits done before typing.
  await pageSettled(page);

  const typed = path.join(app.home, 'typed.txt');
  await page.click(`[data-session-container="${id}"] .xterm`);
  await page.keyboard.type(
    `stty raw -echo; echo READY$((1+1)); head -c ${KEYSTROKES} > ${typed}; stty sane; echo DONE$((2+2))`,
  );
  await page.keyboard.press('Enter');
  await waitFor(async () => (await screenText(id)).includes('READY2'), 'the reader', 20_000).catch(
    async (e) => {
      throw new Error(e.message + ': ' + (await screenText(id)));
    },
  );

  // Each input() fires the terminal's data event, which the page sends as one session_write.
  const keys = await page.evaluate(
    ({ id, count }) => {
      const term = window.__terms[id];
      let keys = '';
      for (let i = 0; i < count; i++) {
        const key = String.fromCharCode(97 + ((i * 7) % 26));
        keys += key;
        term.input(key, true);
      }
      return keys;
    },
    { id, count: KEYSTROKES },
  );
  await waitFor(async () => (await screenText(id)).includes('DONE4'), 'every keystroke', 60_000);

  const arrived = fs.readFileSync(typed, 'utf8');
  assert.equal(arrived.length, keys.length);
  let firstWrong = 0;
  while (firstWrong < keys.length && arrived[firstWrong] === keys[firstWrong]) firstWrong++;
  assert.equal(
    firstWrong,
    keys.length,
    `out of order from keystroke ${firstWrong}: ${arrived.slice(0, firstWrong + 20)} vs ${keys.slice(0, firstWrong + 20)}`,
  );
});
