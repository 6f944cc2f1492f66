// The SDK's MCP server answering the relay benchmark's "echo" tool.
// Usage: node sdk_server.mjs <node_modules dir>          Streamable HTTP: one stateful session,
//                                                         JSON replies, on 127.0.0.1 at a free
//                                                         port; prints "<port> <pid>" first
//        node sdk_server.mjs <node_modules dir> stdio    over its standard input and output
//        node sdk_server.mjs <node_modules dir> proxy    the SDK's Streamable HTTP server in
//                                                         front of this same server over stdio
//                                                         (started as its child): tools listed
//                                                         and called through the SDK's client,
//                                                         the proxy a user would otherwise run
// Ends on SIGTERM, at the end of its input (stdio), or after 600 seconds.
import { createServer } from "node:http";
import { randomUUID } from "node:crypto";
import { createRequire } from "node:module";

const require = createRequire(process.argv[2] + "/");
const { McpServer } = require("@modelcontextprotocol/sdk/server/mcp.js");
const {
  StreamableHTTPServerTransport,
} = require("@modelcontextprotocol/sdk/server/streamableHttp.js");
const {
  StdioServerTransport,
} = require("@modelcontextprotocol/sdk/server/stdio.js");
const { Server } = require("@modelcontextprotocol/sdk/server/index.js");
const { Client } = require("@modelcontextprotocol/sdk/client/index.js");
const {
  StdioClientTransport,
} = require("@modelcontextprotocol/sdk/client/stdio.js");
const {
  CallToolRequestSchema,
  ListToolsRequestSchema,
} = require("@modelcontextprotocol/sdk/types.js");
const { z } = require("zod");

function echoServer() {
  const echo = new McpServer({ name: "sdk-bench", version: "1.0.0" });
  echo.registerTool(
    "echo",
    {
      description: "Echoes its text",
      inputSchema: { text: z.string() },
      annotations: { readOnlyHint: true },
    },
    async ({ text }) => ({ content: [{ type: "text", text }] }),
  );
  return echo;
}

// Lists and calls whatever tools the stdio server behind it has.
async function proxyServer() {
  const client = new Client({ name: "sdk-bench-proxy", version: "1.0.0" });
  await client.connect(
    new StdioClientTransport({
      command: process.execPath,
      args: [process.argv[1], process.argv[2], "stdio"],
    }),
  );
  const proxy = new Server(
    { name: "sdk-bench-proxy", version: "1.0.0" },
    { capabilities: { tools: {} } },
  );
  proxy.setRequestHandler(ListToolsRequestSchema, (request) =>
    client.listTools(request.params),
  );
  proxy.setRequestHandler(CallToolRequestSchema, (request) =>
    client.callTool(request.params),
  );
  return proxy;
}

const mode = process.argv[3];
const server = mode === "proxy" ? await proxyServer() : echoServer();

async function serveHttp() {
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
}

if (mode === "stdio") {
  await server.connect(new StdioServerTransport());
  process.stdin.on("end", () => process.exit(0));
} else {
  await serveHttp();
}
process.on("SIGTERM", () => process.exit(0));
setTimeout(() => process.exit(0), 600000).unref();
