// A local shell through the real program in serve mode: the page opens a session, watches it,
// types into it and receives the shell's output, which serve mode sends as binary frames
// [kind][length of the session id][session id][bytes] (kind 1 output, 2 the recent output a
// watch asked for) to the pages that watch the session.
import assert from 'node:assert/strict';
import { after, before, test } from 'node:test';
import { needs, openPage, startApp } from './harness.mjs';

let app;
let browser;
let page;

before(async () => {
  app = await startApp();
  ({ browser, page } = await openPage(app));
  await page.goto(app.url);
  await page.waitForFunction(() => sessionStorage.getItem('nuvrel-secret'));
});

after(async () => {
  await browser?.close();
  await app?.stop();
});

/**
 * Opens a session with `create` ({ cmd, args }) over a raw page connection, types
 * `echo hello` and resolves once the echo's output came back, after closing the session.
 */
function echoThroughSession(create) {
  return page.evaluate(
    (create) =>
      new Promise((resolve, reject) => {
        const secret = sessionStorage.getItem('nuvrel-secret');
        const ws = new WebSocket(`ws://${location.host}/ipc?secret=${secret}&label=main`);
        const timer = setTimeout(
          () => reject(new Error(`no echo; output so far: ${JSON.stringify(output)}`)),
          15000,
        );
        const decoder = new TextDecoder();
        let output = '';
        let sessionId = null;
        const statuses = [];
        let nextId = 1;
        const pending = new Map();
        const call = (cmd, args) =>
          new Promise((res, rej) => {
            const id = nextId++;
            pending.set(id, { res, rej });
            ws.send(JSON.stringify({ id, cmd, args }));
          });
        ws.binaryType = 'arraybuffer';
        ws.onerror = () => reject(new Error('websocket failed'));
        const outputFrame = (buffer) => {
          const bytes = new Uint8Array(buffer);
          if (bytes[0] !== 1 && bytes[0] !== 2)
            throw new Error(`unknown binary frame kind ${bytes[0]}`);
          const idEnd = 2 + bytes[1];
          return {
            session_id: new TextDecoder().decode(bytes.subarray(2, idEnd)),
            data: bytes.subarray(idEnd),
          };
        };
        ws.onmessage = async (ev) => {
          if (ev.data instanceof ArrayBuffer) {
            const frame = outputFrame(ev.data);
            if (frame.session_id !== sessionId) return;
            output += decoder.decode(frame.data, { stream: true });
            if (/[\r\n]hello\r\n/.test(output)) {
              clearTimeout(timer);
              await call('close_session', { sessionId });
              const listed = await call('list_sessions', {});
              ws.close();
              resolve({ sessionId, output, statuses, listed });
            }
            return;
          }
          const m = JSON.parse(ev.data);
          if (typeof m.event === 'string') {
            // "Running" comes before the command's answer, so statuses are kept for any id.
            if (m.event === 'session:status') statuses.push(m.payload);
            return;
          }
          const p = pending.get(m.id);
          if (!p) return;
          pending.delete(m.id);
          if ('ok' in m) p.res(m.ok);
          else p.rej(new Error(m.error));
        };
        ws.onopen = async () => {
          try {
            await call('plugin:event|listen', {
              event: 'session:output',
              target: { kind: 'Any' },
              handler: 1,
            });
            await call('plugin:event|listen', {
              event: 'session:status',
              target: { kind: 'Any' },
              handler: 2,
            });
            sessionId = await call(create.cmd, create.args);
            ws.send(JSON.stringify({ output: 'watch', session_id: sessionId, replay: true }));
            const bytes = Array.from(new TextEncoder().encode('echo hello\n'));
            const written = await call('session_write', { sessionId, data: bytes });
            if (written !== null) throw new Error(`session_write gave ${JSON.stringify(written)}`);
          } catch (e) {
            clearTimeout(timer);
            reject(e);
          }
        };
      }),
    create,
  );
}

test('a local session echoes what the page types', async () => {
  const result = await echoThroughSession({
    cmd: 'create_local_session',
    args: { request: { cols: 80, rows: 24, shell_path: '/bin/bash', working_dir: null } },
  });
  assert.match(
    result.sessionId,
    /^[0-9a-f]{8}-[0-9a-f]{4}-4[0-9a-f]{3}-[89ab][0-9a-f]{3}-[0-9a-f]{12}$/,
  );
  assert.match(result.output, /[\r\n]hello\r\n/);
  assert.deepEqual(result.statuses[0], { session_id: result.sessionId, status: 'Running' });
  assert.deepEqual(result.listed, []);
});

const sshPort = Number(process.env.NUVREL_TEST_SSH_PORT ?? 0);
test(
  'an SSH session with a password echoes what the page types',
  { skip: needs('the test sshd', sshPort) },
  async () => {
    const result = await echoThroughSession({
      cmd: 'create_session',
      args: {
        request: {
          host: '127.0.0.1',
          port: sshPort,
          username: process.env.NUVREL_TEST_SSH_USER,
          auth: { type: 'password', password: process.env.NUVREL_TEST_SSH_PASSWORD },
          cols: 80,
          rows: 24,
        },
      },
    });
    assert.match(result.output, /[\r\n]hello\r\n/);
    assert.deepEqual(
      result.statuses
        .filter((st) => st.session_id === result.sessionId)
        .map((st) => st.status)
        .slice(0, 2),
      ['Connecting', 'Running'],
    );
    assert.deepEqual(result.listed, []);
  },
);

test('a missing shell is refused with its text', async () => {
  const r = await page.evaluate(
    () =>
      new Promise((resolve, reject) => {
        const secret = sessionStorage.getItem('nuvrel-secret');
        const ws = new WebSocket(`ws://${location.host}/ipc?secret=${secret}&label=main`);
        ws.onerror = () => reject(new Error('websocket failed'));
        ws.onopen = () =>
          ws.send(
            JSON.stringify({
              id: 1,
              cmd: 'create_local_session',
              args: { request: { cols: 80, rows: 24, shell_path: '/no/such/shell' } },
            }),
          );
        ws.onmessage = (ev) => {
          const m = JSON.parse(ev.data);
          if (m.id !== 1) return;
          ws.close();
          resolve(m);
        };
      }),
  );
  assert.deepEqual(r, { id: 1, error: '지정한 셸을 찾을 수 없습니다: /no/such/shell' });
});
