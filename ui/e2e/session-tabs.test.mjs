// Which sessions the page shows as tabs, against the real program: after a reload every live
// session has its tab at once, showing its screen, and the session opened next is the active
// one; failed connection attempts leave no tab, no row and no forward target behind. The failed
// attempts go to a loopback port nothing listens on.
import assert from 'node:assert/strict';
import net from 'node:net';
import { after, before, test } from 'node:test';
import { callFromPage } from './harness.mjs';
import { DIALOG, fillAddress, hasErrorToast, openConnectDialog } from './ssh-page.mjs';
import { openWorkbench, recordAdded, waitFor } from './workbench-page.mjs';

let w;
let page;
let closedPort;
/** Session ids the core reported as failed ("Failed: ..." status events). */
const failed = new Set();

before(async () => {
  const probe = net.createServer();
  closedPort = await new Promise((r) =>
    probe.listen(0, '127.0.0.1', () => r(probe.address().port)),
  );
  await new Promise((r) => probe.close(r));
  const watchStatus = (p) =>
    p.on('websocket', (ws) =>
      ws.on('framereceived', ({ payload }) => {
        if (typeof payload !== 'string') return;
        const m = JSON.parse(payload);
        if (m.event === 'session:status' && String(m.payload?.status).startsWith('Failed'))
          failed.add(m.payload.session_id);
      }),
    );
  w = await openWorkbench({
    beforeLoad: async (p) => {
      watchStatus(p);
      await p.addInitScript(recordAdded, ['data-tab-id', 'data-session-row']);
    },
  });
  ({ page } = w);
});

after(async () => {
  await w?.close();
});

// Every tab and session row ever added to the page since it loaded.
const seen = () =>
  page.evaluate(() => ({
    tabs: window.__added['data-tab-id'],
    rows: window.__added['data-session-row'],
  }));
const activeTab = () => page.getAttribute('[role="tab"][aria-selected="true"]', 'data-tab-id');

/** One connect from the dialog to the port nothing listens on; waits for its toast. */
async function failedAttempt() {
  const count = failed.size;
  await openConnectDialog(page);
  await fillAddress(page, { port: closedPort, user: 'nobody' });
  await page.fill(`${DIALOG} input[aria-label="Password"]`, 'x');
  await page.click(`${DIALOG} button[type="submit"]`);
  await waitFor(() => hasErrorToast(page, '연결 실패: '), 'the failure toast', 20_000);
  await waitFor(() => failed.size > count, 'the core to report the attempt failed');
  // The dialog stays open with what was typed; the user gives up.
  await page.click(`${DIALOG} button:text-is("Cancel")`);
  await page.waitForSelector(DIALOG, { state: 'detached' });
}

test('failed connects leave no tab, no session row and no forward target', async () => {
  const local = await w.openLocalTerminal();
  for (let i = 0; i < 5; i++) await failedAttempt();
  assert.equal(failed.size, 5);
  // A session opened after the failures: its tab follows a list that holds whatever they left.
  const later = await w.openLocalTerminal();
  await waitFor(async () => (await activeTab()) === `terminal-${later}`, 'the new tab active');
  const { tabs, rows } = await seen();
  for (const id of failed) {
    assert.ok(!tabs.includes(`terminal-${id}`), `a tab was shown for the failed session ${id}`);
    assert.ok(!rows.includes(id), `a row was shown for the failed session ${id}`);
  }
  const listed = (await callFromPage(page, 'list_sessions')).ok.map((s) => s.id);
  assert.deepEqual(
    listed.filter((id) => failed.has(id)),
    [],
    'the core still keeps them',
  );
  assert.ok(listed.includes(local) && listed.includes(later));

  await page.keyboard.press('Control+Shift+F');
  const targets = await page.$$eval(
    '[data-dialog="port-forward"] select[aria-label="대상 세션"] option',
    (o) => o.map((e) => e.value).filter(Boolean),
  );
  assert.deepEqual(
    targets.filter((id) => failed.has(id)),
    [],
  );
  await page.keyboard.press('Escape');
  await page.waitForSelector('[data-dialog="port-forward"]', { state: 'detached' });
});

test('after a reload every live session has its tab, and the one opened next is active', async () => {
  const live = (await callFromPage(page, 'list_sessions')).ok.map((s) => s.id);
  assert.ok(live.length >= 2);
  const [first] = live;
  await w.activate(first);
  await w.runUntil(first, 'echo "before-$((40+2))"', 'before-42');
  await failedAttempt();
  await page.reload();
  await page.waitForSelector('[data-status-bar]');
  // No new tab is asked for: the list the page takes when it starts brings them.
  await waitFor(async () => {
    const tabs = await page.$$eval('[data-tab-id]', (t) =>
      t.map((e) => e.getAttribute('data-tab-id')),
    );
    return live.every((id) => tabs.includes(`terminal-${id}`));
  }, 'a tab for every live session');
  const { tabs } = await seen();
  for (const id of failed) assert.ok(!tabs.includes(`terminal-${id}`), `a tab for failed ${id}`);
  // The reattached tab shows its screen, each line once, and is a working terminal.
  await w.activate(first);
  await waitFor(
    async () => (await w.bufferLines(first)).some((l) => l.trim() === 'before-42'),
    'the screen from before the reload',
  );
  const shown = await w.bufferLines(first);
  assert.equal(shown.filter((l) => l.trim() === 'before-42').length, 1, shown.join('\n'));
  await w.runUntil(first, 'echo "again-$((20+22))"', 'again-42');

  const opened = await w.openLocalTerminal();
  await waitFor(async () => (await activeTab()) === `terminal-${opened}`, 'the new session active');
});

test('with more tabs than fit, the active one is in view, also after Ctrl+Tab, and the wheel scrolls the bar', async () => {
  const strip = page.locator('[role="tablist"]');
  const tabCount = () => page.locator('[role="tab"]').count();
  while ((await strip.evaluate((s) => s.scrollWidth - s.clientWidth)) < 600) {
    const count = await tabCount();
    await page.click('button[title="새 로컬 터미널"]');
    await waitFor(async () => (await tabCount()) > count, 'one more tab');
  }
  /** Whether the whole of the active tab is inside the strip. */
  const activeInView = () =>
    strip.evaluate((s) => {
      const tab = s.querySelector('[role="tab"][aria-selected="true"]').getBoundingClientRect();
      const bar = s.getBoundingClientRect();
      return tab.left >= bar.left - 0.5 && tab.right <= bar.right + 0.5;
    });
  await waitFor(
    async () =>
      (await activeTab()) ===
      (await page.locator('[role="tab"]').last().getAttribute('data-tab-id')),
    'the newest tab active',
  );
  await waitFor(activeInView, 'the newest tab in view');

  await page.keyboard.press('Control+Tab'); // from the last to the first
  await waitFor(
    async () =>
      (await activeTab()) ===
      (await page.locator('[role="tab"]').first().getAttribute('data-tab-id')),
    'the first tab active',
  );
  await waitFor(activeInView, 'the first tab in view');
  assert.equal(await strip.evaluate((s) => s.scrollLeft), 0);

  const box = await strip.boundingBox();
  await page.mouse.move(box.x + box.width / 2, box.y + box.height / 2);
  await page.mouse.wheel(0, 200);
  await waitFor(async () => (await strip.evaluate((s) => s.scrollLeft)) >= 200, 'the bar scrolled');
});
