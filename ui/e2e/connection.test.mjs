// The page's connection to the program, against the real program: a call whose text the program
// cannot read is answered and the connection stays; a connection that drops comes back by
// itself, with the sessions as the program holds them; a program started anew at the same
// address is named as such. The test stands between the page and the program only to drop the
// program's end of the socket and to hold a reconnect back; every frame passes unchanged.
import assert from 'node:assert/strict';
import { after, before, test } from 'node:test';
import { startApp } from './harness.mjs';
import { openRawPage } from './raw-page.mjs';
import { DIALOG, hasErrorToast, openConnectDialog } from './ssh-page.mjs';
import { openWorkbench, recordAdded, waitFor } from './workbench-page.mjs';

let w;
let page;
/**
 * The program's end of each socket open now: the page's own, and for a moment the one of a
 * call the test makes from the page.
 */
const links = new Set();
/** While set, the page's attempts to connect are turned away before they reach the program. */
let holdDown = false;

async function standBetween(p) {
  await p.addInitScript(() => {
    window.__nuvrelSocketInPage = true;
  });
  await p.routeWebSocket(/\/ipc/, (ws) => {
    if (holdDown) {
      ws.close();
      return;
    }
    const server = ws.connectToServer();
    ws.onMessage((m) => server.send(m));
    server.onMessage((m) => ws.send(m));
    // Set, this handler passes a close from the page on itself.
    ws.onClose((code, reason) => {
      links.delete(server);
      server.close({ code, reason });
    });
    links.add(server);
  });
  await p.addInitScript(recordAdded, ['data-connection-banner']);
}

before(async () => {
  w = await openWorkbench({ beforeLoad: standBetween });
  ({ page } = w);
});

let restarted;
after(async () => {
  await w?.close();
  await restarted?.stop();
});

/** What the connection banner says ("lost", "refused"), or null while none shows. */
const banner = () =>
  page.evaluate(
    () =>
      document.querySelector('[data-connection-banner]')?.getAttribute('data-connection-banner') ??
      null,
  );
const tabOrder = () =>
  page.$$eval('[role="tab"]', (tabs) => tabs.map((t) => t.getAttribute('data-tab-id')));
const activeTab = () => page.getAttribute('[role="tab"][aria-selected="true"]', 'data-tab-id');

test('a call whose text does not read is answered, and the connection stays', async () => {
  // Half an emoji in the host field: JSON.stringify writes it as a lone surrogate escape.
  await openConnectDialog(page);
  await page.evaluate((dialog) => {
    const host = document.querySelector(`${dialog} input[aria-label="Host"]`);
    const set = Object.getOwnPropertyDescriptor(HTMLInputElement.prototype, 'value').set;
    set.call(host, `a${String.fromCharCode(0xd83d)}b`);
    host.dispatchEvent(new Event('input', { bubbles: true }));
  }, DIALOG);
  await page.fill(`${DIALOG} input[aria-label="Username"]`, 'someone');
  await page.fill(`${DIALOG} input[aria-label="Password"]`, 'x');
  await page.click(`${DIALOG} button[type="submit"]`);
  await waitFor(() => hasErrorToast(page, '연결 실패: invalid message: '), 'the refusal toast');
  // The dialog says so too, and keeps what was typed.
  assert.match(
    await page.textContent(`${DIALOG} [data-form-error]`),
    /^연결 실패: invalid message: /,
  );
  assert.equal(await page.inputValue(`${DIALOG} input[aria-label="Username"]`), 'someone');
  await page.click(`${DIALOG} button:text-is("Cancel")`);
  // The same connection carries the next calls: it never dropped.
  const id = await w.openLocalTerminal();
  await w.runUntil(id, 'echo "after-$((40+2))"', 'after-42');
  assert.deepEqual(await page.evaluate(() => window.__added['data-connection-banner']), []);
});

test('a dropped connection comes back by itself, with the sessions the program holds', async () => {
  const first = await w.openLocalTerminal();
  const second = await w.openLocalTerminal();
  const gone = await w.openLocalTerminal();
  await w.activate(first);
  await w.runUntil(first, 'echo "before-$((40+2))"', 'before-42');
  const order = await tabOrder();

  // The program's end goes, and the page's next attempts are turned away for a while.
  holdDown = true;
  for (const link of links) await link.close();
  await waitFor(async () => (await banner()) === 'lost', 'the page to say the connection is lost');
  // Meanwhile a session ends (another page of the program closes it).
  const raw = await openRawPage(w.app);
  await raw.call('close_session', { sessionId: gone });
  raw.close();
  holdDown = false;

  await waitFor(async () => (await banner()) === null, 'the connection back', 20_000);
  await waitFor(
    async () => !(await tabOrder()).includes(`terminal-${gone}`),
    'the ended session to lose its tab',
  );
  assert.deepEqual(
    await tabOrder(),
    order.filter((t) => t !== `terminal-${gone}`),
  );
  assert.equal(await activeTab(), `terminal-${first}`);
  // Each view draws its session's screen again, each line once, and takes keys and output.
  await waitFor(
    async () => (await w.bufferLines(first)).some((l) => l.trim() === 'before-42'),
    'the screen from before the drop',
  );
  const shown = await w.bufferLines(first);
  assert.equal(shown.filter((l) => l.trim() === 'before-42').length, 1, shown.join('\n'));
  await w.runUntil(first, 'echo "again-$((20+22))"', 'again-42');
  await w.activate(second);
  await w.runUntil(second, 'echo "second-$((30+12))"', 'second-42');
});

test('a program started anew at the same address is named, since the page cannot join it', async () => {
  const { port } = w.app;
  await w.app.stop();
  await waitFor(async () => (await banner()) === 'lost', 'the page to see the program go');
  restarted = await startApp({ port });
  await waitFor(
    async () => (await banner()) === 'refused',
    'the page to say it must be opened anew',
    20_000,
  );
  assert.match(
    await page.textContent('[data-connection-banner]'),
    /다시 시작되어 이 페이지로는 연결할 수 없습니다/,
  );
});
