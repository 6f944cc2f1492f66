// Dialogs and the page's own feedback against the real program: Escape closes the dialog on
// top, a shortcut that opens a dialog does nothing while one is open, each dialog holds the
// keyboard from its opening to its closing (a keyboard-only walk), axe finds nothing serious
// on the screen or in a dialog in either theme, a download from a local terminal says why
// there is none, toasts keep clear of the title bar and its window buttons, and the terminal's
// menu opened in the bottom-right corner keeps its shape and ends 4 px inside both edges.
import assert from 'node:assert/strict';
import { after, before, test } from 'node:test';
import { axeFindings } from './axe-page.mjs';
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

/** Where the keyboard is: inside `selector`, in the session's terminal, and what it is. */
const keyboardAt = (selector) =>
  page.evaluate(
    ([sel, id]) => {
      const a = document.activeElement;
      return {
        inside: !!document.querySelector(sel)?.contains(a),
        terminal: !!a?.closest(`[data-session-container="${id}"] .xterm`),
        // On a field, or the dialog has none (no saved profile yet).
        field:
          !!a?.matches('input, select, textarea') ||
          !document.querySelector(sel)?.querySelector('input, select, textarea'),
        start: !!a?.hasAttribute('data-walk-start'),
        what: `${a?.tagName} ${a?.getAttribute('aria-label') ?? a?.textContent?.slice(0, 20)}`,
      };
    },
    [selector, sessionId],
  );

test('a keyboard-only walk: each dialog takes the keyboard at its first field, keeps Tab and Shift+Tab inside, and gives it back to the terminal', async () => {
  await w.activate(sessionId);
  await page.click(`[data-session-container="${sessionId}"] .xterm`);
  await waitFor(async () => (await keyboardAt('body')).terminal, 'the terminal has the keyboard');
  for (const [name, keys, selector] of OVERLAYS.slice(0, 3)) {
    await page.keyboard.press(keys);
    await page.waitForSelector(selector);
    const opened = await keyboardAt(selector);
    assert.ok(opened.inside && opened.field, `${name} opened with the keyboard on ${opened.what}`);
    await page.evaluate(() => document.activeElement.setAttribute('data-walk-start', ''));
    for (const key of ['Tab', 'Shift+Tab']) {
      // Round the dialog once: every stop inside it, back where it started.
      let stops = 0;
      for (let at = await keyboardAt(selector); stops === 0 || !at.start; stops++) {
        assert.ok(stops < 60, `${name}: ${key} never came back to where it started`);
        await page.keyboard.press(key);
        at = await keyboardAt(selector);
        assert.ok(at.inside, `${name}: ${key} number ${stops + 1} left the dialog for ${at.what}`);
      }
    }
    await page.evaluate(() => document.activeElement.removeAttribute('data-walk-start'));
    await page.keyboard.press('Escape');
    await page.waitForSelector(selector, { state: 'detached' });
    assert.ok((await keyboardAt('body')).terminal, `after ${name} the terminal has the keyboard`);
  }
});

/** What axe finds on the main screen and in each dialog, in the theme shown now. */
async function axeScreenAndDialogs() {
  await w.activate(sessionId);
  const found = (await axeFindings(page)).map((f) => `main screen: ${f}`);
  for (const [name, keys, selector] of OVERLAYS.slice(0, 3)) {
    await page.keyboard.press(keys);
    await page.waitForSelector(selector);
    found.push(...(await axeFindings(page, selector)).map((f) => `${name}: ${f}`));
    await page.keyboard.press('Escape');
    await page.waitForSelector(selector, { state: 'detached' });
  }
  return found;
}

/** Picks the theme on the settings page, as a user would. */
async function chooseTheme(label, theme) {
  await page.keyboard.press('Control+,');
  await page.locator('[data-settings-page]').waitFor();
  await page.getByRole('button', { name: label, exact: true }).click();
  await waitFor(
    async () => (await page.evaluate(() => document.documentElement.dataset.theme)) === theme,
    `the ${theme} theme`,
  );
}

test('axe finds nothing serious or critical on the main screen nor in a dialog', async () => {
  assert.deepEqual(await axeScreenAndDialogs(), []);
});

test('nor in the light theme', async () => {
  await chooseTheme('Light', 'light');
  const found = await axeScreenAndDialogs();
  await chooseTheme('Dark', 'dark');
  await w.activate(sessionId);
  assert.deepEqual(found, []);
});

test('a download from a local terminal says why there is none, and opens no dialog', async () => {
  await w.activate(sessionId);
  await page.keyboard.press('Control+Shift+D');
  await waitFor(
    async () =>
      (await page.textContent('body')).includes('파일 다운로드는 SSH 세션에서 할 수 있습니다'),
    'the reason in a toast',
  );
  assert.equal(await page.$('[data-dialog="download"]'), null);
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
