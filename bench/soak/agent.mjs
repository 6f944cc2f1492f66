// The soak's agent: an MCP SDK client over Streamable HTTP to the relay, with the relay port and
// token the terminal it runs in was given (NUVREL_MCP_PORT, NUVREL_MCP_TOKEN), calling the given
// tools in turn at a steady rate. Each reply is checked against the text sent. It prints
// nothing while it runs; its counts go to <status file> (replaced whole, once a second):
// {"answered", "failed", "per_tool": {...}, "last_error"}.
// Usage: node agent.mjs <node_modules dir> <status file> <calls per second> <tool>...
import fs from "node:fs";
import { createRequire } from "node:module";

const [modules, statusFile, rate, ...tools] = process.argv.slice(2);
const require = createRequire(modules + "/");
const { Client } = require("@modelcontextprotocol/sdk/client/index.js");
const {
  StreamableHTTPClientTransport,
} = require("@modelcontextprotocol/sdk/client/streamableHttp.js");

const counts = { answered: 0, failed: 0, per_tool: {}, last_error: null };
for (const t of tools) counts.per_tool[t] = 0;
const write = () => {
  fs.writeFileSync(`${statusFile}.tmp`, JSON.stringify(counts));
  fs.renameSync(`${statusFile}.tmp`, statusFile);
};
setInterval(write, 1000);

const url = new URL(`http://localhost:${process.env.NUVREL_MCP_PORT}/mcp`);
const headers = { "X-Nuvrel-Token": process.env.NUVREL_MCP_TOKEN ?? "" };
let client;
async function connect() {
  client = new Client({ name: "soak-agent", version: "1.0.0" });
  await client.connect(
    new StreamableHTTPClientTransport(url, { requestInit: { headers } }),
  );
}

const sleep = (ms) => new Promise((r) => setTimeout(r, ms));
const interval = 1000 / Number(rate);
let next = performance.now();
for (let i = 0; ; i++) {
  try {
    if (!client) await connect();
    const tool = tools[i % tools.length];
    const text = `soak-${i}`;
    // An approval card may hold the first calls until the driver answers it.
    const result = await client.callTool(
      { name: tool, arguments: { text } },
      undefined,
      { timeout: 90_000 },
    );
    if (result.isError || result.content?.[0]?.text !== text)
      throw new Error(JSON.stringify(result).slice(0, 200));
    counts.answered++;
    counts.per_tool[tool]++;
  } catch (e) {
    counts.failed++;
    counts.last_error = String(e?.message ?? e).slice(0, 200);
    // A broken client is made again; a refused call keeps it.
    if (!/-32\d\d\d|거부/.test(counts.last_error)) {
      await client?.close().catch(() => {});
      client = null;
    }
  }
  next += interval;
  const wait = next - performance.now();
  if (wait > 0) await sleep(wait);
  else next = performance.now();
}
