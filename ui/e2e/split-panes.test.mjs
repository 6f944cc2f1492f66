// The split's right pane against the real program: it draws its session's screen when it is
// made, and keeps its emulator and screen through tab switches.
import assert from 'node:assert/strict';
import { after, before, test } from 'node:test';
import { openWorkbench, waitFor } from './workbench-page.mjs';

let w;
let page;
/** The sessions in the order opened, and the line each printed before the split. */
const ids = [];
const early = {};

/** Every emulator the page makes, in order, with its session (the initScript keeps the last). */
function recordEveryTerminal() {
  window.__everyTerminal = [];
  const hooks = window.__nuvrelTerminalHooks;
  const onTerminal = hooks.onTerminal;
  hooks.onTerminal = (id, term) => {
    window.__everyTerminal.push({ id, term });
    onTerminal(id, term);
  };
}

before(async () => {
  w = await openWorkbench({ beforeLoad: (p) => p.addInitScript(recordEveryTerminal) });
  page = w.page;
  for (const name of ['a', 'b', 'c']) {
    const id = await w.openLocalTerminal();
    await w.runUntil(id, `echo early-${name}-$((1+1))`, `early-${name}-2`);
    early[id] = `early-${name}-2`;
    ids.push(id);
  }
});

after(async () => {
  await w?.close();
});

/** The right pane's emulator: its session, its lines and how many emulators its session had. */
const rightPane = () =>
  page.evaluate(() => {
    const entry = window.__everyTerminal.findLast(({ term }) =>
      term.element?.closest('[data-split-pane="right"]'),
    );
    if (!entry) return null;
    const buf = entry.term.buffer.active;
    const lines = [];
    for (let i = 0; i < buf.length; i++) lines.push(buf.getLine(i).translateToString(true));
    const made = window.__everyTerminal.filter((e) => e.id === entry.id).length;
    return { id: entry.id, lines, made, marked: !!entry.term.element.dataset.testMark };
  });

test("the right pane draws its session's screen, and keeps it through tab switches", async () => {
  const last = ids[2];
  await page.click(`[data-session-container="${last}"] .xterm`);
  await page.keyboard.press('Control+\\');
  // Three sessions: the picker lists the other two.
  await page.locator('[aria-label="세션 선택"] button').first().click();
  await page.locator('[data-split-pane="right"]').waitFor();
  const made = await waitFor(async () => {
    const pane = await rightPane();
    return pane && pane.lines.includes(early[pane.id]) && pane;
  }, "the right pane with its session's earlier output");
  const right = made.id;
  const other = ids.find((id) => id !== right && id !== last);

  await page.click('[data-split-pane="right"] .xterm');
  await page.keyboard.type('echo typed-right-$((6*7))');
  await page.keyboard.press('Enter');
  await waitFor(async () => (await rightPane()).lines.includes('typed-right-42'), 'the output');
  await page.evaluate(() => {
    const pane = document.querySelector('[data-split-pane="right"] .xterm');
    pane.dataset.testMark = '1';
  });

  for (const tab of [other, last, other]) {
    await w.activate(tab);
    await page.locator(`[data-session-container="${tab}"] [data-split-pane="left"]`).waitFor();
    const pane = await rightPane();
    assert.equal(pane.id, right);
    assert.ok(pane.marked, 'the same emulator');
    assert.equal(pane.made, made.made, 'no emulator made again');
    assert.ok(pane.lines.includes(early[right]) && pane.lines.includes('typed-right-42'));
  }
  // Typing there still reaches its session, and shows.
  await page.click('[data-split-pane="right"] .xterm');
  await page.keyboard.type('echo after-switch-$((2*4))');
  await page.keyboard.press('Enter');
  await waitFor(async () => (await rightPane()).lines.includes('after-switch-8'), 'new output');

  // The right session's own tab: the third session takes the pane, drawn with its screen.
  await w.activate(right);
  await waitFor(async () => {
    const pane = await rightPane();
    return pane?.id === last && pane.lines.includes(early[last]);
  }, 'the next session in the pane');
});
