// The workbench page in headless Chromium driven over a bare DevTools pipe: only the page,
// script and input domains, so the browser does what a user's does. Playwright's own session
// also records the network, which reports every WebSocket frame (payload included) to the
// driver: during a flood that costs the browser and the driver a core between them, on the
// measured side only.
//
//   const w = await openBareWorkbench();               // measure.js loaded before the page
//   const id = await w.evaluate(() => window.__nuvrelBench.openTerminal());
//   await w.evaluate(async () => window.__benchPress('a'));   // a real key event
//   await w.close();
//
// openBareChromium() is the same browser without the program, for a page of another server.
import { spawn } from "node:child_process";
import fs from "node:fs";
import os from "node:os";
import path from "node:path";
import { startApp } from "../../ui/e2e/harness.mjs";

const measure = fs.readFileSync(
  path.join(import.meta.dirname, "measure.js"),
  "utf8",
);
const CHROMIUM = process.env.NUVREL_CHROMIUM || "/usr/bin/chromium";

// The page's side of a key press: a binding the driver answers once the key went in.
const pressInPage = `(() => {
  let next = 0;
  const waiting = new Map();
  window.__benchPress = (key) =>
    new Promise((resolve) => {
      const id = ++next;
      waiting.set(id, resolve);
      window.__benchKey(JSON.stringify({ id, key }));
    });
  window.__benchPressed = (id) => {
    waiting.get(id)?.();
    waiting.delete(id);
  };
})();`;

// DevTools messages over fds 3 (to the browser) and 4 (from it), each ending with a NUL.
function devtools(child) {
  let nextId = 1;
  const calls = new Map();
  const listeners = new Map();
  let buffered = "";
  child.stdio[4].setEncoding("utf8");
  child.stdio[4].on("data", (chunk) => {
    buffered += chunk;
    for (let end; (end = buffered.indexOf("\0")) >= 0;) {
      const message = JSON.parse(buffered.slice(0, end));
      buffered = buffered.slice(end + 1);
      if (message.id && calls.has(message.id)) {
        const { resolve, reject } = calls.get(message.id);
        calls.delete(message.id);
        if (message.error) reject(new Error(message.error.message));
        else resolve(message.result);
      } else if (message.method) {
        listeners.get(message.method)?.(message.params, message.sessionId);
      }
    }
  });
  const send = (method, params = {}, sessionId) =>
    new Promise((resolve, reject) => {
      const id = nextId++;
      calls.set(id, { resolve, reject });
      child.stdio[3].write(
        JSON.stringify({ id, method, params, sessionId }) + "\0",
      );
    });
  return { send, on: (method, fn) => listeners.set(method, fn) };
}

// What a key name ("a".."z", "Shift+KeyQ", "Control+c") sends, as the browser's own events.
function keyEvents(name) {
  const parts = name.split("+");
  const key = parts.pop();
  const modifiers = { Shift: 8, Control: 2 };
  const held = parts.map((m) => ({
    key: m,
    code: `${m}Left`,
    vk: m === "Shift" ? 16 : 17,
  }));
  const bits = parts.reduce((n, m) => n | modifiers[m], 0);
  const letter = key.startsWith("Key") ? key.slice(3) : key;
  const shifted = parts.includes("Shift");
  const char = shifted ? letter.toUpperCase() : letter.toLowerCase();
  const code = `Key${letter.toUpperCase()}`;
  const vk = letter.toUpperCase().charCodeAt(0);
  const text = parts.includes("Control") ? undefined : char;
  const events = [];
  let down = 0;
  for (const m of held) {
    down |= modifiers[m.key];
    events.push({
      type: "rawKeyDown",
      key: m.key,
      code: m.code,
      windowsVirtualKeyCode: m.vk,
      modifiers: down,
    });
  }
  const base = {
    key: char,
    code,
    windowsVirtualKeyCode: vk,
    modifiers: bits,
  };
  events.push(
    text
      ? { type: "keyDown", text, unmodifiedText: text, ...base }
      : { type: "rawKeyDown", ...base },
  );
  events.push({ type: "keyUp", ...base });
  for (const m of held.reverse()) {
    down &= ~modifiers[m.key];
    events.push({
      type: "keyUp",
      key: m.key,
      code: m.code,
      windowsVirtualKeyCode: m.vk,
      modifiers: down,
    });
  }
  return events;
}

export async function openBareWorkbench() {
  const app = await startApp();
  try {
    const browser = await openBareChromium(() => app.stop());
    await browser.navigate(app.url);
    return { app, ...browser };
  } catch (e) {
    await app.stop();
    throw e;
  }
}

/**
 * Headless Chromium with one page, measure.js loaded before every document it shows;
 * `navigate(url)` shows one and waits until it has a status bar ([data-status-bar]).
 * `stopped` runs when it closes.
 */
export async function openBareChromium(stopped = async () => {}) {
  const profile = fs.mkdtempSync(
    path.join(os.tmpdir(), "nuvrel-bench-chromium-"),
  );
  const child = spawn(
    CHROMIUM,
    [
      "--headless",
      "--no-sandbox",
      "--disable-gpu",
      "--disable-quic",
      "--no-first-run",
      "--disable-background-networking",
      "--disable-component-update",
      "--disable-sync",
      "--remote-debugging-pipe",
      `--user-data-dir=${profile}`,
      "--window-size=1280,800",
      "about:blank",
    ],
    { stdio: ["ignore", "ignore", "ignore", "pipe", "pipe"] },
  );
  const cdp = devtools(child);
  const close = async () => {
    child.kill("SIGKILL");
    await new Promise((r) =>
      child.exitCode !== null ? r() : child.once("exit", r),
    );
    await stopped();
    fs.rmSync(profile, { recursive: true, force: true });
  };
  try {
    const { targetInfos } = await cdp.send("Target.getTargets");
    const target = targetInfos.find((t) => t.type === "page");
    const { sessionId } = await cdp.send("Target.attachToTarget", {
      targetId: target.targetId,
      flatten: true,
    });
    const page = (method, params) => cdp.send(method, params, sessionId);
    cdp.on("Runtime.bindingCalled", async ({ name, payload }) => {
      if (name !== "__benchKey") return;
      const { id, key } = JSON.parse(payload);
      for (const event of keyEvents(key))
        await page("Input.dispatchKeyEvent", event);
      await page("Runtime.evaluate", {
        expression: `window.__benchPressed(${id})`,
      });
    });
    await page("Page.enable");
    await page("Runtime.enable");
    await page("Runtime.addBinding", { name: "__benchKey" });
    await page("Page.addScriptToEvaluateOnNewDocument", {
      source: pressInPage + measure,
    });

    /** Runs `fn(arg)` in the page and returns its (awaited) value. */
    const evaluate = async (fn, arg) => {
      const { result, exceptionDetails } = await page("Runtime.evaluate", {
        expression: `(${fn})(${JSON.stringify(arg)})`,
        awaitPromise: true,
        returnByValue: true,
      });
      if (exceptionDetails)
        throw new Error(
          exceptionDetails.exception?.description ?? exceptionDetails.text,
        );
      return result.value;
    };
    const navigate = async (url) => {
      await page("Page.navigate", { url });
      const deadline = Date.now() + 30_000;
      while (
        !(await evaluate(
          () => !!document.querySelector("[data-status-bar]"),
        ).catch(() => false))
      ) {
        if (Date.now() > deadline) throw new Error(`${url} did not load`);
        await new Promise((r) => setTimeout(r, 50));
      }
    };
    return { evaluate, navigate, close };
  } catch (e) {
    await close();
    throw e;
  }
}
