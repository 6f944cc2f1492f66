// MCP clients of @modelcontextprotocol/sdk, as agents are, on three ways to the relay:
//   bridge:          over standard input and output on the bridge command, through the SSH
//                    reverse forward (the remote agent's way);
//   bridge_no_ssh:   the same client on the same bridge script sending to the relay's own port,
//                    so without the forward (what the script itself costs);
//   straight:        over Streamable HTTP straight to the relay.
// Each round, the sides taking turns going first, one 5 MiB reply (bulk_reply) on each; then,
// through the bridge, a fast call alone and the same call sent 200 ms after a slow one
// (bulk_slow), the order of the two taking turns too.
// Beside them, what the SDK's stdio client alone spends taking a 5 MiB reply line as a pipe hands
// it over, in 64 KiB pieces (its ReadBuffer joins each piece to all before it), with no bridge:
// sdk_stdio_read_5mib_ms, part of both bridge sides' figures.
// Usage: node bridge_calls.mjs <npm dir> <rounds> <slow ms> <relay port> <token> <commands>
//   <commands>: JSON {"bridge": [command, args...], "bridge_no_ssh": [command, args...]}
// Prints one JSON line: each figure's times in ms, or {"error": "..."}.
import { createRequire } from "node:module";

const [npmDir, rounds, slowMs, port, token, commands] = process.argv.slice(2);
const require = createRequire(npmDir + "/");
const { Client } = require("@modelcontextprotocol/sdk/client/index.js");
const { StdioClientTransport } = require("@modelcontextprotocol/sdk/client/stdio.js");
const {
  StreamableHTTPClientTransport,
} = require("@modelcontextprotocol/sdk/client/streamableHttp.js");

const options = { timeout: 120000 };
const replyBytes = 5 * 1024 * 1024;
const stdioClient = async (name, [command, ...args]) => {
  const client = new Client({ name, version: "1.0.0" });
  await client.connect(new StdioClientTransport({ command, args, stderr: "inherit" }), options);
  return client;
};

const timed = async (client, name, args) => {
  const start = performance.now();
  const result = await client.callTool({ name, arguments: args }, undefined, options);
  const ms = performance.now() - start;
  const text = result.content.map((c) => c.text ?? "").join("");
  return { ms, text };
};
const reply = async (client) => {
  const { ms, text } = await timed(client, "bulk_reply", { mib: 5 });
  if (text.length !== replyBytes) throw new Error(`a reply of ${text.length} bytes`);
  return ms;
};

const { ReadBuffer } = require("@modelcontextprotocol/sdk/shared/stdio.js");
const stdioRead = () => {
  const line = Buffer.from(
    JSON.stringify({ jsonrpc: "2.0", id: 1, result: { content: [{ type: "text", text: "r".repeat(replyBytes) }] } }) + "\n",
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
  clients.bridge_no_ssh = await stdioClient("bench-bridge-no-ssh", given.bridge_no_ssh);
  clients.straight = new Client({ name: "bench-straight", version: "1.0.0" });
  await clients.straight.connect(
    new StreamableHTTPClientTransport(new URL(`http://127.0.0.1:${port}/mcp`), {
      requestInit: { headers: { "X-Nuvrel-Token": token } },
    }),
    options,
  );
  const bridge = clients.bridge;
  const alone = async () => (await timed(bridge, "bulk_slow", { ms: 0 })).ms;
  const besideSlow = async () => {
    const slow = timed(bridge, "bulk_slow", { ms: Number(slowMs) });
    await new Promise((r) => setTimeout(r, 200));
    const fast = await timed(bridge, "bulk_slow", { ms: 0 });
    const slowDone = await slow;
    if (slowDone.ms < fast.ms + 200) throw new Error("the fast call waited for the slow one");
    return fast.ms;
  };
  const sides = ["bridge", "bridge_no_ssh", "straight"];
  // Every side warmed up (Node's compiler, the first connections).
  for (const side of sides) await reply(clients[side]);
  await alone();
  stdioRead();
  const out = { fast_alone_ms: [], fast_beside_slow_ms: [], sdk_stdio_read_5mib_ms: [] };
  for (const side of sides) out[`${side}_5mib_ms`] = [];
  for (let round = 0; round < Number(rounds); ++round) {
    for (let turn = 0; turn < sides.length; ++turn) {
      const side = sides[(round + turn) % sides.length];
      out[`${side}_5mib_ms`].push(await reply(clients[side]));
    }
    out.sdk_stdio_read_5mib_ms.push(stdioRead());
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
for (const client of Object.values(clients)) await client.close().catch(() => {});
