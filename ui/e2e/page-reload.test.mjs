// A reload of the page in serve mode, against the real program: the tabs come back in their
// order with the active one and the open file tabs, and a page with unsaved edits asks before
// it goes. The shells are local; the files are this computer's, in a folder of the test's own.
import assert from 'node:assert/strict';
import fs from 'node:fs';
import os from 'node:os';
import path from 'node:path';
import { after, before, test } from 'node:test';
import { openWorkbench, waitFor } from './workbench-page.mjs';

let w;
let page;
let dir;
const FILES = { 'a.txt': 'alpha\n', 'b.md': '# Bravo\n', 'c.txt': 'charlie\n' };

before(async () => {
  dir = fs.mkdtempSync(path.join(os.tmpdir(), 'nuvrel-reload-'));
  for (const [name, text] of Object.entries(FILES)) fs.writeFileSync(path.join(dir, name), text);
  w = await openWorkbench();
  ({ page } = w);
});

after(async () => {
  await w?.close();
  if (dir) fs.rmSync(dir, { recursive: true, force: true });
});

const tabOrder = () =>
  page.$$eval('[role="tab"]', (tabs) => tabs.map((t) => t.getAttribute('data-tab-id')));
const activeTab = () => page.getAttribute('[role="tab"][aria-selected="true"]', 'data-tab-id');
const fileTab = (session, name) => `file-${session}-${dir}/${name}`;

/**
 * Opens one of the folder's files from the explorer, which shows the active terminal's session
 * and follows its shell into the folder.
 */
async function openFile(session, name) {
  await page.click('nav button[aria-label="파일 탐색기"]');
  const entry = `[data-panel="explorer"] [data-file-entry="${dir}/${name}"]`;
  await page.waitForSelector(entry, { timeout: 15_000 });
  await page.dblclick(entry);
  await page.waitForSelector(`[data-tab-id="${fileTab(session, name)}"]`);
  await page.click('nav button[aria-label="세션"]');
}

/** A local shell whose working directory is the folder, reported as prompts do (OSC 7). */
async function terminalInFolder() {
  const id = await w.openLocalTerminal();
  await w.runUntil(
    id,
    `PROMPT_COMMAND='printf "\\033]7;file://%s%s\\007" "$HOSTNAME" "$PWD"'; cd '${dir}' && echo "IN=$PWD"`,
    `IN=${dir}`,
  );
  return id;
}

test('a reload keeps the tabs in their order, the active one, and the open files', async () => {
  await terminalInFolder();
  const t2 = await terminalInFolder();
  await openFile(t2, 'a.txt');
  const t3 = await terminalInFolder();
  await openFile(t3, 'b.md');
  for (let i = 0; i < 2; i++) await terminalInFolder();
  const t6 = await terminalInFolder();
  await openFile(t6, 'c.txt');
  await w.activate(t2);
  const order = await tabOrder();
  assert.equal(order.length, 9);
  assert.equal(order[1], `terminal-${t2}`);

  await page.reload();
  await page.waitForSelector('[data-status-bar]');
  await waitFor(async () => (await tabOrder()).length === order.length, 'every tab back', 20_000);
  assert.deepEqual(await tabOrder(), order);
  assert.equal(await activeTab(), `terminal-${t2}`);
  // The file tabs read their files again.
  await page.click(`[data-tab-id="${fileTab(t6, 'c.txt')}"]`);
  const area = `[data-tab-content="${fileTab(t6, 'c.txt')}"] textarea`;
  await waitFor(async () => (await page.inputValue(area)) === FILES['c.txt'], 'the file shown');
});

test('a page with unsaved edits asks before it unloads, and stays when told to', async () => {
  const tab = (await tabOrder()).find((t) => t.endsWith('/a.txt'));
  await page.click(`[data-tab-id="${tab}"]`);
  const area = `[data-tab-content="${tab}"] textarea`;
  await waitFor(async () => (await page.inputValue(area)) === FILES['a.txt'], 'the file shown');
  await page.focus(area);
  await page.keyboard.press('Control+End');
  await page.keyboard.type('unsaved');
  await waitFor(
    async () => (await page.textContent(`[data-tab-id="${tab}"]`)).includes('●'),
    'the tab marked',
  );
  await page.evaluate(() => {
    window.__sameDocument = true;
  });

  const asked = new Promise((resolve) =>
    page.once('dialog', async (d) => {
      resolve(d.type());
      await d.dismiss();
    }),
  );
  page.reload().catch(() => {}); // held by the question, then called off
  assert.equal(await asked, 'beforeunload');
  assert.equal(await page.evaluate(() => window.__sameDocument), true);
  assert.equal(await page.inputValue(area), `${FILES['a.txt']}unsaved`);

  // Told to go, the page reloads; the file tab comes back with the file as saved.
  page.once('dialog', (d) => d.accept());
  await page.reload();
  await page.waitForSelector('[data-status-bar]');
  await page.click(`[data-tab-id="${tab}"]`);
  await waitFor(async () => (await page.inputValue(area)) === FILES['a.txt'], 'the file as saved');
  assert.equal(fs.readFileSync(path.join(dir, 'a.txt'), 'utf8'), FILES['a.txt']);
});
