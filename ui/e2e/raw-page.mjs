// A page connection without a browser: the program's page WebSocket spoken over a plain TCP
// socket, so a test can stop reading it (as a frozen or throttled tab does) and read on later.
//
//   const raw = await openRawPage(app);       // handshake done, reading
//   raw.pause();                              // the socket is no longer read
//   raw.resume();
//   const reply = await raw.call('list_sessions');
//   raw.report({ output: 'watch', session_id: id });   // an output-flow report (no reply)
//   raw.close();
import crypto from 'node:crypto';
import net from 'node:net';

/**
 * @param {{port: number, secret: string}} app  as startApp gives it
 * @param {string} [label]
 */
export function openRawPage(app, label = 'main') {
  return new Promise((resolve, reject) => {
    const host = `127.0.0.1:${app.port}`;
    const socket = net.connect(app.port, '127.0.0.1');
    const key = crypto.randomBytes(16).toString('base64');
    let head = Buffer.alloc(0);
    socket.once('error', reject);
    socket.on('connect', () => {
      socket.write(
        `GET /ipc?secret=${app.secret}&label=${label} HTTP/1.1\r\nHost: ${host}\r\n` +
          `Origin: http://${host}\r\nUpgrade: websocket\r\nConnection: Upgrade\r\n` +
          `Sec-WebSocket-Key: ${key}\r\nSec-WebSocket-Version: 13\r\n\r\n`,
      );
    });
    const onHead = (chunk) => {
      head = Buffer.concat([head, chunk]);
      const end = head.indexOf('\r\n\r\n');
      if (end < 0) return;
      socket.off('data', onHead);
      if (!head.subarray(0, 12).toString().startsWith('HTTP/1.1 101')) {
        reject(new Error(`upgrade refused: ${head.subarray(0, end).toString()}`));
        socket.destroy();
        return;
      }
      resolve(rawPage(socket, head.subarray(end + 4)));
    };
    socket.on('data', onHead);
  });
}

function rawPage(socket, rest) {
  let buffer = rest;
  let nextId = 1;
  const pending = new Map();
  const stats = { binaryFrames: 0, binaryBytes: 0, textFrames: 0, closed: false };
  // A message may come in fragments: its first frame's kind, then continuations.
  let message = null;

  function frames() {
    for (;;) {
      if (buffer.length < 2) return;
      const buffer0 = buffer[0];
      const opcode = buffer0 & 0x0f;
      let length = buffer[1] & 0x7f;
      let at = 2;
      if (length === 126) {
        if (buffer.length < 4) return;
        length = buffer.readUInt16BE(2);
        at = 4;
      } else if (length === 127) {
        if (buffer.length < 10) return;
        length = Number(buffer.readBigUInt64BE(2));
        at = 10;
      }
      if (buffer.length < at + length) return;
      const payload = buffer.subarray(at, at + length);
      buffer = buffer.subarray(at + length);
      if (opcode === 1 || opcode === 2 || opcode === 0) {
        if (opcode !== 0) message = { opcode, parts: [] };
        message?.parts.push(payload);
        if ((buffer0 & 0x80) === 0 || !message) continue; // more fragments to come
        const whole = Buffer.concat(message.parts);
        const kind = message.opcode;
        message = null;
        if (kind === 2) {
          stats.binaryFrames++;
          stats.binaryBytes += whole.length;
        } else {
          stats.textFrames++;
          const m = JSON.parse(whole.toString());
          const p = typeof m.id === 'number' ? pending.get(m.id) : undefined;
          if (p) {
            pending.delete(m.id);
            p(m);
          }
        }
      } else if (opcode === 8) {
        stats.closed = true;
      } else if (opcode === 9) {
        send(10, payload); // ping: pong
      }
    }
  }
  socket.on('data', (chunk) => {
    buffer = buffer.length ? Buffer.concat([buffer, chunk]) : chunk;
    frames();
  });
  socket.on('close', () => {
    stats.closed = true;
  });
  frames();

  function send(opcode, payload) {
    const mask = crypto.randomBytes(4);
    const length = payload.length;
    const head =
      length < 126
        ? Buffer.from([0x80 | opcode, 0x80 | length])
        : Buffer.from([0x80 | opcode, 0x80 | 126, length >> 8, length & 0xff]);
    const body = Buffer.from(payload);
    for (let i = 0; i < body.length; i++) body[i] ^= mask[i % 4];
    socket.write(Buffer.concat([head, mask, body]));
  }

  return {
    stats,
    pause: () => socket.pause(),
    resume: () => socket.resume(),
    /** One command; resolves to its reply ({id, ok} or {id, error}). */
    call(cmd, args = {}) {
      const id = nextId++;
      return new Promise((resolve) => {
        pending.set(id, resolve);
        send(1, Buffer.from(JSON.stringify({ id, cmd, args })));
      });
    },
    /** An output-flow report, which has no reply. */
    report: (message) => send(1, Buffer.from(JSON.stringify(message))),
    close: () => socket.destroy(),
  };
}
