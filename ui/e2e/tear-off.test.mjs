// Tab tear-off into a mini window and merge back, against the real program: the drag in the
// main page, the mini-window page opened at its announced address, and the merge pull.
import assert from 'node:assert/strict';
import { after, before, test } from 'node:test';
import { watchPage } from './harness.mjs';
import { initScript, waitFor, openWorkbench } from './workbench-page.mjs';

let w;
let page;
let torn;
let other;
let mini;
let miniLabel;
/** The main page's asks for pending merges in the order sent, each with its answer once in. */
const pulls = [];

function recordPulls(p) {
  const parse = (payload) => {
    try {
      return typeof payload === 'string' ? JSON.parse(payload) : null;
    } catch {
      return null;
    }
  };
  p.on('websocket', (ws) => {
    const asked = new Map();
    ws.on('framesent', ({ payload }) => {
      const m = parse(payload);
      if (m?.cmd !== 'get_pending_merges') return;
      const pull = { merges: null };
      asked.set(m.id, pull);
      pulls.push(pull);
    });
    ws.on('framereceived', ({ payload }) => {
      const m = parse(payload);
      const pull = m && asked.get(m.id);
      if (!pull) return;
      asked.delete(m.id);
      pull.merges = m.ok ?? [];
    });
  });
}

before(async () => {
  w = await openWorkbench({ beforeLoad: recordPulls });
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
  await w.allSent();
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
  const pullsBefore = pulls.length;
  await merge.click();
  await page.locator(`[data-tab-id="terminal-${torn}"]`).waitFor({ timeout: 5000 });
  // The merge comes with the next pull: the first ask sent after the click, or the second when
  // the first was on its way before the core had the merge.
  const carried = (pull) => JSON.stringify(pull.merges ?? []).includes(torn);
  const { at } = await waitFor(() => {
    const i = pulls.slice(pullsBefore).findIndex(carried);
    return i >= 0 && { at: pullsBefore + i };
  }, 'the answer that carried the merge');
  assert.ok(
    at - pullsBefore <= 1,
    `the merge came with ask ${at - pullsBefore + 1} after the click`,
  );
  assert.equal(
    await page.getAttribute(`[data-tab-id="terminal-${torn}"]`, 'aria-selected'),
    'true',
  );
  assert.ok((await w.bufferLines(torn)).includes('mini-9'), 'with its full buffer');
  // The core handed the merge out once: the next two answers are empty, and no second tab.
  const later = await waitFor(() => {
    const next = pulls.slice(at + 1, at + 3);
    return next.length === 2 && next.every((p) => p.merges) && next;
  }, 'two later answers');
  assert.deepEqual(
    later.map((p) => p.merges),
    [[], []],
  );
  assert.equal(await page.locator(`[data-tab-id="terminal-${torn}"]`).count(), 1);
  assert.equal(await page.locator(`[data-tab-id="terminal-${other}"]`).count(), 1);
  await mini.close();
});
