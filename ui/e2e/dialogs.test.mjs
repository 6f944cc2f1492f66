// Dialogs and the page's own feedback against the real program: Escape closes the dialog on
// top, a shortcut that opens a dialog does nothing while one is open, toasts keep clear of the
// title bar and its window buttons, and the terminal's menu opened in the bottom-right corner
// keeps its shape and ends 4 px inside both edges.
import assert from 'node:assert/strict';
import { after, before, test } from 'node:test';
import { openWorkbench, recordAdded, waitFor } from './workbench-page.mjs';

let w;
let page;
let sessionId;

before(async () => {
  w = await openWorkbench({
    beforeLoad: (p) => p.addInitScript(recordAdded, ['data-dialog']),
  });
  ({ page } = w);
  sessionId = await w.openLocalTerminal();
});

after(async () => {
  await w?.close();
});

// Every dialog or menu ever added to the page, in order.
const seen = () => page.evaluate(() => window.__added['data-dialog'].slice());

const OVERLAYS = [
  // name as recorded, the shortcut that opens it, its element
  ['connect', 'Control+Shift+N', '[data-dialog="connect"]'],
  ['profiles', 'Control+Shift+E', '[data-dialog="profiles"]'],
  ['port-forward', 'Control+Shift+F', '[data-dialog="port-forward"]'],
  ['screenshot', 'Control+Shift+S', '[data-screenshot-menu]'],
];

test('Escape closes each dialog; a shortcut pressed while one is open opens nothing', async () => {
  for (const [name, keys, selector] of OVERLAYS) {
    const before = (await seen()).length;
    await page.keyboard.press(keys);
    await page.waitForSelector(selector);
    for (const [, other] of OVERLAYS) await page.keyboard.press(other);
    await page.keyboard.press('Escape');
    await page.waitForSelector(selector, { state: 'detached' });
    // The presses were handled before the Escape that closed the dialog.
    assert.deepEqual((await seen()).slice(before), [name], `while ${name} was open`);
  }
});

test('toasts show below the title bar, clear of the window buttons', async () => {
  await page.click('button[title="새 로컬 터미널"]');
  const toast = await page.waitForSelector('[data-notification]');
  const rect = await toast.evaluate((e) => e.getBoundingClientRect().toJSON());
  const bar = await page.$eval('[data-title-bar]', (e) => e.getBoundingClientRect().toJSON());
  assert.ok(rect.top >= bar.bottom, `toast top ${rect.top} below the title bar's ${bar.bottom}`);
  for (const label of ['최소화', '최대화', '닫기']) {
    const button = await page.$(`[data-title-bar] button[aria-label^="${label}"]`);
    if (!button) continue;
    const b = await button.evaluate((e) => e.getBoundingClientRect().toJSON());
    const overlaps = rect.left < b.right && b.left < rect.right && rect.top < b.bottom;
    assert.ok(!overlaps, `the toast overlaps the ${label} button`);
  }
});

test('the terminal menu in the bottom-right corner keeps its shape, 4 px inside both edges', async () => {
  await w.activate(sessionId);
  const term = `[data-session-container="${sessionId}"] .xterm`;
  const box = await page.$eval(term, (e) => e.getBoundingClientRect().toJSON());
  const menuShape = () =>
    page.$eval('[role="menu"]', (m) => {
      const r = m.getBoundingClientRect();
      const items = [...m.querySelectorAll('[role="menuitem"]')].map(
        (i) => i.getBoundingClientRect().height,
      );
      return { right: r.right, bottom: r.bottom, width: r.width, height: r.height, items };
    });
  const openAt = async (x, y) => {
    await page.mouse.click(x, y, { button: 'right' });
    await page.waitForSelector('[role="menu"]');
    const shape = await menuShape();
    await page.keyboard.press('Escape');
    await page.waitForSelector('[role="menu"]', { state: 'detached' });
    return shape;
  };
  const free = await openAt(box.left + 20, box.top + 20);
  const corner = await openAt(box.right - 2, box.bottom - 2);
  const { innerWidth, innerHeight } = await page.evaluate(() => ({
    innerWidth: window.innerWidth,
    innerHeight: window.innerHeight,
  }));
  assert.ok(box.right - 2 + free.width > innerWidth, 'the corner press would cross the right edge');
  assert.ok(Math.abs(corner.right - (innerWidth - 4)) < 1, `right edge at ${corner.right}`);
  assert.ok(Math.abs(corner.bottom - (innerHeight - 4)) < 1, `bottom edge at ${corner.bottom}`);
  assert.deepEqual(
    { width: corner.width, height: corner.height, items: corner.items },
    { width: free.width, height: free.height, items: free.items },
    'the same menu as where it has room',
  );
  assert.equal(new Set(free.items).size, 1, 'every item one line high');
  await waitFor(() => page.evaluate(() => !document.querySelector('[role="menu"]')), 'closed');
});
