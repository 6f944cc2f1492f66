// Traffic through a port forward: a loopback echo server of the soak's own (the forward's remote
// end), and a client that writes to the forward's local port at a steady modest rate and counts
// what comes back, checked byte for byte. A connection that breaks is counted and made again.
import net from "node:net";

/** A loopback echo server; { port, close() }. */
export async function startEchoServer() {
  const sockets = new Set();
  const server = net.createServer((socket) => {
    sockets.add(socket);
    socket.on("close", () => sockets.delete(socket));
    socket.on("error", () => {});
    socket.pipe(socket);
  });
  await new Promise((r) => server.listen(0, "127.0.0.1", r));
  return {
    port: server.address().port,
    close: () => {
      for (const s of sockets) s.destroy();
      return new Promise((r) => server.close(r));
    },
  };
}

/**
 * Pushes `bytesPerSecond` to 127.0.0.1:`port` in pieces of `piece` bytes; counts
 * { sent, echoed, mismatched, reconnects, last_error }. `stop()` ends it.
 */
export function pushThrough(
  port,
  { bytesPerSecond = 64 * 1024, piece = 4096 } = {},
) {
  const counts = {
    sent: 0,
    echoed: 0,
    mismatched: 0,
    reconnects: 0,
    last_error: null,
  };
  const pattern = Buffer.alloc(piece);
  for (let i = 0; i < piece; i++) pattern[i] = i % 251;
  let socket = null;
  let stopped = false;
  // Where in the pattern the next byte back should be (bytes written cycle through it).
  let expectAt = 0;

  const open = () => {
    if (stopped) return;
    expectAt = 0;
    socket = net.connect(port, "127.0.0.1");
    socket.on("data", (chunk) => {
      for (let i = 0; i < chunk.length; i++) {
        if (chunk[i] !== pattern[expectAt]) counts.mismatched++;
        expectAt = (expectAt + 1) % piece;
      }
      counts.echoed += chunk.length;
    });
    socket.on("error", (e) => {
      counts.last_error = String(e.message);
    });
    socket.on("close", () => {
      socket = null;
      if (stopped) return;
      counts.reconnects++;
      setTimeout(open, 1000);
    });
  };
  open();
  const timer = setInterval(
    () => {
      // Only what a connection that keeps up can take: a stalled forward is not fed more.
      if (socket?.readyState === "open" && socket.writableLength < 4 * piece) {
        socket.write(pattern);
        counts.sent += piece;
      }
    },
    (1000 * piece) / bytesPerSecond,
  );
  return {
    counts,
    stop() {
      stopped = true;
      clearInterval(timer);
      socket?.destroy();
    },
  };
}

/** One short connection: `bytes` written, resolves true once all came back (false on error or
 * after 10 s), then closes. What a browser's request through a forward does to it. */
export function echoOnce(port, bytes = 4096) {
  return new Promise((resolve) => {
    let back = 0;
    const socket = net.connect(port, "127.0.0.1", () =>
      socket.write(Buffer.alloc(bytes, 7)),
    );
    const done = (ok) => {
      clearTimeout(timer);
      socket.destroy();
      resolve(ok);
    };
    const timer = setTimeout(() => done(false), 10_000);
    socket.on("data", (c) => {
      back += c.length;
      if (back >= bytes) done(true);
    });
    socket.on("error", () => done(false));
    socket.on("close", () => done(back >= bytes));
  });
}
