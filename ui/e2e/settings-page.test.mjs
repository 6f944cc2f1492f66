// The settings page against the real program: search, the About section, a live theme
// switch that repaints the open terminal, and no serious axe finding in either theme.
import assert from 'node:assert/strict';
import { after, before, test } from 'node:test';
import { axeFindings } from './axe-page.mjs';
import { openWorkbench, screenshotColours, waitFor } from './workbench-page.mjs';

let w;
let page;

before(async () => {
  w = await openWorkbench();
  page = w.page;
});

after(async () => {
  await w?.close();
});

// The colour of one pixel of an element as drawn, read back from a screenshot in the page.
async function pixelOf(selector, dx, dy) {
  const png = await page.locator(selector).screenshot();
  const [colour] = await screenshotColours(page, png, { x: dx, y: dy, width: 1, height: 1 });
  return colour;
}

test('a theme switch on the settings page repaints the open terminal', async () => {
  const id = await w.openLocalTerminal();
  const screen = `[data-session-container="${id}"] .xterm-screen`;
  assert.deepEqual(await pixelOf(screen, -3, -3), [9, 17, 27], 'dark terminal background');

  await page.keyboard.press('Control+,');
  await page.locator('[data-settings-page]').waitFor();
  assert.deepEqual(await axeFindings(page), [], 'the settings page, dark');
  await page.getByRole('button', { name: 'Light', exact: true }).click();
  assert.equal(await page.evaluate(() => document.documentElement.dataset.theme), 'light');
  assert.deepEqual(await axeFindings(page), [], 'the settings page, light');
  const stored = await page.evaluate(() => JSON.parse(localStorage.getItem('nuvrel-settings')));
  assert.equal(stored.theme, 'light');

  await w.activate(id);
  await waitFor(
    async () => JSON.stringify(await pixelOf(screen, -3, -3)) === '[250,251,252]',
    'the light terminal background',
  );
});

test('the search hides sections, the About section shows the version, Help opens the shortcuts', async () => {
  await page.keyboard.press('Control+,');
  const search = page.locator('input[placeholder="설정 검색..."]');
  await search.fill(' 테마');
  await page.getByText('검색 결과가 없습니다.').waitFor();
  await search.fill('ver');
  assert.deepEqual(
    await page.locator('[data-settings-page] section').evaluateAll((s) => s.map((e) => e.id)),
    ['settings-about'],
  );
  await waitFor(
    async () => /^\d+\.\d+\.\d+/.test(await page.textContent('[data-app-version]')),
    'the version',
  );
  await page.getByRole('button', { name: '오픈소스 라이선스' }).click();
  await waitFor(
    async () => ((await page.textContent('[data-license-notice]')) ?? '').length > 100,
    'the open-source notice',
  );

  await search.fill('');
  await page.click('[role="menubar"] >> text=Help');
  await page.click('[role="menu"] >> text=단축키 보기');
  await waitFor(
    async () =>
      (await page.textContent('[data-settings-nav][aria-current]').catch(() => null)) === '단축키',
    'the shortcut section marked active',
  );
});
