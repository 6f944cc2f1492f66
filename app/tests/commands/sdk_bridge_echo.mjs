// A real MCP client (@modelcontextprotocol/sdk over standard input and output) that starts the
// bridge command, connects (short messages, each answered while the client's side stays open)
// and sends one long argument (bulk_echo answers its length), timed.
// Usage: node sdk_bridge_echo.mjs <npm dir> <argument bytes> <command> [args...]
// Prints one JSON line with the figures, or {"error": "..."} with the SDK's message.
import { createRequire } from "node:module";

const [npmDir, bytes, command, ...args] = process.argv.slice(2);
const require = createRequire(npmDir + "/");
const { Client } = require("@modelcontextprotocol/sdk/client/index.js");
const {
  StdioClientTransport,
} = require("@modelcontextprotocol/sdk/client/stdio.js");

const client = new Client({ name: "bridge-echo", version: "1.0.0" });
const transport = new StdioClientTransport({
  command,
  args,
  stderr: "inherit",
});
// Bounds for a loaded machine, far under what a message held back until the end would take.
const options = { timeout: 30000 };
try {
  await client.connect(transport, options);
  const start = performance.now();
  const result = await client.callTool(
    { name: "bulk_echo", arguments: { text: "a".repeat(Number(bytes)) } },
    undefined,
    options,
  );
  const ms = performance.now() - start;
  const text = result.content.map((c) => c.text ?? "").join("");
  console.log(JSON.stringify({ echo_length: Number(text), echo_ms: ms }));
} catch (e) {
  console.log(JSON.stringify({ error: String(e?.message ?? e) }));
}
await client.close().catch(() => {});
