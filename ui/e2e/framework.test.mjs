// The application spine against the real program in serve mode: both pages load under the
// content security policy, commands travel over the page's WebSocket, and the server refuses
// connections without the secret or from another Host or Origin.
import assert from 'node:assert/strict';
import { spawn } from 'node:child_process';
import http from 'node:http';
import net from 'node:net';
import { after, before, test } from 'node:test';
import { callFromPage, openPage, startApp, upgradeStatus, watchPage } from './harness.mjs';
import { PROJECT_VERSION } from './project-version.mjs';

let app;
let browser;
let context;
let page;
let violations;
let consoleErrors;

before(async () => {
  app = await startApp();
  ({ browser, context, page, violations, consoleErrors } = await openPage(app));
  await page.goto(app.url);
  await page.waitForFunction(() => document.getElementById('root')?.childElementCount > 0);
});

after(async () => {
  await browser?.close();
  await app?.stop();
});

test('the main page loads with its title, its policy and no violation', async () => {
  assert.equal(await page.title(), 'Nuvrel');
  // The secret left the address bar at once.
  assert.ok(!page.url().includes('nuvrel-secret'), page.url());
  const res = await page.request.get(new URL('/', app.origin).href);
  const csp = res.headers()['content-security-policy'];
  assert.match(csp, /^default-src 'self'; script-src 'self'( 'sha256-[A-Za-z0-9+/]{43}='){3};/);
  assert.match(csp, /frame-src blob:; object-src 'none'; base-uri 'none'/);
  assert.deepEqual(await violations(), []);
  assert.deepEqual(
    consoleErrors.filter((e) => /Content Security Policy/i.test(e)),
    [],
  );
});

test('commands resolve, unknown ones reject with the dispatcher text', async () => {
  assert.deepEqual(await callFromPage(page, 'get_app_info'), { ok: { version: PROJECT_VERSION } });
  assert.deepEqual(await callFromPage(page, 'x'), { error: 'Command x not found' });
  assert.deepEqual(await callFromPage(page, 'GET_APP_INFO'), {
    error: 'Command GET_APP_INFO not found',
  });
  const notice = await callFromPage(page, 'get_third_party_licenses');
  assert.ok(notice.ok.startsWith('# Third-Party Licenses\r\n\r\n'));
});

test('a framework command outside the permission table is refused', async () => {
  const r = await callFromPage(page, 'plugin:window|set_size', { size: { width: 10, height: 10 } });
  assert.ok(r.error, JSON.stringify(r));
  assert.match(r.error, /plugin:window\|set_size not allowed/);
  const listen = await callFromPage(page, 'plugin:event|listen', {
    event: 'tab:removed',
    handler: 1,
  });
  assert.ok('ok' in listen, JSON.stringify(listen));
});

test('the mini-window page loads under the policy and knows its label', async () => {
  const created = await callFromPage(page, 'create_mini_window', {
    tabId: 'terminal-x',
    tabData: { type: 'terminal', sessionId: 'x', label: 'x', customLabel: null },
  });
  assert.ok(created.ok, JSON.stringify(created));
  const label = created.ok.window_id;
  assert.match(label, /^mini-[0-9a-f]{8}-[0-9a-f]{4}-4[0-9a-f]{3}-[89ab][0-9a-f]{3}-[0-9a-f]{12}$/);
  const announced = await app.waitForWindow((w) => w.label === label);
  assert.equal(
    announced.url,
    `${app.origin}/src/mini-window.html?label=${label}#nuvrel-secret=${app.secret}`,
  );
  const mini = await context.newPage();
  const miniViolations = await watchPage(mini);
  await mini.goto(announced.url);
  assert.equal(await mini.title(), 'Nuvrel - Mini Window');
  await mini.waitForFunction(() => document.getElementById('root')?.childElementCount > 0);
  assert.deepEqual(await callFromPage(mini, 'get_app_info'), { ok: { version: PROJECT_VERSION } });
  assert.deepEqual(await miniViolations(), []);
  await mini.close();
});

test('the WebSocket needs the secret, the own Origin and the own Host', async () => {
  const own = `127.0.0.1:${app.port}`;
  assert.equal(await upgradeStatus(app), 101);
  assert.equal(await upgradeStatus(app, { path: '/ipc?label=main' }), 403);
  assert.equal(await upgradeStatus(app, { path: `/ipc?secret=${'0'.repeat(64)}&label=main` }), 403);
  assert.equal(await upgradeStatus(app, { origin: 'http://evil.example' }), 403);
  assert.equal(await upgradeStatus(app, { origin: null }), 403);
  assert.equal(await upgradeStatus(app, { host: `evil.example:${app.port}` }), 403);
  assert.equal(
    await upgradeStatus(app, { host: own, origin: `http://localhost:${app.port + 1}` }),
    403,
  );
  // A browser page of another origin cannot connect either.
  const other = await context.newPage();
  const blocked = await other.evaluate(
    ({ port, secret }) =>
      new Promise((resolve) => {
        const ws = new WebSocket(`ws://127.0.0.1:${port}/ipc?secret=${secret}&label=main`);
        ws.onopen = () => resolve('open');
        ws.onerror = () => resolve('refused');
      }),
    { port: app.port, secret: app.secret },
  );
  assert.equal(blocked, 'refused');
  await other.close();
});

test('a port that cannot be bound is a fatal start-up error with exit code 101', async () => {
  const blocker = net.createServer();
  await new Promise((r) => blocker.listen(0, '127.0.0.1', r));
  const { port } = blocker.address();
  try {
    const child = spawn(process.env.NUVREL_BIN, ['--serve', '--port', String(port)], {
      env: { ...process.env, HOME: app.home },
      stdio: ['ignore', 'pipe', 'pipe'],
    });
    let stderr = '';
    child.stderr.on('data', (d) => (stderr += d));
    const timer = setTimeout(() => child.kill('SIGKILL'), 10_000);
    const code = await new Promise((r) => child.on('exit', r));
    clearTimeout(timer);
    assert.equal(code, 101);
    assert.match(stderr, /building the application failed: cannot listen on 127\.0\.0\.1/);
  } finally {
    blocker.close();
  }
});

test('a page of another origin cannot frame the program, even with its address', async () => {
  const framer = http.createServer((req, res) => {
    res.writeHead(200, { 'Content-Type': 'text/html' });
    res.end(
      `<iframe id="f" src="${app.url}"></iframe>` +
        `<script>f.onload = () => { document.title = 'frame done'; };</script>`,
    );
  });
  await new Promise((r) => framer.listen(0, '127.0.0.1', r));
  const other = await context.newPage();
  try {
    const messages = [];
    other.on('console', (m) => messages.push(m.text()));
    await other.goto(`http://127.0.0.1:${framer.address().port}/`);
    await other.waitForFunction(() => document.title === 'frame done');
    const framed = other.frames().find((f) => f !== other.mainFrame());
    assert.ok(!framed.url().startsWith(app.origin), framed.url());
    assert.equal(await framed.$('#root'), null);
    assert.ok(
      messages.some((m) => /frame-ancestors 'none'/.test(m)),
      messages.join('\n'),
    );
  } finally {
    await other.close();
    framer.closeAllConnections();
    await new Promise((r) => framer.close(r));
  }
});

test('the secret is printed only in the announcements, never in the log', async () => {
  const traced = await startApp({ env: { NUVREL_LOG: 'trace' } });
  try {
    const { browser: b, page: p } = await openPage(traced);
    try {
      await p.goto(traced.url);
      assert.deepEqual(await callFromPage(p, 'get_app_info'), { ok: { version: PROJECT_VERSION } });
    } finally {
      await b.close();
    }
    // Standard output carries the announcements only; the log goes to standard error.
    const others = traced
      .stdout()
      .split('\n')
      .filter((l) => !/^nuvrel: (serving|window) /.test(l));
    assert.deepEqual(others, []);
    assert.match(
      traced.stderr(),
      / DEBUG nuvrel_app_lib::framework::serve_transport: page connected/,
    );
    assert.ok(!traced.stderr().includes(traced.secret));
  } finally {
    await traced.stop();
  }
});
