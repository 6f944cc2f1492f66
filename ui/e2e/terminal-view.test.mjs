// The terminal views of the main page as a user drives them: pasting, the context menu's
// Escape, sizes after hiding, scroll positions, the working directory, renaming a tab, the
// find box's counter and a failed close. The shells start with a ~/.bashrc that replaces
// PROMPT_COMMAND, as users' rc files do.
import assert from 'node:assert/strict';
import fs from 'node:fs';
import os from 'node:os';
import path from 'node:path';
import { after, before, test } from 'node:test';
import { openWorkbench, screenshotColours, waitFor } from './workbench-page.mjs';

const CLOSE_FAILURE = '세션을 닫을 수 없습니다 (시험)';

let w;
let page;
let home;
/** While set, the page's close_session is answered with CLOSE_FAILURE instead of reaching the core. */
let failClose = false;

// Stands between the page and the program only to refuse close_session on demand; every
// other frame passes unchanged both ways.
async function interceptCommands(p) {
  // The interception reaches sockets of the page itself, not of its socket worker.
  await p.addInitScript(() => {
    window.__nuvrelSocketInPage = true;
  });
  await p.routeWebSocket(/\/ipc/, (ws) => {
    const server = ws.connectToServer();
    ws.onMessage((message) => {
      if (failClose && typeof message === 'string') {
        const m = JSON.parse(message);
        if (m.cmd === 'close_session') {
          ws.send(JSON.stringify({ id: m.id, error: CLOSE_FAILURE }));
          return;
        }
      }
      server.send(message);
    });
    server.onMessage((message) => ws.send(message));
  });
}

before(async () => {
  home = fs.mkdtempSync(path.join(os.tmpdir(), 'nuvrel-e2e-home-'));
  fs.writeFileSync(path.join(home, '.bashrc'), "PROMPT_COMMAND='history -a'\n");
  w = await openWorkbench({ app: { home }, beforeLoad: interceptCommands });
  page = w.page;
});

after(async () => {
  await w?.close();
  fs.rmSync(home, { recursive: true, force: true });
});

const containerOf = (id) => page.locator(`[data-session-container="${id}"]`);

let markers = 0;
/**
 * Types a no-op command into the session's emulator and waits until the page has sent it: a
 * keystroke the page took before would have been sent before it, in order.
 */
async function typeMarker(id) {
  const marker = `: marker-${++markers}`;
  await w.enter(id, marker);
  await waitFor(() => w.typedInto(id).includes(marker), `the marker ${marker} sent`);
  return `${marker}\r`;
}

/** Waits for the next size the page tells the session, after `count` earlier ones. */
const nextResize = (id, count) =>
  waitFor(() => w.resizesOf(id)[count]?.args, `resize ${count + 1} of ${id}`);

/**
 * Asks the shell for its size until it answers with the emulator's: the two agree once the
 * page has told the shell what the emulator fits.
 */
let asked = 0;
async function shellAtEmulatorSize(id) {
  await waitFor(async () => {
    const n = ++asked;
    await w.enter(id, `echo "SIZE$((${n}+0))=$(stty size)"`);
    const line = await waitFor(
      async () => (await w.bufferLines(id)).find((l) => l.startsWith(`SIZE${n}=`)),
      `the shell's answer ${n}`,
    );
    const { cols, rows } = await w.emulator(id);
    return line === `SIZE${n}=${rows} ${cols}`;
  }, `the shell of ${id} at its emulator's size`);
}
const menu = () => page.locator('[role="menu"]');
const searchBox = () => page.locator('[data-terminal-search] input');

let a;
let b;

test('the page root runs in strict mode', async () => {
  // A production build only marks the tree; the double mount it brings in development is
  // covered by the view's unit tests.
  const strict = await page.evaluate(() => {
    const root = document.getElementById('root');
    const key = Object.keys(root).find((k) => k.startsWith('__reactContainer$'));
    return root[key]?.child?.elementType === Symbol.for('react.strict_mode');
  });
  assert.equal(strict, true);
});

test('cd in a fresh terminal reaches the page, though the rc file replaced PROMPT_COMMAND', async () => {
  a = await w.openLocalTerminal();
  for (const dir of ['/tmp', '/']) {
    await w.enter(a, `cd ${dir}`);
    await waitFor(
      async () => (await containerOf(a).getAttribute('data-cwd')) === dir,
      `the working directory ${dir}`,
    ).catch(async (e) => {
      throw new Error(`${e.message}; the screen: ${JSON.stringify(await w.bufferLines(a))}`, {
        cause: e,
      });
    });
  }
  // The rc file itself was read: its prompt command ran.
  await w.runUntil(a, 'echo "P=$PROMPT_COMMAND" | head -c 12; echo', 'P=history -a');
  assert.ok(w.writesOf(a).length > 0, 'the commands the page sends are seen');
});

test('with WebGL drawn in software, the terminal uses its default renderer and blinks by a timer', async () => {
  // Headless Chromium without a GPU draws WebGL with SwiftShader and reads every frame back.
  const drawn = await page.evaluate((id) => {
    const gl = document.createElement('canvas').getContext('webgl2');
    const info = gl?.getExtension('WEBGL_debug_renderer_info');
    const xterm = document.querySelector(`[data-session-container="${id}"] .xterm`);
    return {
      renderer: info ? gl.getParameter(info.UNMASKED_RENDERER_WEBGL) : null,
      canvases: xterm.querySelectorAll('.xterm-screen canvas').length,
      rows: xterm.querySelectorAll('.xterm-rows > div').length,
      ownBlink: xterm.classList.contains('nuvrel-own-blink'),
    };
  }, a);
  assert.match(drawn.renderer ?? '', /SwiftShader/);
  assert.equal(drawn.canvases, 0, 'no WebGL canvas');
  assert.ok(drawn.rows > 0, 'rows drawn by the default renderer');
  assert.ok(drawn.ownBlink);
  // The blink's phases come from the page's timer; the cursor itself runs no animation.
  const blink = await page.evaluate(async (id) => {
    const xterm = document.querySelector(`[data-session-container="${id}"] .xterm`);
    const phases = [];
    await new Promise((done) => {
      const seen = new MutationObserver(() => {
        phases.push(xterm.classList.contains('nuvrel-cursor-off'));
        if (phases.length >= 2) {
          seen.disconnect();
          done();
        }
      });
      seen.observe(xterm, { attributes: true, attributeFilter: ['class'] });
    });
    const cursor = xterm.querySelector('.xterm-cursor');
    return { phases, animation: cursor ? getComputedStyle(cursor).animationName : 'no cursor' };
  }, a);
  assert.deepEqual(new Set(blink.phases), new Set([true, false]));
  assert.equal(blink.animation, 'none');

  // Underscores are drawn, though they lie below the row's box with the usual fonts.
  const row = await page.evaluate(async (id) => {
    const term = window.__terms[id];
    // Parsed, then drawn: the frame after the write's callback shows it.
    await new Promise((parsed) => term.write('\x1b[2J\x1b[H' + '_'.repeat(30), parsed));
    await new Promise((drawn) => requestAnimationFrame(() => requestAnimationFrame(drawn)));
    const first = document.querySelector(`[data-session-container="${id}"] .xterm-rows > div`);
    const r = first.getBoundingClientRect();
    return { x: r.x, y: r.y, width: r.width, height: r.height };
  }, a);
  const png = await page.screenshot({
    clip: { x: row.x, y: row.y, width: Math.min(row.width, 200), height: row.height + 4 },
  });
  const lit = (await screenshotColours(page, png)).filter(([r, g, b]) => r + g + b > 300).length;
  assert.ok(lit > 50, `the underscores are drawn (${lit} light pixels)`);
});

test('a paste into the find box stays in the box; one into the emulator reaches the shell', async () => {
  const marker = path.join(os.tmpdir(), `nuvrel-paste-${process.pid}-${Date.now()}`);
  // Without bracketed paste the shell runs a pasted line at once.
  await w.runUntil(a, "bind 'set enable-bracketed-paste off'; echo BOUND$((1+1))", 'BOUND2');
  await page.evaluate((text) => navigator.clipboard.writeText(text), `touch ${marker}\n`);
  const typed = w.writesOf(a).length;
  await page.keyboard.press('Control+f');
  await searchBox().waitFor();
  await searchBox().press('Control+v');
  await waitFor(
    async () => (await searchBox().inputValue()) === `touch ${marker}`,
    'the pasted query',
  );
  await searchBox().press('Escape');
  await page.locator('[data-terminal-search]').waitFor({ state: 'detached' });
  // A command run after the paste: had the paste reached the shell, it would have run first.
  await w.runUntil(a, 'echo AFTER$((1+1))', 'AFTER2');
  assert.equal(fs.existsSync(marker), false, 'the shell ran the text pasted into the find box');
  assert.ok(!w.typedInto(a, typed).includes('touch'), w.typedInto(a, typed));

  await page.click(`[data-session-container="${a}"] .xterm`);
  await page.keyboard.press('Control+v');
  try {
    await waitFor(() => fs.existsSync(marker), 'the pasted command to run');
  } finally {
    fs.rmSync(marker, { force: true });
  }
});

test('Escape with the context menu open closes the menu and sends nothing', async () => {
  await page.click(`[data-session-container="${a}"] .xterm`, { button: 'right' });
  await menu().waitFor();
  const typed = w.writesOf(a).length;
  await page.keyboard.press('Escape');
  await menu().waitFor({ state: 'detached', timeout: 2000 });
  const marker = await typeMarker(a);
  assert.equal(w.typedInto(a, typed), marker, 'nothing but the marker reached the shell');
});

test('the shell ends at the emulator size after resizing while hidden; activation tells it once', async () => {
  b = await w.openLocalTerminal(); // a is hidden now
  const vp = page.viewportSize();
  try {
    // The shown terminal fits the smaller page and tells its shell; the hidden one waits.
    const resizedB = w.resizesOf(b).length;
    await page.setViewportSize({ width: vp.width - 200, height: vp.height - 60 });
    await nextResize(b, resizedB);
    const before = w.resizesOf(a).length;
    await w.activate(a);
    const told = await nextResize(a, before);
    const fitted = await w.emulator(a);
    assert.deepEqual([told.cols, told.rows], [fitted.cols, fitted.rows], 'the size it fits');
    await shellAtEmulatorSize(a);
    assert.equal(w.resizesOf(a).length - before, 1, 'one resize on activation');
    await page.setViewportSize({ width: vp.width - 196, height: vp.height - 60 });
    await shellAtEmulatorSize(a);
  } finally {
    await page.setViewportSize(vp);
  }
  await shellAtEmulatorSize(a);
});

test('a tab left at the bottom is at the bottom again, with what came while it was hidden', async () => {
  await w.activate(a);
  await w.runUntil(a, 'clear; seq 1 300', '300');
  await w.activate(b);
  // Typed into the hidden tab's emulator: its output comes while it is hidden.
  await w.runUntil(a, 'seq 301 600', '600');
  const resized = w.resizesOf(a).length;
  await w.activate(a);
  // The activation tells the shell its size once it has put the view in place.
  await nextResize(a, resized);
  const e = await w.emulator(a);
  assert.equal(e.viewportY, e.baseY, 'at the bottom');
});

test('a tab the user scrolled up keeps its place while hidden', async () => {
  await page.hover(`[data-session-container="${a}"] .xterm`);
  await page.mouse.wheel(0, -800);
  const up = await waitFor(async () => {
    const e = await w.emulator(a);
    return e.viewportY < e.baseY - 10 && e;
  }, 'a scrolled-up view');
  const place = up.viewportY;
  await w.activate(b);
  await w.runUntil(b, 'seq 1 5; echo DONE$((1+1))', 'DONE2');
  const resized = w.resizesOf(a).length;
  await w.activate(a);
  await nextResize(a, resized);
  assert.equal((await w.emulator(a)).viewportY, place, `kept line ${place}`);
  await page.hover(`[data-session-container="${a}"] .xterm`);
  await page.mouse.wheel(0, 5000);
});

test('renaming an inactive tab keeps the field until Enter and types nothing into the shell', async () => {
  const resizedB = w.resizesOf(b).length;
  await w.activate(b);
  await nextResize(b, resizedB);
  const typed = w.writesOf(a).length;
  const resizedA = w.resizesOf(a).length;
  await page.dblclick(`[data-tab-id="terminal-${a}"]`);
  const field = page.locator(`[data-tab-id="terminal-${a}"] input`);
  await field.waitFor({ timeout: 3000 });
  // The click activates the tab; its activation (focus included) is done once it told its size.
  await nextResize(a, resizedA);
  await page.keyboard.type('logs');
  await page.keyboard.press('Enter');
  await field.waitFor({ state: 'detached' });
  assert.equal(await page.textContent(`[data-tab-id="terminal-${a}"] span.truncate`), 'logs');
  const marker = await typeMarker(a);
  assert.equal(w.typedInto(a, typed), marker, 'the new name went to the shell');
});

test('the find box counts the match it highlights', async () => {
  await w.activate(a);
  await w.runUntil(a, 'clear; w=need; for i in 1 2 3 4; do echo "${w}le $i"; done', 'needle 4');
  await page.keyboard.press('Control+f');
  await searchBox().waitFor();
  // Typed key by key: every keystroke searches on, as the user types.
  await searchBox().pressSequentially('needle');
  const count = page.locator('[data-search-count]');
  const highlighted = () =>
    page.evaluate((id) => {
      const t = window.__terms[id];
      const at = t.getSelectionPosition();
      if (!at) return undefined;
      const text = t.buffer.active.getLine(at.start.y).translateToString(true);
      return text.match(/^needle (\d)$/)?.[1];
    }, a);
  // Every step moves the highlight; the counter names the match highlighted.
  let shown;
  for (const step of ['typed', 'Enter', 'Enter', 'Enter', 'Enter', 'Shift+Enter']) {
    if (step !== 'typed') await searchBox().press(step);
    const before = shown;
    shown = await waitFor(async () => {
      const at = await highlighted();
      return at && at !== before && (await count.textContent()) === `${at}/4` && at;
    }, `the counter naming the highlighted match after ${step}`);
  }
  await searchBox().press('Escape');
});

test('a close the core refuses shows the failure and keeps the tab', async () => {
  failClose = true;
  try {
    await page.click(`[data-tab-id="terminal-${b}"] [data-tab-close]`);
    await page.getByText(`세션 종료 실패: ${CLOSE_FAILURE}`).waitFor();
  } finally {
    failClose = false;
  }
  assert.equal(await page.locator(`[data-tab-id="terminal-${b}"]`).count(), 1);
});
