// A real MCP client (@modelcontextprotocol/sdk over standard input and output) that starts a
// command and speaks to it, as an agent starts the remote bridge.
// Usage: node sdk_stdio_client.mjs <npm dir> <command> [args...]
// Prints one JSON line: {"tools": [names]} once it connected and listed the tools, else
// {"error": "..."} with the SDK's message. A request waits 20 seconds at most.
import { createRequire } from "node:module";

const [npmDir, command, ...args] = process.argv.slice(2);
const require = createRequire(npmDir + "/");
const { Client } = require("@modelcontextprotocol/sdk/client/index.js");
const { StdioClientTransport } = require("@modelcontextprotocol/sdk/client/stdio.js");

const client = new Client({ name: "bridge-test", version: "1.0.0" });
const transport = new StdioClientTransport({ command, args, stderr: "inherit" });
const options = { timeout: 20000 };
try {
  await client.connect(transport, options);
  const { tools } = await client.listTools(undefined, options);
  console.log(JSON.stringify({ tools: tools.map((t) => t.name) }));
} catch (e) {
  console.log(JSON.stringify({ error: String(e?.message ?? e) }));
}
await client.close().catch(() => {});
