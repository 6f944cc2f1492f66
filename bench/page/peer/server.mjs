// A minimal web terminal to measure the page against, as one would build it with the usual
// parts: xterm.js (the page's version and, in headless Chromium, its renderer) in a plain page,
// node-pty and ws on the server. The server sends the terminal's output as binary messages as
// it comes and pauses the terminal while 2 MiB are not yet acknowledged; the page acknowledges
// what its emulator has parsed and sends keys as text. One shell per connection.
//
//   node server.mjs      # prints "PEER_URL http://127.0.0.1:<port>/?key=<secret>"
import crypto from "node:crypto";
import fs from "node:fs";
import http from "node:http";
import os from "node:os";
import path from "node:path";
import pty from "node-pty";
import { WebSocketServer } from "ws";

const WINDOW = 2 * 1024 * 1024;
const here = import.meta.dirname;
const key = crypto.randomBytes(16).toString("hex");
// The shell starts as the program's does in the benchmarks: in a home of its own.
const home = fs.mkdtempSync(path.join(os.tmpdir(), "nuvrel-peer-home-"));
process.on("SIGTERM", () => {
  fs.rmSync(home, { recursive: true, force: true });
  process.exit(0);
});
const files = {
  "/": [path.join(here, "index.html"), "text/html"],
  "/peer.js": [path.join(here, "peer.js"), "text/javascript"],
  "/xterm.js": [
    path.join(here, "node_modules/@xterm/xterm/lib/xterm.js"),
    "text/javascript",
  ],
  "/addon-fit.js": [
    path.join(here, "node_modules/@xterm/addon-fit/lib/addon-fit.js"),
    "text/javascript",
  ],
  "/xterm.css": [
    path.join(here, "node_modules/@xterm/xterm/css/xterm.css"),
    "text/css",
  ],
};

// Only a caller that has the secret of this run is answered.
const allowed = (req) =>
  new URL(req.url, "http://x").searchParams.get("key") === key;

const server = http.createServer((req, res) => {
  const file = files[new URL(req.url, "http://x").pathname];
  if (!file || !allowed(req)) {
    res.writeHead(404).end();
    return;
  }
  res.writeHead(200, { "content-type": file[1] });
  res.end(fs.readFileSync(file[0]));
});

const wss = new WebSocketServer({ noServer: true });
server.on("upgrade", (req, socket, head) => {
  if (new URL(req.url, "http://x").pathname !== "/pty" || !allowed(req)) {
    socket.destroy();
    return;
  }
  wss.handleUpgrade(req, socket, head, (ws) => serve(ws));
});

function serve(ws) {
  const term = pty.spawn("bash", [], {
    name: "xterm-256color",
    cols: 80,
    rows: 24,
    cwd: home,
    env: { ...process.env, HOME: home },
    encoding: null,
  });
  let inFlight = 0;
  let paused = false;
  term.onData((bytes) => {
    ws.send(bytes, { binary: true });
    inFlight += bytes.length;
    if (!paused && inFlight >= WINDOW) {
      paused = true;
      term.pause();
    }
  });
  term.onExit(() => ws.close());
  ws.on("message", (data, binary) => {
    if (binary) return;
    const m = JSON.parse(String(data));
    if (typeof m.input === "string") term.write(m.input);
    if (typeof m.ack === "number") {
      inFlight -= m.ack;
      if (paused && inFlight < WINDOW) {
        paused = false;
        term.resume();
      }
    }
    if (Array.isArray(m.resize)) term.resize(m.resize[0], m.resize[1]);
  });
  ws.on("close", () => term.kill());
}

server.listen(0, "127.0.0.1", () => {
  const { port } = server.address();
  console.log(`PEER_URL http://127.0.0.1:${port}/?key=${key}`);
});
