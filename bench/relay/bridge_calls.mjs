// MCP clients of @modelcontextprotocol/sdk, as agents are, on three ways to the relay:
//   bridge:          over standard input and output on the bridge command, through the SSH
//                    reverse forward (the remote agent's way);
//   bridge_no_ssh:   the same client on the same bridge script sending to the relay's own port,
//                    so without the forward (what the script itself costs);
//   straight:        the SDK's Streamable HTTP client straight to the relay (the same kind of
//                    client on the way an agent on this machine takes);
// and two without the SDK, a client that only writes the request and parses the reply line:
//   bridge_raw:      on standard input and output of the bridge command, through the forward,
//                    the reply's pieces joined once (what the bridge and the forward cost);
//   raw:             one HTTP POST straight to the relay, the body joined once and parsed.
// Each round, the sides taking turns going first, one 5 MiB reply (bulk_reply) on each; then,
// through the bridge, a fast call alone and the same call sent 200 ms after a slow one
// (bulk_slow), the order of the two taking turns too.
// Then a 2 MiB argument (bulk_echo) through the bridge and straight, the SDK's clients both.
// Beside them, what the SDK's stdio client alone spends taking a 5 MiB reply line as a pipe hands
// it over, in 64 KiB pieces (its ReadBuffer joins each piece to all before it), with no bridge:
// sdk_stdio_read_5mib_ms, part of both bridge sides' figures.
// Usage: node bridge_calls.mjs <npm dir> <rounds> <slow ms> <relay port> <token> <commands>
//   <commands>: JSON {"bridge": [command, args...], "bridge_no_ssh": [command, args...]}
//   (bridge_raw runs the bridge command)
// Prints one JSON line: each figure's times in ms, or {"error": "..."}.
import { spawn } from "node:child_process";
import http from "node:http";
import { createRequire } from "node:module";

const [npmDir, rounds, slowMs, port, token, commands] = process.argv.slice(2);
const require = createRequire(npmDir + "/");
const { Client } = require("@modelcontextprotocol/sdk/client/index.js");
const {
  StdioClientTransport,
} = require("@modelcontextprotocol/sdk/client/stdio.js");
const {
  StreamableHTTPClientTransport,
} = require("@modelcontextprotocol/sdk/client/streamableHttp.js");

const options = { timeout: 120000 };
const replyBytes = 5 * 1024 * 1024;
const stdioClient = async (name, [command, ...args]) => {
  const client = new Client({ name, version: "1.0.0" });
  await client.connect(
    new StdioClientTransport({ command, args, stderr: "inherit" }),
    options,
  );
  return client;
};

const timed = async (client, name, args) => {
  const start = performance.now();
  const result = await client.callTool(
    { name, arguments: args },
    undefined,
    options,
  );
  const ms = performance.now() - start;
  const text = result.content.map((c) => c.text ?? "").join("");
  return { ms, text };
};
const checked = ({ ms, text }) => {
  if (text.length !== replyBytes)
    throw new Error(`a reply of ${text.length} bytes`);
  return ms;
};
const reply = async (client) =>
  checked(await timed(client, "bulk_reply", { mib: 5 }));
// A 2 MiB argument (over curl's 1 MiB mark for asking "Expect: 100-continue").
const argumentText = "a".repeat(2 * 1024 * 1024);
const bigArgument = async (client) => {
  const { ms, text } = await timed(client, "bulk_echo", { text: argumentText });
  if (text !== String(argumentText.length))
    throw new Error(`the argument came as ${text} bytes`);
  return ms;
};

const replyText = (message) => {
  if (!message.result)
    throw new Error(`no result: ${JSON.stringify(message).slice(0, 300)}`);
  return message.result.content.map((c) => c.text ?? "").join("");
};
let nextId = 1;
const bulkRequest = () =>
  JSON.stringify({
    jsonrpc: "2.0",
    id: nextId++,
    method: "tools/call",
    params: { name: "bulk_reply", arguments: { mib: 5 } },
  });

// The bridge command with a client of its own: each reply line's pieces kept and joined once.
const rawStdioClient = ([command, ...args]) => {
  const child = spawn(command, args, { stdio: ["pipe", "pipe", "inherit"] });
  const waiting = [];
  let pieces = [];
  child.stdout.on("data", (chunk) => {
    for (let at = chunk.indexOf(10); at !== -1; at = chunk.indexOf(10)) {
      pieces.push(chunk.subarray(0, at));
      const line = Buffer.concat(pieces).toString("utf8");
      pieces = [];
      chunk = chunk.subarray(at + 1);
      waiting.shift()?.(JSON.parse(line));
    }
    if (chunk.length) pieces.push(chunk);
  });
  return {
    call: async () => {
      const start = performance.now();
      const message = await new Promise((resolve) => {
        waiting.push(resolve);
        child.stdin.write(bulkRequest() + "\n");
      });
      return checked({
        ms: performance.now() - start,
        text: replyText(message),
      });
    },
    close: async () => {
      child.stdin.end();
      await new Promise((resolve) => child.once("exit", resolve));
    },
  };
};

// One POST straight to the relay on a kept-alive connection, the body joined once and parsed.
const rawHttpClient = () => {
  const agent = new http.Agent({ keepAlive: true, maxSockets: 1 });
  return {
    call: async () => {
      const start = performance.now();
      const body = bulkRequest();
      const message = await new Promise((resolve, reject) => {
        const request = http.request(
          {
            host: "127.0.0.1",
            port: Number(port),
            path: "/mcp",
            method: "POST",
            agent,
            headers: {
              "Content-Type": "application/json",
              Accept: "application/json, text/event-stream",
              "Content-Length": Buffer.byteLength(body),
              "X-Nuvrel-Token": token,
            },
          },
          (response) => {
            const pieces = [];
            response.on("data", (piece) => pieces.push(piece));
            response.on("end", () => {
              try {
                resolve(JSON.parse(Buffer.concat(pieces).toString("utf8")));
              } catch (e) {
                reject(e);
              }
            });
            response.on("error", reject);
          },
        );
        request.on("error", reject);
        request.end(body);
      });
      return checked({
        ms: performance.now() - start,
        text: replyText(message),
      });
    },
    close: async () => agent.destroy(),
  };
};

const { ReadBuffer } = require("@modelcontextprotocol/sdk/shared/stdio.js");
const stdioRead = () => {
  const line = Buffer.from(
    JSON.stringify({
      jsonrpc: "2.0",
      id: 1,
      result: { content: [{ type: "text", text: "r".repeat(replyBytes) }] },
    }) + "\n",
  );
  const buffer = new ReadBuffer();
  const start = performance.now();
  let message = null;
  for (let at = 0; at < line.length; at += 65536) {
    buffer.append(line.subarray(at, at + 65536));
    message = buffer.readMessage() ?? message;
  }
  if (!message) throw new Error("the reply line was not read");
  return performance.now() - start;
};

const clients = {};
try {
  const given = JSON.parse(commands);
  clients.bridge = await stdioClient("bench-bridge", given.bridge);
  clients.bridge_no_ssh = await stdioClient(
    "bench-bridge-no-ssh",
    given.bridge_no_ssh,
  );
  clients.straight = new Client({ name: "bench-straight", version: "1.0.0" });
  await clients.straight.connect(
    new StreamableHTTPClientTransport(new URL(`http://127.0.0.1:${port}/mcp`), {
      requestInit: { headers: { "X-Nuvrel-Token": token } },
    }),
    options,
  );
  // The SDK's clients answer reply(); the raw ones call() themselves.
  clients.bridge_raw = rawStdioClient(given.bridge);
  clients.raw = rawHttpClient();
  const bridge = clients.bridge;
  const alone = async () => (await timed(bridge, "bulk_slow", { ms: 0 })).ms;
  const besideSlow = async () => {
    const slow = timed(bridge, "bulk_slow", { ms: Number(slowMs) });
    await new Promise((r) => setTimeout(r, 200));
    const fast = await timed(bridge, "bulk_slow", { ms: 0 });
    const slowDone = await slow;
    if (slowDone.ms < fast.ms + 200)
      throw new Error("the fast call waited for the slow one");
    return fast.ms;
  };
  const sides = ["bridge", "bridge_no_ssh", "straight", "bridge_raw", "raw"];
  const once = (side) =>
    clients[side].call ? clients[side].call() : reply(clients[side]);
  // Every side warmed up (Node's compiler, the first connections).
  for (const side of sides) await once(side);
  await alone();
  stdioRead();
  const out = {
    fast_alone_ms: [],
    fast_beside_slow_ms: [],
    sdk_stdio_read_5mib_ms: [],
    bridge_2mib_argument_ms: [],
    straight_2mib_argument_ms: [],
  };
  for (const side of sides) out[`${side}_5mib_ms`] = [];
  for (let round = 0; round < Number(rounds); ++round) {
    for (let turn = 0; turn < sides.length; ++turn) {
      const side = sides[(round + turn) % sides.length];
      out[`${side}_5mib_ms`].push(await once(side));
    }
    out.sdk_stdio_read_5mib_ms.push(stdioRead());
    const argumentSides =
      round % 2 === 0 ? ["bridge", "straight"] : ["straight", "bridge"];
    for (const side of argumentSides)
      out[`${side}_2mib_argument_ms`].push(await bigArgument(clients[side]));
    if (round % 2 === 0) {
      out.fast_alone_ms.push(await alone());
      out.fast_beside_slow_ms.push(await besideSlow());
    } else {
      out.fast_beside_slow_ms.push(await besideSlow());
      out.fast_alone_ms.push(await alone());
    }
  }
  console.log(JSON.stringify(out));
} catch (e) {
  console.log(JSON.stringify({ error: String(e?.message ?? e) }));
}
for (const client of Object.values(clients))
  await client.close().catch(() => {});
