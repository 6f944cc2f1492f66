// The SDK's Streamable HTTP server answering the same "echo" tool as the relay benchmark's
// built-in one: one stateful session, JSON replies, on 127.0.0.1 at a free port.
// Prints "<port> <pid>" as its first line; ends on SIGTERM or after 120 seconds.
// Usage: node sdk_server.mjs <node_modules dir>
import { createServer } from "node:http";
import { randomUUID } from "node:crypto";
import { createRequire } from "node:module";

const require = createRequire(process.argv[2] + "/");
const { McpServer } = require("@modelcontextprotocol/sdk/server/mcp.js");
const { StreamableHTTPServerTransport } = require("@modelcontextprotocol/sdk/server/streamableHttp.js");
const { z } = require("zod");

const server = new McpServer({ name: "sdk-bench", version: "1.0.0" });
server.registerTool(
  "echo",
  { description: "Echoes its text", inputSchema: { text: z.string() }, annotations: { readOnlyHint: true } },
  async ({ text }) => ({ content: [{ type: "text", text }] }),
);
const transport = new StreamableHTTPServerTransport({
  sessionIdGenerator: () => randomUUID(),
  enableJsonResponse: true,
});
await server.connect(transport);

const http = createServer((req, res) => {
  const chunks = [];
  req.on("data", (c) => chunks.push(c));
  req.on("end", () => {
    let body;
    try {
      body = JSON.parse(Buffer.concat(chunks).toString("utf8"));
    } catch {
      res.writeHead(400).end();
      return;
    }
    transport.handleRequest(req, res, body);
  });
});
http.keepAliveTimeout = 60000;
http.listen(0, "127.0.0.1", () => {
  process.stdout.write(`${http.address().port} ${process.pid}\n`);
});
process.on("SIGTERM", () => process.exit(0));
setTimeout(() => process.exit(0), 120000).unref();
