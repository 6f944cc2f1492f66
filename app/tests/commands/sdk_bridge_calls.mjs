// A real MCP client (@modelcontextprotocol/sdk over standard input and output) that starts the
// bridge command and makes the calls that show what it carries and how soon:
//   a call with a 1 MiB argument (bulk_echo answers its length),
//   a 5 MiB reply (bulk_reply), timed,
//   a fast call alone, then the same call sent 200 ms after a slow one (bulk_slow), each timed.
// Usage: node sdk_bridge_calls.mjs <npm dir> <slow ms> <command> [args...]
// Prints one JSON line with the figures, or {"error": "..."} with the SDK's message.
import { createRequire } from "node:module";

const [npmDir, slowMs, command, ...args] = process.argv.slice(2);
const require = createRequire(npmDir + "/");
const { Client } = require("@modelcontextprotocol/sdk/client/index.js");
const { StdioClientTransport } = require("@modelcontextprotocol/sdk/client/stdio.js");

const client = new Client({ name: "bridge-calls", version: "1.0.0" });
const transport = new StdioClientTransport({ command, args, stderr: "inherit" });
const options = { timeout: 60000 };
const text = (result) => result.content.map((c) => c.text ?? "").join("");
const timed = async (name, args) => {
  const start = performance.now();
  const result = await client.callTool({ name, arguments: args }, undefined, options);
  return { result, ms: performance.now() - start, end: performance.now() };
};
try {
  await client.connect(transport, options);
  const echo = await timed("bulk_echo", { text: "a".repeat(1024 * 1024) });
  const reply = await timed("bulk_reply", { mib: 5 });
  const alone = await timed("bulk_slow", { ms: 0 });
  const slow = timed("bulk_slow", { ms: Number(slowMs) });
  await new Promise((r) => setTimeout(r, 200));
  const beside = await timed("bulk_slow", { ms: 0 });
  const slowDone = await slow;
  console.log(
    JSON.stringify({
      echo_length: Number(text(echo.result)),
      reply_bytes: text(reply.result).length,
      reply_ms: reply.ms,
      fast_alone_ms: alone.ms,
      fast_beside_slow_ms: beside.ms,
      fast_before_slow: beside.end < slowDone.end,
      slow_ms: slowDone.ms,
    }),
  );
} catch (e) {
  console.log(JSON.stringify({ error: String(e?.message ?? e) }));
}
await client.close().catch(() => {});
