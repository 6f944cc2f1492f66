// End-to-end harness: starts `nuvrel --serve --port 0` (the program named by NUVREL_BIN),
// reads the page URL it prints, drives Debian's Chromium with playwright-core, and stops
// everything by itself (also when a test file fails or the runner exits early).
//
//   import { startApp, openPage } from './harness.mjs';
//   const app = await startApp();                      // { url, port, origin, secret, ... }
//   const { browser, page, violations } = await openPage(app);
//   await page.goto(app.url);
//   const mini = await app.waitForWindow((w) => w.label.startsWith('mini-'));
//   ...
//   await browser.close(); await app.stop();
import { spawn } from 'node:child_process';
import fs from 'node:fs';
import http from 'node:http';
import os from 'node:os';
import path from 'node:path';
import readline from 'node:readline';
import { chromium } from 'playwright-core';

const CHROMIUM = process.env.NUVREL_CHROMIUM || '/usr/bin/chromium';
const CHROMIUM_ARGS = [
  '--no-sandbox',
  '--disable-gpu',
  '--disable-quic',
  '--no-first-run',
  '--disable-background-networking',
  '--disable-component-update',
  '--disable-sync',
];

/**
 * Why a test that needs `what` cannot run, or false when it can. Under
 * scripts/with-test-services (NUVREL_TEST_SERVICES) a missing service is an error instead, so a
 * run meant to check the service cannot pass by skipping its tests.
 */
export function needs(what, available) {
  if (available) return false;
  if (process.env.NUVREL_TEST_SERVICES)
    throw new Error(`missing under scripts/with-test-services: ${what}`);
  return `needs ${what}: run under scripts/with-test-services`;
}

const live = new Set();
function stopAllNow() {
  for (const child of live) {
    try {
      child.kill('SIGKILL');
    } catch {
      /* already gone */
    }
  }
}
process.on('exit', stopAllNow);
for (const sig of ['SIGINT', 'SIGTERM']) {
  process.on(sig, () => {
    stopAllNow();
    process.exit(130);
  });
}

function defaultBinary() {
  const bin = process.env.NUVREL_BIN;
  if (bin) return bin;
  const guess = path.resolve(import.meta.dirname, '../../build/main/app/nuvrel');
  if (fs.existsSync(guess)) return guess;
  throw new Error('NUVREL_BIN is not set: point it at the built nuvrel program');
}

/**
 * Starts the program in serve mode.
 * @param {object} [options]
 * @param {string} [options.bin]   program path (default NUVREL_BIN)
 * @param {number} [options.port]  0: the system picks one
 * @param {string} [options.home]  HOME for the program (default: a fresh temporary folder, removed on stop)
 * @param {Record<string,string>} [options.env]  extra environment
 * @param {number} [options.timeout]  ms to wait for the serving line
 */
export async function startApp(options = {}) {
  const bin = options.bin ?? defaultBinary();
  const ownHome = !options.home;
  const home = options.home ?? fs.mkdtempSync(path.join(os.tmpdir(), 'nuvrel-e2e-'));
  const env = {
    ...process.env,
    HOME: home,
    XDG_DATA_HOME: path.join(home, '.local/share'),
    XDG_CONFIG_HOME: path.join(home, '.config'),
    XDG_CACHE_HOME: path.join(home, '.cache'),
    NO_COLOR: '1',
    ...options.env,
  };
  const child = spawn(bin, ['--serve', '--port', String(options.port ?? 0)], {
    env,
    stdio: ['ignore', 'pipe', 'pipe'],
  });
  live.add(child);

  const stdoutLines = [];
  let stderrText = '';
  /** @type {{label: string, url: string}[]} */
  const windows = [];
  const waiters = new Set();
  const notify = () => {
    for (const w of waiters) w();
  };
  let exited = null;
  const exitPromise = new Promise((resolve) => {
    child.on('exit', (code, signal) => {
      exited = { code, signal };
      live.delete(child);
      notify();
      resolve(exited);
    });
  });
  child.stderr.setEncoding('utf8');
  child.stderr.on('data', (chunk) => {
    stderrText += chunk;
  });
  let serving = null;
  readline.createInterface({ input: child.stdout }).on('line', (line) => {
    stdoutLines.push(line);
    let m = /^nuvrel: serving (\S+)$/.exec(line);
    if (m) serving = m[1];
    m = /^nuvrel: window (\S+) (\S+)$/.exec(line);
    if (m) windows.push({ label: m[1], url: m[2] });
    notify();
  });

  const waitUntil = (predicate, what, timeout) =>
    new Promise((resolve, reject) => {
      const check = () => {
        const v = predicate();
        if (v) {
          cleanup();
          resolve(v);
        } else if (exited) {
          cleanup();
          reject(
            new Error(`nuvrel exited (${JSON.stringify(exited)}) before ${what}\n${stderrText}`),
          );
        }
      };
      const timer = setTimeout(() => {
        cleanup();
        reject(new Error(`timed out waiting for ${what}`));
      }, timeout);
      const cleanup = () => {
        clearTimeout(timer);
        waiters.delete(check);
      };
      waiters.add(check);
      check();
    });

  try {
    await waitUntil(() => serving, 'the serving line', options.timeout ?? 15_000);
  } catch (e) {
    child.kill('SIGKILL');
    if (ownHome) fs.rmSync(home, { recursive: true, force: true });
    throw e;
  }
  const url = new URL(serving);
  const secret = new URLSearchParams(url.hash.slice(1)).get('nuvrel-secret');
  const port = Number(url.port);
  console.error(`# nuvrel --serve chose port ${port}`);

  return {
    url: serving,
    port,
    origin: url.origin,
    secret,
    home,
    process: child,
    windows,
    stdout: () => stdoutLines.join('\n'),
    stderr: () => stderrText,
    /** The first announced window (other than main) that satisfies `predicate`. */
    waitForWindow(predicate = () => true, timeout = 10_000) {
      return waitUntil(() => windows.find(predicate), 'a window announcement', timeout);
    },
    /** Resolves with { code, signal } once the program has ended. */
    exited: () => exitPromise,
    async stop() {
      if (!exited) {
        child.kill('SIGTERM');
        const timer = setTimeout(() => child.kill('SIGKILL'), 5000);
        await exitPromise;
        clearTimeout(timer);
      }
      // A shell that got its hangup may still be writing its history there for a moment.
      for (let attempt = 0; ownHome; attempt++) {
        try {
          fs.rmSync(home, { recursive: true, force: true });
          break;
        } catch (e) {
          if (attempt >= 50) throw e;
          await new Promise((r) => setTimeout(r, 100));
        }
      }
    },
  };
}

/** Launches headless Chromium with the flags this machine needs. */
export function launchBrowser(options = {}) {
  return chromium.launch({
    executablePath: CHROMIUM,
    headless: true,
    args: CHROMIUM_ARGS,
    ...options,
  });
}

// Records every content-security-policy violation a page reports.
function recordViolations() {
  window.__cspViolations = [];
  document.addEventListener('securitypolicyviolation', (e) => {
    window.__cspViolations.push({
      directive: e.violatedDirective,
      blocked: e.blockedURI,
      source: e.sourceFile,
    });
  });
}

/**
 * A browser and a page for the program. The page is not navigated yet (add init scripts,
 * then `page.goto(app.url)`).
 * @returns {Promise<{browser, context, page, violations: () => Promise<object[]>, consoleErrors: string[]}>}
 */
export async function openPage(app, contextOptions = {}) {
  const browser = await launchBrowser();
  const context = await browser.newContext(contextOptions);
  const page = await context.newPage();
  await page.addInitScript(recordViolations);
  const consoleErrors = [];
  page.on('console', (msg) => {
    if (msg.type() === 'error') consoleErrors.push(msg.text());
  });
  page.on('pageerror', (err) => consoleErrors.push(String(err)));
  return {
    browser,
    context,
    page,
    consoleErrors,
    /** Violations reported in the page so far (securitypolicyviolation events). */
    violations: (p = page) => p.evaluate(() => window.__cspViolations ?? []),
  };
}

/** Adds the violation recorder to another page of the same context (e.g. a mini window). */
export async function watchPage(page) {
  await page.addInitScript(recordViolations);
  return () => page.evaluate(() => window.__cspViolations ?? []);
}

/**
 * A raw WebSocket upgrade request to the program, with any Host / Origin / path; resolves
 * with the HTTP status (101 when accepted). For testing the server's refusals.
 */
export function upgradeStatus(
  app,
  { path: target = `/ipc?secret=${app.secret}&label=main`, host, origin } = {},
) {
  return new Promise((resolve, reject) => {
    const headers = {
      Connection: 'Upgrade',
      Upgrade: 'websocket',
      'Sec-WebSocket-Version': '13',
      'Sec-WebSocket-Key': Buffer.from('nuvrel-e2e-key16').toString('base64'),
      Host: host ?? `127.0.0.1:${app.port}`,
    };
    if (origin !== null) headers.Origin = origin ?? app.origin;
    const req = http.request({
      host: '127.0.0.1',
      port: app.port,
      path: target,
      headers,
      timeout: 5000,
    });
    req.on('upgrade', (res, socket) => {
      socket.destroy();
      resolve(res.statusCode);
    });
    req.on('response', (res) => {
      res.resume();
      resolve(res.statusCode);
    });
    req.on('timeout', () => req.destroy(new Error('upgrade request timed out')));
    req.on('error', reject);
    req.end();
  });
}

/**
 * Calls a command over the page's own origin from inside `page` (a fresh WebSocket with the
 * secret the page keeps), so it travels exactly as the page's calls do. Resolves with
 * { ok } or { error }.
 */
export function callFromPage(page, cmd, args = {}) {
  return page.evaluate(
    ({ cmd, args }) =>
      new Promise((resolve, reject) => {
        const secret = sessionStorage.getItem('nuvrel-secret');
        const label = new URLSearchParams(location.search).get('label') || 'main';
        const ws = new WebSocket(
          `ws://${location.host}/ipc?secret=${secret}&label=${encodeURIComponent(label)}`,
        );
        ws.onerror = () => reject(new Error('websocket failed'));
        ws.onopen = () => ws.send(JSON.stringify({ id: 1, cmd, args }));
        ws.onmessage = (ev) => {
          const m = JSON.parse(ev.data);
          if (m.id !== 1) return;
          ws.close();
          resolve('ok' in m ? { ok: m.ok } : { error: m.error });
        };
      }),
    { cmd, args },
  );
}
