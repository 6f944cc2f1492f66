// The main page driven as a user would, against the real program: helpers shared by the
// workbench tests. Every emulator the page creates is reachable as window.__terms[sessionId],
// with the bytes it has consumed in window.__consumed[sessionId]; every command the page
// sends over its WebSocket is recorded in `sent`.
import { callFromPage, openPage, startApp } from './harness.mjs';

// Registered before any page script (write callbacks fire once the bytes are parsed).
export function initScript() {
  // The page's short timers still to run: start-up re-fits, debounced fits and the like (the
  // script runs in the page, so its bound is written here).
  const shortMs = 1000;
  const pending = (window.__shortTimers = new Set());
  const { setTimeout: set, clearTimeout: clear } = window;
  window.setTimeout = (fn, ms, ...rest) => {
    if (typeof fn !== 'function' || !(ms <= shortMs)) return set(fn, ms, ...rest);
    const id = set(() => {
      pending.delete(id);
      fn(...rest);
    }, ms);
    pending.add(id);
    return id;
  };
  window.clearTimeout = (id) => {
    pending.delete(id);
    clear(id);
  };
  window.__terms = {};
  window.__consumed = {};
  window.__nuvrelTerminalHooks = {
    onTerminal(id, term) {
      window.__terms[id] = term;
      window.__consumed[id] = 0;
      const write = term.write.bind(term);
      term.write = (data, cb) =>
        write(data, () => {
          window.__consumed[id] += data.length;
          cb?.();
        });
    },
  };
}

/**
 * An init script that records, for each attribute named, the value of every element carrying
 * it that is ever added to the page, however briefly: window.__added[attribute].
 */
export function recordAdded(attributes) {
  window.__added = Object.fromEntries(attributes.map((a) => [a, []]));
  const selector = attributes.map((a) => `[${a}]`).join(', ');
  const note = (el) => {
    for (const e of [el, ...el.querySelectorAll(selector)])
      for (const a of attributes)
        if (e.hasAttribute?.(a)) window.__added[a].push(e.getAttribute(a));
  };
  new MutationObserver((records) => {
    for (const r of records) for (const n of r.addedNodes) if (n.nodeType === 1) note(n);
  }).observe(document, { childList: true, subtree: true });
}

export const sleep = (ms) => new Promise((r) => setTimeout(r, ms));

/**
 * The RGB colours of a region of a screenshot (a PNG), read back in the page: one [r, g, b] per
 * pixel, row by row. Negative x and y count from the image's right and bottom edges.
 */
export function screenshotColours(page, png, { x = 0, y = 0, width, height } = {}) {
  return page.evaluate(
    async ({ b64, x, y, width, height }) => {
      const img = new Image();
      img.src = `data:image/png;base64,${b64}`;
      await img.decode();
      const c = document.createElement('canvas');
      c.width = img.width;
      c.height = img.height;
      const ctx = c.getContext('2d');
      ctx.drawImage(img, 0, 0);
      const left = x < 0 ? img.width + x : x;
      const top = y < 0 ? img.height + y : y;
      const d = ctx.getImageData(
        left,
        top,
        width ?? img.width - left,
        height ?? img.height - top,
      ).data;
      const out = [];
      for (let i = 0; i < d.length; i += 4) out.push([d[i], d[i + 1], d[i + 2]]);
      return out;
    },
    { b64: png.toString('base64'), x, y, width, height },
  );
}

export async function waitFor(fn, what, timeout = 10_000) {
  const end = Date.now() + timeout;
  for (;;) {
    const v = await fn();
    if (v) return v;
    if (Date.now() > end) throw new Error(`timed out waiting for ${what}`);
    await sleep(25);
  }
}

/**
 * Waits until the page has no short timer left to run, looked at two frames on (a terminal
 * schedules its start-up re-fits in the second frame after it starts): the re-fits, debounced
 * fits and delayed writes have then run, and what the test counts next is only what it does.
 * Needs initScript.
 */
export const pageSettled = (page) =>
  waitFor(
    () =>
      page.evaluate(
        () =>
          new Promise((resolve) =>
            requestAnimationFrame(() =>
              requestAnimationFrame(() => resolve(window.__shortTimers.size === 0)),
            ),
          ),
      ),
    'the page with no short timer left',
  );

/**
 * Starts the program and opens the main page.
 * @param {object} [options]
 * @param {object} [options.app]  options of startApp (home, env)
 * @param {(page) => Promise<void>} [options.beforeLoad]  runs before the page is loaded
 */
export async function openWorkbench(options = {}) {
  const app = await startApp(options.app);
  const { browser, page, consoleErrors } = await openPage(app, {
    viewport: { width: 1280, height: 800 },
    permissions: ['clipboard-read', 'clipboard-write'],
  });
  await page.addInitScript(initScript);
  /** Commands the page sent, in order: { cmd, args }. */
  const sent = [];
  page.on('websocket', (ws) => {
    ws.on('framesent', ({ payload }) => {
      try {
        const m = JSON.parse(String(payload));
        if (m && typeof m.cmd === 'string') sent.push({ cmd: m.cmd, args: m.args ?? {} });
      } catch {
        /* not ours */
      }
    });
  });
  await options.beforeLoad?.(page);
  await page.goto(app.url);
  await page.waitForSelector('[data-status-bar]');

  const of = (cmd) => (id) => sent.filter((m) => m.cmd === cmd && m.args.sessionId === id);
  const resizesOf = of('session_resize');
  const writesOf = of('session_write');
  /** Everything typed into the session, as text. */
  const typedInto = (id, from = 0) =>
    Buffer.from(
      writesOf(id)
        .slice(from)
        .flatMap((m) =>
          typeof m.args.data === 'string' ? [...Buffer.from(m.args.data)] : m.args.data,
        ),
    ).toString('utf8');

  /** Text of the emulator's buffer, one string per line. */
  const bufferLines = (id) =>
    page.evaluate((id) => {
      const b = window.__terms[id].buffer.active;
      const out = [];
      for (let i = 0; i < b.length; i++) out.push(b.getLine(i).translateToString(true));
      return out;
    }, id);

  /** The emulator's own size and scroll state. */
  const emulator = (id) =>
    page.evaluate((id) => {
      const t = window.__terms[id];
      const b = t.buffer.active;
      return { cols: t.cols, rows: t.rows, viewportY: b.viewportY, baseY: b.baseY };
    }, id);

  async function openLocalTerminal() {
    // The core's list as well: after a reload the views of older sessions may still be mounting.
    const known = new Set(await page.evaluate(() => Object.keys(window.__terms)));
    for (const s of (await callFromPage(page, 'list_sessions')).ok) known.add(s.id);
    await page.click('button[title="새 로컬 터미널"]');
    const id = await waitFor(
      () =>
        page.evaluate(
          (known) => Object.keys(window.__terms).find((k) => !known.includes(k)),
          [...known],
        ),
      'a new terminal',
    );
    // The prompt shows once the shell is up.
    await waitFor(async () => (await bufferLines(id)).some((l) => l.trim().length > 0), 'a prompt');
    await pageSettled(page);
    return id;
  }

  const pullsSent = () => sent.filter((m) => m.cmd === 'get_pending_merges').length;
  /**
   * Waits until the page's short timers have run (pageSettled) and it has then sent a command
   * of its own. The main page asks for pending merges every half second over the one connection
   * that carries its commands in order, so once the second ask after the timers ran is sent
   * (the first may have been on its way), every command the page posted before has been sent
   * too: a keystroke it took, a resize its debounced fit made. What is not in `sent` by then,
   * the page did not send.
   */
  async function allSent() {
    await pageSettled(page);
    const before = pullsSent();
    await waitFor(() => pullsSent() >= before + 2, 'a later command of the page');
  }

  async function run(id, command) {
    await page.click(`[data-session-container="${id}"] .xterm`);
    await page.keyboard.type(command);
    await page.keyboard.press('Enter');
  }

  /**
   * Runs a command as one input of the emulator (the command and its Enter in one write), so
   * what the test sets up does not hang on keystroke timing.
   */
  const enter = (id, command) =>
    page.evaluate(({ id, command }) => window.__terms[id].input(`${command}\r`, true), {
      id,
      command,
    });

  /** Runs a command and waits for a line its output shows. */
  async function runUntil(id, command, line) {
    await enter(id, command);
    try {
      await waitFor(async () => (await bufferLines(id)).includes(line), `the line ${line}`);
    } catch (e) {
      const shown = (await bufferLines(id)).filter((l) => l.trim()).slice(-8);
      throw new Error(`${e.message}; the screen ends with ${JSON.stringify(shown)}`, { cause: e });
    }
  }

  const activate = (id) => page.click(`[data-tab-id="terminal-${id}"]`);

  return {
    app,
    browser,
    page,
    sent,
    consoleErrors,
    resizesOf,
    writesOf,
    typedInto,
    bufferLines,
    emulator,
    openLocalTerminal,
    allSent,
    run,
    enter,
    runUntil,
    activate,
    async close() {
      await browser?.close();
      await app?.stop();
    },
  };
}
