// Agents as they reach the relay: each a real MCP client (@modelcontextprotocol/sdk, Streamable
// HTTP) of its own that connects, lists the tools, makes its calls one after another and closes.
// Usage: node sdk_agents.mjs <npm dir> <port> <token> <agents> <calls each> <tool>
// Prints one JSON line: {"calls": answered, "failed": n, "error": the first failure's text}.
import { createRequire } from "node:module";

const [npmDir, port, token, agents, calls, tool] = process.argv.slice(2);
const require = createRequire(npmDir + "/");
const { Client } = require("@modelcontextprotocol/sdk/client/index.js");
const { StreamableHTTPClientTransport } = require("@modelcontextprotocol/sdk/client/streamableHttp.js");

let answered = 0;
let failed = 0;
let firstError = "";
const agent = async (n) => {
  const client = new Client({ name: `agent-${n}`, version: "1.0.0" });
  const transport = new StreamableHTTPClientTransport(new URL(`http://127.0.0.1:${port}/mcp`), {
    requestInit: { headers: { "X-Nuvrel-Token": token } },
  });
  try {
    await client.connect(transport);
    await client.listTools();
    for (let i = 0; i < Number(calls); ++i) {
      const result = await client.callTool({ name: tool, arguments: {} });
      if (result.isError) throw new Error(JSON.stringify(result.content));
      ++answered;
    }
  } catch (e) {
    ++failed;
    firstError ||= String(e?.message ?? e);
  }
  await client.close().catch(() => {});
};
await Promise.all(Array.from({ length: Number(agents) }, (_, n) => agent(n)));
console.log(JSON.stringify({ calls: answered, failed, error: firstError }));
// Ends with the agents' connections, as an agent's process does.
process.exit(0);
