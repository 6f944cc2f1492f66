// The program's resident memory while the page saves a large file to an SSH session and reads it
// back, through serve mode's WebSocket against the test sshd: `write_remote_file` with the bytes
// as the page sends them (a JSON array of byte values), then `read_remote_file` of the same file.
// For each save: the growth of the peak over the idle figure before it, and what is left a moment
// after the reply. The bytes read back are hashed against those sent.
// Goals: a 10 MiB save grows the program by at most 64 MB at its peak and it returns to within
// 16 MB of where it was.
//
//   NUVREL_BIN=build/ci/app/nuvrel scripts/with-test-services \
//     node bench/files/save_memory.mjs [MiB, default 10] [saves, default 3]
import { spawn } from 'node:child_process';
import crypto from 'node:crypto';
import fs from 'node:fs';
import { createRequire } from 'node:module';
import path from 'node:path';

const require = createRequire(path.resolve(import.meta.dirname, '../../ui/package.json'));
const WebSocket = require('ws');

const MIB = 1024 * 1024;
const SIZE = Number(process.argv[2] ?? 10) * MIB;
const SAVES = Number(process.argv[3] ?? 3);
const GOAL_PEAK_MB = 64;
const GOAL_LEFT_MB = 16;
const bin = process.env.NUVREL_BIN;
const ssh = {
  port: Number(process.env.NUVREL_TEST_SSH_PORT ?? 0),
  user: process.env.NUVREL_TEST_SSH_USER,
  password: process.env.NUVREL_TEST_SSH_PASSWORD,
};
if (!bin || !ssh.port) {
  console.error('needs NUVREL_BIN and the test sshd: run under scripts/with-test-services');
  process.exit(2);
}

const program = spawn(bin, ['--serve', '--port', '0'], { stdio: ['ignore', 'pipe', 'inherit'] });
const url = await new Promise((resolve, reject) => {
  let out = '';
  program.stdout.on('data', (d) => {
    out += d;
    const m = /nuvrel: serving (http:\S+)/.exec(out);
    if (m) resolve(m[1]);
  });
  program.once('exit', (code) => reject(new Error(`the program ended (${code})`)));
});
const resident = () =>
  Number(/^VmRSS:\s+(\d+) kB/m.exec(fs.readFileSync(`/proc/${program.pid}/status`, 'utf8'))[1]) *
  1024;

const { host } = new URL(url);
const secret = /nuvrel-secret=([0-9a-f]+)/.exec(url)[1];
const ws = new WebSocket(`ws://${host}/ipc?secret=${secret}&label=main`, {
  origin: `http://${host}`,
  maxPayload: 256 * MIB,
});
await new Promise((resolve, reject) => {
  ws.once('open', resolve);
  ws.once('error', reject);
});
let nextId = 1;
const waiting = new Map();
const statuses = [];
let statusSeen = () => {};
ws.on('message', (data, binary) => {
  if (binary) return;
  const m = JSON.parse(data.toString());
  if (m.event === 'session:status') {
    statuses.push(m.payload);
    statusSeen();
  }
  if (m.id !== undefined && waiting.has(m.id)) {
    waiting.get(m.id)(m);
    waiting.delete(m.id);
  }
});
// `text` is the message as written, for arguments the page writes itself.
const call = (cmd, args, text) =>
  new Promise((resolve, reject) => {
    const id = nextId++;
    waiting.set(id, (m) => (m.error !== undefined ? reject(new Error(m.error)) : resolve(m.ok)));
    ws.send(text ? text(id) : JSON.stringify({ id, cmd, args }));
  });

try {
  const sessionId = await call('create_session', {
    request: {
      host: '127.0.0.1',
      port: ssh.port,
      username: ssh.user,
      auth: { type: 'password', password: ssh.password },
      cols: 80,
      rows: 24,
    },
  });
  await new Promise((resolve) => {
    statusSeen = () => {
      if (statuses.some((s) => s.session_id === sessionId && s.status === 'Running')) resolve();
    };
    statusSeen();
  });
  const remotePath = `/tmp/nuvrel-save-memory-${process.pid}.bin`;
  const rows = [];
  for (let i = 0; i < SAVES; i++) {
    const bytes = crypto.randomBytes(SIZE);
    const sent = crypto.createHash('sha256').update(bytes).digest('hex');
    // The page's form: a JSON array of the byte values.
    const array = JSON.stringify(Array.from(bytes));
    const head = { cmd: 'write_remote_file', args: { sessionId, remotePath } };
    const text = (id) =>
      `${JSON.stringify({ id, ...head }).slice(0, -2)},"content":${array}}}`;
    await call('get_app_info', {});
    const idle = resident();
    // The peak of the save and, apart, that of the read back.
    let peak = idle;
    let readPeak = idle;
    let reading = false;
    const sampler = setInterval(() => {
      const now = resident();
      if (reading) readPeak = Math.max(readPeak, now);
      else peak = Math.max(peak, now);
    }, 5);
    const t0 = Date.now();
    await call('write_remote_file', null, text);
    const saveMs = Date.now() - t0;
    const afterSave = resident();
    reading = true;
    const t1 = Date.now();
    const read = await call('read_remote_file', { sessionId, remotePath, maxSize: SIZE });
    const readMs = Date.now() - t1;
    clearInterval(sampler);
    const back = crypto.createHash('sha256').update(Buffer.from(read.data)).digest('hex');
    await call('get_app_info', {});
    const left = resident();
    rows.push({ idle, peak, readPeak, afterSave, left, saveMs, readMs, intact: back === sent });
  }
  await call('close_session', { sessionId });

  const mb = (b) => (b / 1e6).toFixed(1);
  console.log(`load: ${fs.readFileSync('/proc/loadavg', 'utf8').trim()}`);
  console.log(`${SAVES} saves of ${SIZE / MIB} MiB (JSON text ${(JSON.stringify(Array.from(crypto.randomBytes(1024))).length / 1024).toFixed(2)} bytes per byte), each read back`);
  for (const r of rows) {
    console.log(
      `  idle ${mb(r.idle)} MB, save's peak +${mb(r.peak - r.idle)} MB (the read's +${mb(r.readPeak - r.idle)} MB), after the save +${mb(r.afterSave - r.idle)} MB, after the read +${mb(r.left - r.idle)} MB; save ${r.saveMs} ms, read ${r.readMs} ms; ${r.intact ? 'bytes intact' : 'BYTES DIFFER'}`,
    );
  }
  const median = (xs) => [...xs].sort((a, b) => a - b)[Math.floor(xs.length / 2)];
  const peakGrowth = median(rows.map((r) => r.peak - r.idle));
  // The goals are the save's: its peak, and what it leaves once answered.
  const leftGrowth = median(rows.map((r) => r.afterSave - r.idle));
  console.log(
    `median save's peak growth ${mb(peakGrowth)} MB (goal: at most ${GOAL_PEAK_MB}), median left after the save ${mb(leftGrowth)} MB (goal: at most ${GOAL_LEFT_MB})`,
  );
  process.exitCode =
    rows.every((r) => r.intact) && peakGrowth <= GOAL_PEAK_MB * 1e6 && leftGrowth <= GOAL_LEFT_MB * 1e6
      ? 0
      : 1;
} finally {
  ws.close();
  program.kill('SIGTERM');
}
