// The soak's MCP server, of the SDK: one read-only tool that echoes its text, under the name it
// is given (the relay lists every server's tools under their own names, so two of these need
// two names). Unlike the relay bench's server it has no time limit: the soak outlasts one.
// Usage: node mcp_server.mjs <node_modules dir> stdio <tool>   over its standard input/output
//        node mcp_server.mjs <node_modules dir> http <tool>    Streamable HTTP on 127.0.0.1 at a
//                                                              free port, one transport per MCP
//                                                              session; prints "<port>" first
// Ends on SIGTERM, at the end of its input (both modes: the soak holds the other end).
import { randomUUID } from "node:crypto";
import { createServer } from "node:http";
import { createRequire } from "node:module";

const [modules, mode, tool] = process.argv.slice(2);
const require = createRequire(modules + "/");
const { McpServer } = require("@modelcontextprotocol/sdk/server/mcp.js");
const {
  StreamableHTTPServerTransport,
} = require("@modelcontextprotocol/sdk/server/streamableHttp.js");
const {
  StdioServerTransport,
} = require("@modelcontextprotocol/sdk/server/stdio.js");
const { isInitializeRequest } = require("@modelcontextprotocol/sdk/types.js");
const { z } = require("zod");

function echoServer() {
  const server = new McpServer({ name: `soak-${mode}`, version: "1.0.0" });
  server.registerTool(
    tool,
    {
      description: "Echoes its text",
      inputSchema: { text: z.string() },
      annotations: { readOnlyHint: true },
    },
    async ({ text }) => ({ content: [{ type: "text", text }] }),
  );
  return server;
}

function serveHttp() {
  const sessions = new Map();
  const http = createServer((req, res) => {
    const chunks = [];
    req.on("data", (c) => chunks.push(c));
    req.on("end", async () => {
      let body;
      try {
        body = chunks.length
          ? JSON.parse(Buffer.concat(chunks).toString("utf8"))
          : undefined;
      } catch {
        res.writeHead(400).end();
        return;
      }
      const id = req.headers["mcp-session-id"];
      let transport = id && sessions.get(id);
      if (!transport && req.method === "POST" && isInitializeRequest(body)) {
        transport = new StreamableHTTPServerTransport({
          sessionIdGenerator: () => randomUUID(),
          enableJsonResponse: true,
          onsessioninitialized: (sid) => sessions.set(sid, transport),
        });
        transport.onclose = () => sessions.delete(transport.sessionId);
        await echoServer().connect(transport);
      }
      if (!transport) {
        res.writeHead(404).end();
        return;
      }
      transport.handleRequest(req, res, body);
    });
  });
  http.keepAliveTimeout = 60_000;
  http.listen(0, "127.0.0.1", () =>
    process.stdout.write(`${http.address().port}\n`),
  );
}

if (mode === "stdio") await echoServer().connect(new StdioServerTransport());
else serveHttp();
process.stdin.on("end", () => process.exit(0));
process.stdin.resume();
process.on("SIGTERM", () => process.exit(0));
