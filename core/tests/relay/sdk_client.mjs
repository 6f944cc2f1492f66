// A real MCP client (@modelcontextprotocol/sdk, Streamable HTTP) against the relay.
// Usage: node sdk_client.mjs <npm dir> <port> <token> <tool> <arguments as JSON>
// Prints one JSON line: {"server", "tools": [{name, description}], "result"} or {"error"}.
// Gives up after 30 seconds on its own.
import { createRequire } from "node:module";

const [npmDir, port, token, tool, args] = process.argv.slice(2);
const require = createRequire(npmDir + "/");
const { Client } = require("@modelcontextprotocol/sdk/client/index.js");
const { StreamableHTTPClientTransport } = require("@modelcontextprotocol/sdk/client/streamableHttp.js");

setTimeout(() => {
  console.log(JSON.stringify({ error: "timed out" }));
  process.exit(2);
}, 30000).unref();

const client = new Client({ name: "relay-test", version: "1.0.0" });
const transport = new StreamableHTTPClientTransport(new URL(`http://127.0.0.1:${port}/mcp`), {
  requestInit: { headers: { "X-Nuvrel-Token": token } },
});
try {
  await client.connect(transport);
  const server = client.getServerVersion();
  const { tools } = await client.listTools();
  const result = await client.callTool({ name: tool, arguments: JSON.parse(args) });
  console.log(
    JSON.stringify({
      server,
      tools: tools.map((t) => ({ name: t.name, description: t.description ?? "" })),
      result,
    }),
  );
  await client.close();
} catch (e) {
  console.log(JSON.stringify({ error: String(e?.message ?? e) }));
  process.exit(1);
}
