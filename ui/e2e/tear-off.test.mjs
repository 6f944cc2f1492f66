// Tab tear-off into a mini window and merge back, against the real program: the drag in the
// main page, the mini-window page opened at its announced address, and the merge pull.
import assert from 'node:assert/strict';
import { after, before, test } from 'node:test';
import { watchPage } from './harness.mjs';
import { initScript, sleep, waitFor, openWorkbench } from './workbench-page.mjs';

let w;
let page;
let torn;
let other;
let mini;
let miniLabel;

before(async () => {
  w = await openWorkbench();
  page = w.page;
  torn = await w.openLocalTerminal();
  await w.runUntil(torn, 'echo before-tear-$((6*7))', 'before-tear-42');
  other = await w.openLocalTerminal();
  await page.evaluate(() =>
    window.addEventListener(
      'mouseup',
      (e) => {
        window.__lastRelease = { x: e.screenX, y: e.screenY };
      },
      true,
    ),
  );
});

after(async () => {
  await w?.close();
});

const mergesPulled = () => w.sent.filter((m) => m.cmd === 'get_pending_merges').length;

async function dragTab(tabId, dy) {
  const tab = await page.locator(`[data-tab-id="${tabId}"]`).boundingBox();
  const bar = await page.locator('[role="tablist"]').boundingBox();
  const x = tab.x + tab.width / 2;
  await page.mouse.move(x, tab.y + tab.height / 2);
  await page.mouse.down();
  await page.mouse.move(x, tab.y + tab.height / 2 + 10, { steps: 2 });
  await page.mouse.move(x, bar.y + bar.height + dy, { steps: 4 });
  const ghost = await page.getAttribute('[data-tab-drag-ghost]', 'data-tab-drag-ghost');
  await page.mouse.up();
  return ghost;
}

test('a tab dropped 40 px below the bar stays; 41 px below opens an 800 x 500 mini window under the pointer', async () => {
  assert.equal(await dragTab(`terminal-${torn}`, 40), 'inside');
  await sleep(300);
  assert.ok(!w.sent.some((m) => m.cmd === 'create_mini_window'));
  assert.equal(await page.locator(`[data-tab-id="terminal-${torn}"]`).count(), 1);

  assert.equal(await dragTab(`terminal-${torn}`, 41), 'outside');
  const call = await waitFor(
    () => w.sent.find((m) => m.cmd === 'create_mini_window'),
    'create_mini_window',
  );
  const release = await page.evaluate(() => window.__lastRelease);
  assert.deepEqual(call.args.size, { width: 800, height: 500 });
  assert.deepEqual(call.args.position, { x: release.x - 100, y: release.y - 20 });
  assert.equal(call.args.tabId, `terminal-${torn}`);
  assert.equal(call.args.tabData.type, 'terminal');
  assert.equal(call.args.tabData.sessionId, torn);
  assert.match(call.args.serializedBuffer, /before-tear-42/);

  await page.locator(`[data-tab-id="terminal-${torn}"]`).waitFor({ state: 'detached' });
  // The session keeps running: still listed, and its hidden view still mounted.
  assert.equal(await page.locator(`[data-session-row="${torn}"]`).count(), 1);
  assert.equal(await page.locator(`[data-session-container="${torn}"]`).count(), 1);
  miniLabel = (await w.app.waitForWindow((win) => win.label.startsWith('mini-'))).label;
});

test('the mini page shows the screen before any new output, and typing there reaches the shell', async () => {
  const announced = await w.app.waitForWindow((win) => win.label === miniLabel);
  mini = await page.context().newPage();
  const violations = await watchPage(mini);
  await mini.addInitScript(initScript);
  await mini.addInitScript(() => {
    // The screen as it stands once everything handed to the emulator before any output of
    // the session is parsed (an empty write's callback runs after what was queued before it).
    window.__screenBeforeOutput = null;
    const hooks = window.__nuvrelTerminalHooks;
    const onTerminal = hooks.onTerminal;
    hooks.onTerminal = (id, term) => {
      term.write('', () => {
        const b = term.buffer.active;
        const lines = [];
        for (let i = 0; i < b.length; i++) lines.push(b.getLine(i).translateToString(true));
        window.__screenBeforeOutput = lines;
      });
      onTerminal(id, term);
    };
  });
  await mini.goto(announced.url);
  await waitFor(() => mini.evaluate((id) => !!window.__terms[id], torn), 'the mini terminal');
  assert.match(await mini.locator('[data-mini-title-bar]').textContent(), /^Local: /);
  await mini.click('.xterm');
  await mini.keyboard.type('echo mini-$((3*3))');
  await mini.keyboard.press('Enter');
  const miniLines = async () =>
    mini.evaluate((id) => {
      const b = window.__terms[id].buffer.active;
      const out = [];
      for (let i = 0; i < b.length; i++) out.push(b.getLine(i).translateToString(true));
      return out;
    }, torn);
  await waitFor(async () => (await miniLines()).includes('mini-9'), 'the command output');
  const screen = await mini.evaluate(() => window.__screenBeforeOutput);
  assert.ok(screen?.includes('before-tear-42'), 'the replayed screen came first');
  assert.ok(!screen.includes('mini-9'));
  // The main window's hidden view kept receiving the output.
  await waitFor(async () => (await w.bufferLines(torn)).includes('mini-9'), 'output in main');
  assert.deepEqual(await violations(), []);
});

test('merging brings the tab back to the main window with the next pull', async () => {
  const merge = mini.locator('button[aria-label="메인 창으로 병합"]');
  await merge.waitFor();
  const pullsBefore = mergesPulled();
  const t0 = Date.now();
  await merge.click();
  await page.locator(`[data-tab-id="terminal-${torn}"]`).waitFor({ timeout: 5000 });
  const elapsed = Date.now() - t0;
  console.error(`# merge reached the main window after ${elapsed} ms`);
  assert.ok(mergesPulled() > pullsBefore);
  // One pull period (500 ms) plus the round trips; the slack is for a loaded test machine.
  assert.ok(elapsed <= 1500, `the tab came back after ${elapsed} ms`);
  assert.equal(
    await page.getAttribute(`[data-tab-id="terminal-${torn}"]`, 'aria-selected'),
    'true',
  );
  assert.ok((await w.bufferLines(torn)).includes('mini-9'), 'with its full buffer');
  // The core handed the merge out once: no second tab.
  await sleep(700);
  assert.equal(await page.locator(`[data-tab-id="terminal-${torn}"]`).count(), 1);
  assert.equal(await page.locator(`[data-tab-id="terminal-${other}"]`).count(), 1);
  await mini.close();
});
