// The MCP panel against the real program: the relay switch with its built-in servers, an
// external stdio server (the real @modelcontextprotocol/server-everything) added from the
// dialog, started with its tool count, edited, stopped and removed; and an agent's tool calls
// through the relay, from a local terminal and from the host of an SSH session with remote
// access, answered on their approval cards; and the Google row's sign-in, which the page
// opens in a tab of its own; and a stranger holding 2,000 half-sent connections to serve mode
// and to the relay of a program with few descriptors. One file, as the relay's port is fixed
// and the tests take turns with it.
import assert from 'node:assert/strict';
import { spawn } from 'node:child_process';
import fs from 'node:fs';
import net from 'node:net';
import path from 'node:path';
import readline from 'node:readline';
import { after, before, test } from 'node:test';
import { axeFindings } from './axe-page.mjs';
import { callFromPage, needs } from './harness.mjs';
import { readmeScreenshot } from './readme-screenshots.mjs';
import {
  DIALOG,
  fillAddress,
  needsSshd,
  newSessionRow,
  openConnectDialog,
  sessionRows,
  ssh,
} from './ssh-page.mjs';
import { openWorkbench, waitFor } from './workbench-page.mjs';

const EVERYTHING = path.resolve(
  import.meta.dirname,
  '../../core/tests/mcp/npm/node_modules/@modelcontextprotocol/server-everything/dist/index.js',
);
const needsEverything = needs(
  `${EVERYTHING} (scripts/setup runs npm ci in core/tests/mcp/npm)`,
  fs.existsSync(EVERYTHING),
);
// The external server whose echo tool the agent cases call (never read-only to the policy).
const AGENT_SERVER = {
  id: 'everything-agent',
  name: 'Everything',
  transport: { type: 'stdio' },
  command: process.execPath,
  args: [EVERYTHING, 'stdio'],
};
const NPM_DIR = path.resolve(import.meta.dirname, '../../core/tests/mcp/npm/node_modules');
const AGENT_CALL = path.resolve(import.meta.dirname, 'fixtures/agent-call.mjs');
const RELAY_PORT = 9800;
// The native remote-access tests write into the same home of the test sshd's user.
const REMOTE_HOME_LOCK = '/tmp/nuvrel-test-remote-home.lock';

/** Whether 127.0.0.1:port can be bound right now (the relay's port is fixed). */
function portFree(port) {
  return new Promise((resolve) => {
    const server = net.createServer();
    server.once('error', () => resolve(false));
    server.listen(port, '127.0.0.1', () => server.close(() => resolve(true)));
  });
}

let w;
let page;
const text = (selector) => page.textContent(selector);

/**
 * Answers the one waiting approval card of an echo call with `button`; `picture` names the
 * README picture of the card, when one is to be taken.
 */
async function answerCard(button, picture) {
  const card = await page.waitForSelector('[data-approval-card]', { timeout: 30_000 });
  assert.match(await card.textContent(), /tool\.call:echo/);
  assert.match(await text('[data-status-bar]'), /1 요청/);
  assert.ok(await page.$('[data-sidebar="right"]'), 'the right sidebar opened by itself');
  if (picture) await readmeScreenshot(page, picture);
  await card.$(`button:text-is("${button}")`).then((b) => b.click());
  await page.waitForSelector('[data-approval-card]', { state: 'detached' });
  assert.doesNotMatch(await text('[data-status-bar]'), /요청/);
}

before(async () => {
  w = await openWorkbench();
  page = w.page;
  await page.click('button[aria-label="MCP"]');
  await page.waitForSelector('[data-panel="mcp"]');
});

after(async () => {
  if (page) await callFromPage(page, 'mcp_stop_relay').catch(() => {});
  await w?.close();
});

test('with the default configuration no group runs and every token row asks for a token', async () => {
  await waitFor(
    async () => (await text('[data-section="builtin"]')).includes('내장 서비스 (0/7)'),
    'the built-in header',
  );
  for (const key of ['slack', 'notion', 'jira', 'github'])
    assert.match(await text(`[data-service-row="${key}"]`), /토큰 설정/);
  assert.equal(await page.$('[data-remote-add]'), null, 'remote access hidden while off');
});

const GOOGLE_ROW = '[data-service-row="google-workspace"]';

test('Google sign-in without a client registration names the file to write, at once', async () => {
  const clientFile = path.join(w.app.home, '.nuvrel/oauth/google-client.json');
  assert.ok(!fs.existsSync(clientFile));
  await page.click(`${GOOGLE_ROW} [data-oauth-connect="google"]`);
  // Not after the 120 s the sign-in would wait for a browser.
  await waitFor(
    async () => (await text(GOOGLE_ROW)).includes('google-client.json'),
    'the row naming the file',
    10_000,
  );
  const shown = await text(GOOGLE_ROW);
  for (const part of ['~/.nuvrel/oauth/google-client.json', '"client_id"', '"client_secret"'])
    assert.ok(shown.includes(part), `${part} in ${shown}`);
  assert.ok(await page.$(`${GOOGLE_ROW} [data-oauth-connect="google"]`), 'the button is back');
});

test('with a registration the page opens the sign-in address in a new tab', async () => {
  const clientFile = path.join(w.app.home, '.nuvrel/oauth/google-client.json');
  fs.mkdirSync(path.dirname(clientFile), { recursive: true });
  fs.writeFileSync(clientFile, JSON.stringify({ client_id: 'e2e.apps', client_secret: 's' }));
  // Google's page is played here; nothing leaves the machine.
  await page
    .context()
    .route('https://accounts.google.com/**', (r) =>
      r.fulfill({ contentType: 'text/html', body: '<title>Google</title>' }),
    );
  const popup = page.waitForEvent('popup');
  await page.click(`${GOOGLE_ROW} [data-oauth-connect="google"]`);
  const tab = await popup;
  await tab.waitForLoadState();
  const url = new URL(tab.url());
  assert.equal(`${url.origin}${url.pathname}`, 'https://accounts.google.com/o/oauth2/v2/auth');
  assert.equal(url.searchParams.get('client_id'), 'e2e.apps');
  const redirect = new URL(url.searchParams.get('redirect_uri'));
  assert.equal(redirect.hostname, '127.0.0.1');
  assert.match(await text(GOOGLE_ROW), /브라우저에서 인증 중/);
  // A browser coming back with another state is refused before any token request.
  await tab.goto(`${redirect.origin}/?code=c&state=not-this-run`);
  await waitFor(
    async () => (await text(GOOGLE_ROW)).includes('state 파라미터 불일치'),
    'the refusal in the row',
  );
  assert.ok(await page.$(`${GOOGLE_ROW} [data-oauth-connect="google"]`), 'the button is back');
  await tab.close();
});

test('the relay switch starts the relay on its port with System Tools and HTTP Fetch', async (t) => {
  if (!(await portFree(RELAY_PORT))) {
    t.skip(`127.0.0.1:${RELAY_PORT} is taken by another program; the relay cannot bind it`);
    return;
  }
  const relaySwitch = 'button[role="switch"][aria-label="MCP 릴레이 토글"]';
  await page.click(relaySwitch);
  await page.waitForSelector(`${relaySwitch}[aria-checked="true"]`);
  assert.equal(await text('[data-relay-port]'), `포트: ${RELAY_PORT}`);
  await waitFor(
    async () => (await text('[data-section="builtin"]')).includes('내장 서비스 (2/7)'),
    'two running groups after the refresh',
  );
  for (const key of ['system-tools', 'http-fetch'])
    assert.match(await text(`[data-service-row="${key}"]`), /자동/);
  await readmeScreenshot(page, 'mcp-panel');
  // No SSH session is open: nothing to offer remote access to.
  assert.equal(await page.$eval('[data-remote-add]', (b) => b.disabled), true);
  await page.click(relaySwitch);
  await page.waitForSelector(`${relaySwitch}[aria-checked="false"]`);
  assert.equal(await page.$('[data-relay-port]'), null);
});

test('an external stdio server added from the dialog starts with its tool count', async (t) => {
  if (needsEverything) return t.skip(needsEverything);
  await page.click('button[title="외부 MCP 서버 추가"]');
  const dialog = '[data-mcp-server-dialog]';
  await page.waitForSelector(dialog);
  await page.fill(`${dialog} input[name="name"]`, '  Everything  ');
  await page.fill(`${dialog} input[name="command"]`, process.execPath);
  await page.fill(`${dialog} input[name="args"]`, `${EVERYTHING}   stdio`);
  await page.click(`${dialog} [data-mcp-submit]`);
  await page.waitForSelector(dialog, { state: 'detached' });

  const row = await page.waitForSelector('[data-server-row]');
  const id = await row.getAttribute('data-server-row');
  const rowSel = `[data-server-row="${id}"]`;
  assert.match(await text(rowSel), /Everything/);
  assert.match(await text(rowSel), new RegExp(`stdio$`));
  assert.match(await text('[data-section="external"]'), /외부 서버 \(1\)/);

  await page.click(`${rowSel} button[title="시작"]`);
  await page.waitForSelector(`${rowSel}[data-status="running"] [data-tool-count]`, {
    timeout: 30_000,
  });
  const listed = await callFromPage(page, 'mcp_list_servers');
  const tools = listed.ok.find((s) => s.config.id === id).tools.length;
  assert.ok(tools > 0);
  assert.equal(await text(`${rowSel} [data-tool-count]`), `${tools} 도구`);

  await page.click(`${rowSel} button[title="중지"]`);
  await page.waitForSelector(`${rowSel}[data-status="idle"]`);
  assert.equal(await page.$(`${rowSel} [data-tool-count]`), null);

  // Editing keeps the id and the arguments (a running server shows the configuration it was
  // started with, so the edit is made while it is stopped).
  await page.click(`${rowSel} button[title="편집"]`);
  await page.waitForSelector(dialog);
  assert.equal(await page.inputValue(`${dialog} input[name="args"]`), `${EVERYTHING} stdio`);
  await page.fill(`${dialog} input[name="name"]`, 'Everything 2');
  await page.click(`${dialog} [data-mcp-submit]`);
  await waitFor(async () => (await text(rowSel))?.includes('Everything 2'), 'the new name');

  await page.click(`${rowSel} button[title="삭제"]`);
  await page.waitForSelector(rowSel, { state: 'detached' });
  assert.match(await text('[data-section="external"]'), /없음 — \+ 버튼으로 추가/);
});

test('editing without a change saves an HTTP server and arguments with spaces as stored', async () => {
  const stored = [
    {
      id: 'e2e-http',
      name: 'Remote',
      transport: { type: 'http', url: 'http://127.0.0.1:9/mcp' },
      autoStart: false,
    },
    {
      id: 'e2e-spaces',
      name: 'Spaces',
      transport: { type: 'stdio' },
      command: process.execPath,
      args: ['/path with space/x.js', '--name', 'a  b'],
      env: { GREETING: 'hello world' },
      autoStart: false,
    },
  ];
  for (const config of stored) await callFromPage(page, 'mcp_register_server', { config });
  const configs = async () =>
    Object.fromEntries(
      (await callFromPage(page, 'mcp_list_servers')).ok
        .filter((s) => s.config.id.startsWith('e2e-'))
        .map((s) => [s.config.id, s.config]),
    );
  const before = await configs();
  assert.deepEqual(Object.keys(before).sort(), ['e2e-http', 'e2e-spaces']);
  // The panel lists them again at a server's event: the HTTP one fails to start (nothing
  // listens on port 9).
  await callFromPage(page, 'mcp_start_server', { serverId: 'e2e-http' });
  for (const { id } of stored) await page.waitForSelector(`[data-server-row="${id}"]`);
  assert.deepEqual(await axeFindings(page, '[data-panel="mcp"]'), [], 'the MCP panel');
  const dialog = '[data-mcp-server-dialog]';
  for (const { id } of stored) {
    await page.click(`[data-server-row="${id}"] button[title="편집"]`);
    await page.waitForSelector(dialog);
    assert.deepEqual(await axeFindings(page, dialog), [], `the dialog of ${id}`);
    await page.click(`${dialog} [data-mcp-submit]`);
    await page.waitForSelector(dialog, { state: 'detached' });
  }
  assert.deepEqual(await configs(), before);
  for (const { id } of stored) await callFromPage(page, 'mcp_unregister_server', { serverId: id });
});

test('an agent call through the relay waits on its card: allow, deny, then allow for the session', async (t) => {
  if (needsEverything) return t.skip(needsEverything);
  if (!(await portFree(RELAY_PORT))) {
    t.skip(`127.0.0.1:${RELAY_PORT} is taken by another program; the relay cannot bind it`);
    return;
  }
  const config = AGENT_SERVER;
  assert.deepEqual(await callFromPage(page, 'mcp_register_server', { config }), { ok: null });
  await page.click('button[role="switch"][aria-label="MCP 릴레이 토글"]');
  await page.waitForSelector('button[role="switch"][aria-checked="true"]');
  assert.deepEqual(await callFromPage(page, 'mcp_start_server', { serverId: config.id }), {
    ok: null,
  });
  await page.waitForSelector('[data-server-row="everything-agent"][data-status="running"]');

  // A shell opened while the relay runs carries the relay's port and its own token.
  await page.click('button[aria-label="세션"]');
  const id = await w.openLocalTerminal();
  const resultLines = async (kind) =>
    (await w.bufferLines(id)).filter((l) => l.startsWith(`AGENT-${kind} `));
  let calls = 0;
  async function agentCall(message) {
    calls++;
    await w.enter(id, `node ${AGENT_CALL} ${NPM_DIR} echo '{"message":"${message}"}'`);
  }

  await agentCall('first');
  await answerCard('허용', 'approval');
  await waitFor(
    async () => (await resultLines('RESULT')).some((l) => l.includes('first')),
    "the allowed call's result",
    30_000,
  );

  await agentCall('second');
  await answerCard('거부');
  await waitFor(
    async () => (await resultLines('ERROR')).length === 1,
    "the denied call's error",
    30_000,
  );
  assert.equal((await resultLines('RESULT')).length, 1);

  await agentCall('third');
  await answerCard('세션 허용');
  await waitFor(
    async () => (await resultLines('RESULT')).some((l) => l.includes('third')),
    'the call allowed for the session',
    30_000,
  );
  // The session's allowance lets the next call through without a card.
  const answersBefore = w.sent.filter((m) => m.cmd === 'respond_approval').length;
  await agentCall('fourth');
  await waitFor(
    async () => (await resultLines('RESULT')).some((l) => l.includes('fourth')),
    'the next call of the session',
    30_000,
  );
  assert.equal(await page.$('[data-approval-card]'), null);
  assert.equal(w.sent.filter((m) => m.cmd === 'respond_approval').length, answersBefore);
  assert.deepEqual(
    w.sent.filter((m) => m.cmd === 'respond_approval').map((m) => m.args.decision),
    ['allow_once', 'deny', 'allow_session'],
  );
  // Both kinds of allow are recorded as approved.
  assert.deepEqual(
    await page.$$eval('[data-history-entry]', (els) => els.map((e) => e.dataset.historyEntry)),
    ['approved', 'denied', 'approved'],
  );
  assert.equal(calls, 4);
});

/** Holds the lock of the test sshd user's home until the returned release is called. */
async function lockRemoteHome() {
  const holder = spawn('flock', [REMOTE_HOME_LOCK, 'sh', '-c', 'echo locked && exec cat'], {
    stdio: ['pipe', 'pipe', 'inherit'],
  });
  await new Promise((resolve, reject) => {
    holder.once('error', reject);
    holder.once('exit', (code) => reject(new Error(`flock ended with ${code}`)));
    holder.stdout.once('data', resolve);
  });
  holder.removeAllListeners('exit');
  return () => {
    holder.stdin.end();
    return new Promise((resolve) => holder.once('exit', resolve));
  };
}

let requestId = 0;
/**
 * An agent's tools/call on the SSH host, through the bridge that remote access wrote there,
 * from its own login with the test key. Resolves with the bridge's output once the relay has
 * answered; gives up after 60 s.
 */
function remoteEcho(message) {
  return remoteRequest({
    jsonrpc: '2.0',
    id: ++requestId,
    method: 'tools/call',
    params: { name: 'echo', arguments: { message } },
  });
}

/** Sends one JSON-RPC request through the bridge script on the SSH host; its output. */
function remoteRequest(request) {
  // Named on the command line, the options keep the user's own ssh files out of the way.
  const options = ['BatchMode=yes', 'StrictHostKeyChecking=no', 'UserKnownHostsFile=/dev/null'];
  const child = spawn(
    'ssh',
    [
      ...options.flatMap((o) => ['-o', o]),
      ...['-o', 'LogLevel=ERROR', '-i', ssh.key, '-p', String(ssh.port)],
      `${ssh.user}@127.0.0.1`,
      '. ~/.nuvrel/mcp-bridge.env && ~/.nuvrel/mcp-bridge.sh',
    ],
    { stdio: ['pipe', 'pipe', 'pipe'] },
  );
  let out = '';
  let err = '';
  child.stdout.setEncoding('utf8').on('data', (c) => (out += c));
  child.stderr.setEncoding('utf8').on('data', (c) => (err += c));
  child.stdin.end(`${JSON.stringify(request)}\n`);
  const timer = setTimeout(() => child.kill('SIGKILL'), 60_000);
  return new Promise((resolve, reject) => {
    child.once('error', reject);
    child.once('close', (code) => {
      clearTimeout(timer);
      if (code === 0) resolve(out);
      else reject(new Error(`ssh ended with ${code}: ${err.trim()}`));
    });
  });
}

test('the card shows every byte a command will get, and the approved command is what runs', async (t) => {
  const relaySwitch = 'button[role="switch"][aria-label="MCP 릴레이 토글"]';
  if (!(await page.$('[data-panel="mcp"]'))) await page.click('button[aria-label="MCP"]');
  await page.waitForSelector('[data-panel="mcp"]');
  if ((await page.getAttribute(relaySwitch, 'aria-checked')) !== 'true') {
    if (!(await portFree(RELAY_PORT)))
      return t.skip(
        `127.0.0.1:${RELAY_PORT} is taken by another program; the relay cannot bind it`,
      );
    await page.click(relaySwitch);
    await page.waitForSelector(`${relaySwitch}[aria-checked="true"]`);
  }
  await waitFor(
    async () => (await text('[data-service-row="system-tools"]')).includes('자동'),
    'System Tools running',
  );
  const marker = path.join(w.app.home, 'hidden-ran');
  const script = `echo hello${' '.repeat(300)}; touch ${marker}`;
  const args = { command: '/bin/sh', args: ['-c', script] };

  await page.click('button[aria-label="세션"]');
  const id = await w.openLocalTerminal();
  await w.enter(id, `node ${AGENT_CALL} ${NPM_DIR} system_exec '${JSON.stringify(args)}'`);
  const card = await page.waitForSelector('[data-approval-card]', { timeout: 30_000 });
  assert.match(await card.textContent(), /tool\.call:system_exec/);
  const params = await card.$('[data-approval-params]');
  const shown = await params.textContent();
  assert.ok(shown.includes(JSON.stringify(script)), `the whole command on the card: ${shown}`);
  // Nothing is cut off to the side; what does not fit below scrolls, in a fixed-width font.
  const box = await params.evaluate((el) => ({
    wide: el.scrollWidth <= el.clientWidth,
    scrolls: getComputedStyle(el).overflowY,
    font: getComputedStyle(el).fontFamily,
  }));
  assert.deepEqual({ wide: box.wide, scrolls: box.scrolls }, { wide: true, scrolls: 'auto' });
  assert.match(box.font, /mono/i);
  // The size of all the call's params: at least the name and the arguments.
  const bytes = Buffer.byteLength(JSON.stringify({ name: 'system_exec', arguments: args }));
  const size = await card.$eval('[data-approval-size]', (el) => el.textContent);
  assert.match(size, /^[\d,]+바이트$/);
  assert.ok(Number(size.replace(/\D/g, '')) >= bytes, size);

  assert.ok(!fs.existsSync(marker));
  await card.$('button:text-is("허용")').then((b) => b.click());
  await waitFor(
    async () => (await w.bufferLines(id)).some((l) => l.startsWith('AGENT-RESULT ')),
    "the approved command's result",
    30_000,
  );
  assert.ok(fs.existsSync(marker), 'the command shown whole is the command that ran');
  await callFromPage(page, 'close_session', { sessionId: id });
});

test('an agent on the SSH host calls through remote access: allow, deny, then allow for the session', async (t) => {
  if (needsSshd) return t.skip(needsSshd);
  if (needsEverything) return t.skip(needsEverything);
  const showMcp = async () => {
    if (!(await page.$('[data-panel="mcp"]'))) await page.click('button[aria-label="MCP"]');
    await page.waitForSelector('[data-panel="mcp"]');
  };
  await showMcp();
  const relaySwitch = 'button[role="switch"][aria-label="MCP 릴레이 토글"]';
  const relayOn = async () => (await page.getAttribute(relaySwitch, 'aria-checked')) === 'true';
  if (!(await relayOn()) && !(await portFree(RELAY_PORT))) {
    return t.skip(`127.0.0.1:${RELAY_PORT} is taken by another program; the relay cannot bind it`);
  }
  const release = await lockRemoteHome();
  let id;
  try {
    // The echo tool of an external server (never read-only to the policy); the case before
    // leaves it registered and running when it ran.
    const servers = (await callFromPage(page, 'mcp_list_servers')).ok;
    if (!servers.some((s) => s.config.id === AGENT_SERVER.id)) {
      const registered = await callFromPage(page, 'mcp_register_server', { config: AGENT_SERVER });
      assert.deepEqual(registered, { ok: null });
    }
    if (!(await relayOn())) {
      await page.click(relaySwitch);
      await page.waitForSelector(`${relaySwitch}[aria-checked="true"]`);
    }
    const row = '[data-server-row="everything-agent"]';
    if (!(await page.$(`${row}[data-status="running"]`)))
      await callFromPage(page, 'mcp_start_server', { serverId: 'everything-agent' });
    await page.waitForSelector(`${row}[data-status="running"]`, {
      timeout: 30_000,
    });

    await page.click('button[aria-label="세션"]');
    const known = await sessionRows(page);
    await openConnectDialog(page);
    await fillAddress(page, {});
    await page.click(`${DIALOG} button:has-text("Key File")`);
    await page.fill(`${DIALOG} input[aria-label="Key file path"]`, ssh.key);
    await page.click(`${DIALOG} button[type="submit"]`);
    id = await newSessionRow(page, known);

    await showMcp();
    await page.click('[data-remote-add]');
    await page.click(`[data-picker-session="${id}"]`);
    await page.waitForSelector(`[data-forwarded-session="${id}"]`, { timeout: 30_000 });

    // One JSON-RPC reply per request line.
    const answered = async (message, button) => {
      const reply = remoteEcho(message);
      if (button) {
        // The call waits on its card: a reply or a failure before the card shows ends the wait.
        const early = reply.then((r) => {
          throw new Error(`answered without a card: ${r}`);
        });
        early.catch(() => {});
        await Promise.race([
          page.waitForSelector('[data-approval-card]', { timeout: 30_000 }),
          early,
        ]);
        await answerCard(button);
      }
      return JSON.parse((await reply).trim());
    };
    const echoed = (reply) => reply.result?.content?.[0]?.text;
    assert.equal(echoed(await answered('remote-first', '허용')), 'Echo: remote-first');
    const denied = await answered('remote-second', '거부');
    assert.equal(denied.result, undefined);
    assert.equal(denied.error.message, '도구 호출이 사용자에 의해 거부되었습니다: echo');
    assert.equal(echoed(await answered('remote-third', '세션 허용')), 'Echo: remote-third');
    // The session's allowance lets the next call through without a card.
    const answers = w.sent.filter((m) => m.cmd === 'respond_approval').length;
    assert.equal(echoed(await answered('remote-fourth')), 'Echo: remote-fourth');
    assert.equal(w.sent.filter((m) => m.cmd === 'respond_approval').length, answers);
    assert.equal(await page.$('[data-approval-card]'), null);
  } finally {
    if (id) {
      await callFromPage(page, 'mcp_teardown_remote_access', { sessionId: id });
      await callFromPage(page, 'close_session', { sessionId: id });
    }
    await release();
  }
});

const FIXTURES = path.resolve(import.meta.dirname, 'fixtures');
const HELD = 2000;

/**
 * Starts a holder of half-sent connections to `ports`; resolves with it once it holds them.
 * `ended` resolves once the program has ended every one of them.
 */
function holdConnections(ports) {
  const holder = spawn(
    process.execPath,
    [path.join(FIXTURES, 'hold-half-sent.mjs'), HELD, ...ports],
    {
      stdio: ['pipe', 'pipe', 'inherit'],
    },
  );
  let endedNow;
  const ended = new Promise((resolve) => (endedNow = resolve));
  return new Promise((resolve, reject) => {
    holder.once('exit', (code) => reject(new Error(`the holder ended with ${code}`)));
    readline.createInterface({ input: holder.stdout }).on('line', (line) => {
      if (line.startsWith('HELD ')) resolve({ holder, left: Number(line.slice(5)), ended });
      if (line === 'ENDED') endedNow();
    });
  });
}

/** How many descriptors the program has open (its limit under few-descriptors.sh is 1,024). */
const descriptors = (app) => fs.readdirSync(`/proc/${app.process.pid}/fd`).length;

/** Waits for `promise`, failing with `what` when the holder's own time runs out first. */
function within(promise, what, ms = 90_000) {
  let timer;
  const late = new Promise((_, reject) => {
    timer = setTimeout(() => reject(new Error(`${what}: not within ${ms} ms`)), ms);
  });
  return Promise.race([promise, late]).finally(() => clearTimeout(timer));
}

// Someone on this machine, with no secret, against a program under a hard limit of 1,024
// descriptors: the page reloads, a new terminal opens and a file is saved meanwhile, and an
// agent's request still gets through the relay.
test('half-sent connections of a stranger starve neither the page nor the relay', async (t) => {
  await callFromPage(page, 'mcp_stop_relay');
  const own = await openWorkbench({
    app: {
      bin: path.join(FIXTURES, 'few-descriptors.sh'),
      env: { NUVREL_REAL_BIN: process.env.NUVREL_BIN },
    },
  });
  let held;
  try {
    const relay = await portFree(RELAY_PORT);
    if (relay) assert.equal((await callFromPage(own.page, 'mcp_start_relay')).error, undefined);
    else t.diagnostic(`127.0.0.1:${RELAY_PORT} is taken by another program: serve mode only`);
    const served = Number(new URL(own.app.url).port);
    held = await holdConnections(relay ? [served, RELAY_PORT] : [served]);
    t.diagnostic(`${held.left} of the held connections still open once all were made`);
    const whileHeld = descriptors(own.app);
    t.diagnostic(`the program holds ${whileHeld} descriptors meanwhile`);
    assert.ok(whileHeld < 512, `${whileHeld} descriptors open while held`);

    await own.page.reload();
    await own.page.waitForSelector('[data-status-bar]');
    const id = await own.openLocalTerminal();
    // The program took its whole limit; the shell it starts gets the one it was started with.
    await own.runUntil(id, 'echo "SHELL=$((6 * 7)) LIMIT=$(ulimit -Sn)"', 'SHELL=42 LIMIT=256');
    const file = path.join(own.app.home, 'saved.txt');
    const content = [...Buffer.from('saved while held\n')];
    assert.deepEqual(
      await callFromPage(own.page, 'write_remote_file', {
        sessionId: id,
        remotePath: file,
        content,
      }),
      { ok: null },
    );
    assert.equal(fs.readFileSync(file, 'utf8'), 'saved while held\n');
    if (relay) {
      // The agent's first request carries its token: it is let in past the strangers.
      await own.runUntil(
        id,
        `curl -s -o /dev/null -w 'RELAY=%{http_code}\\n' -H "X-Nuvrel-Token: $NUVREL_MCP_TOKEN" ` +
          `-H 'Content-Type: application/json' -d '{"jsonrpc":"2.0","id":1,"method":"ping"}' ` +
          `http://127.0.0.1:$NUVREL_MCP_PORT/mcp`,
        'RELAY=200',
      );
    }
    // Each was ended by its bound or its header time, with the stranger holding on.
    await within(held.ended, 'the program ending the held connections');
    const ended = descriptors(own.app);
    t.diagnostic(`${ended} descriptors open once they were ended`);
    assert.ok(ended < 128, `${ended} descriptors open once the held connections were ended`);
  } finally {
    held?.holder.stdin.end();
    await callFromPage(own.page, 'mcp_stop_relay').catch(() => {});
    await own.close();
  }
});

// The same stranger on the SSH host, against the forwarded port of remote access: the
// program sees its connections come over the SSH connection, and still keeps its descriptors
// for the page, a new terminal, a save and the agent on the host.
test('half-sent connections through the reverse forward starve neither the page nor the relay', async (t) => {
  if (needsSshd) return t.skip(needsSshd);
  await callFromPage(page, 'mcp_stop_relay');
  if (!(await portFree(RELAY_PORT)))
    return t.skip(`127.0.0.1:${RELAY_PORT} is taken by another program; the relay cannot bind it`);
  const release = await lockRemoteHome();
  const own = await openWorkbench({
    app: {
      bin: path.join(FIXTURES, 'few-descriptors.sh'),
      env: { NUVREL_REAL_BIN: process.env.NUVREL_BIN },
    },
  });
  let held;
  let sshId;
  try {
    const known = await sessionRows(own.page);
    await openConnectDialog(own.page);
    await fillAddress(own.page, {});
    await own.page.click(`${DIALOG} button:has-text("Key File")`);
    await own.page.fill(`${DIALOG} input[aria-label="Key file path"]`, ssh.key);
    await own.page.click(`${DIALOG} button[type="submit"]`);
    sshId = await newSessionRow(own.page, known);
    const setup = await callFromPage(own.page, 'mcp_setup_remote_access', { sessionId: sshId });
    assert.equal(setup.error, undefined);
    held = await holdConnections([setup.ok.remote_port]);
    t.diagnostic(`${held.left} of the held connections still open once all were made`);
    const whileHeld = descriptors(own.app);
    t.diagnostic(`the program holds ${whileHeld} descriptors meanwhile`);
    assert.ok(whileHeld < 512, `${whileHeld} descriptors open while held`);

    await own.page.reload();
    await own.page.waitForSelector('[data-status-bar]');
    const id = await own.openLocalTerminal();
    await own.runUntil(id, 'echo "SHELL=$((6 * 7))"', 'SHELL=42');
    const file = path.join(own.app.home, 'saved-forward.txt');
    assert.deepEqual(
      await callFromPage(own.page, 'write_remote_file', {
        sessionId: id,
        remotePath: file,
        content: [...Buffer.from('saved while held\n')],
      }),
      { ok: null },
    );
    assert.equal(fs.readFileSync(file, 'utf8'), 'saved while held\n');
    // The agent on the host, through the same forward, with its token.
    const reply = JSON.parse(
      (await remoteRequest({ jsonrpc: '2.0', id: ++requestId, method: 'ping' })).trim(),
    );
    assert.deepEqual(reply.result, {});
    await within(held.ended, 'the program ending the held connections');
    const ended = descriptors(own.app);
    t.diagnostic(`${ended} descriptors open once they were ended`);
    assert.ok(ended < 128, `${ended} descriptors open once the held connections were ended`);
  } finally {
    held?.holder.stdin.end();
    if (sshId) {
      await callFromPage(own.page, 'mcp_teardown_remote_access', { sessionId: sshId }).catch(
        () => {},
      );
      await callFromPage(own.page, 'close_session', { sessionId: sshId }).catch(() => {});
    }
    await callFromPage(own.page, 'mcp_stop_relay').catch(() => {});
    await own.close();
    await release();
  }
});
