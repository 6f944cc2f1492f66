// The MCP server behind the relay while the conformance suite's server scenarios run against
// the relay: @modelcontextprotocol/sdk over stdio, offering what those scenarios ask for.
// Usage: node backend.mjs <node_modules dir>          over standard input and output
//        node backend.mjs <node_modules dir> http     served straight by the SDK's Streamable
//                                                     HTTP server on 127.0.0.1 at a free port,
//                                                     named by the first line of output as
//                                                     "port <n>"; ends with its standard input
import { createRequire } from "node:module";

const require = createRequire(process.argv[2] + "/");
const { McpServer, ResourceTemplate } = require("@modelcontextprotocol/sdk/server/mcp.js");
const { StdioServerTransport } = require("@modelcontextprotocol/sdk/server/stdio.js");
const { z } = require("zod");

// A 1x1 PNG and a short WAV header: enough for the content checks.
const PNG =
  "iVBORw0KGgoAAAANSUhEUgAAAAEAAAABCAYAAAAfFcSJAAAADUlEQVR42mP8z8BQDwAEhQGAhKmMIQAAAABJRU5ErkJggg==";
const WAV = Buffer.from("RIFF$\u0000\u0000\u0000WAVEfmt ", "latin1").toString("base64");

const makeServer = () => {
  const server = new McpServer(
    { name: "conformance-backend", version: "1.0.0" },
    { capabilities: { logging: {}, resources: { subscribe: true } } },
  );
  const text = (t) => ({ type: "text", text: t });
  const image = { type: "image", data: PNG, mimeType: "image/png" };
  const embedded = {
    type: "resource",
    resource: { uri: "test://embedded", mimeType: "text/plain", text: "An embedded resource." },
  };

  server.registerTool("test_simple_text", { description: "Simple text" }, async () => ({
    content: [text("This is a simple text response for testing.")],
  }));
  server.registerTool("test_image_content", { description: "An image" }, async () => ({ content: [image] }));
  server.registerTool("test_audio_content", { description: "Audio" }, async () => ({
    content: [{ type: "audio", data: WAV, mimeType: "audio/wav" }],
  }));
  server.registerTool("test_embedded_resource", { description: "An embedded resource" }, async () => ({
    content: [embedded],
  }));
  server.registerTool("test_multiple_content_types", { description: "Mixed content" }, async () => ({
    content: [text("Several kinds:"), image, embedded],
  }));
  server.registerTool("test_error_handling", { description: "Fails" }, async () => ({
    isError: true,
    content: [text("This tool always fails.")],
  }));
  // A tool without an input schema gets only `extra`: the SDK passes arguments to those with one.
  server.registerTool("test_tool_with_logging", { description: "Logs while it runs" }, async (extra) => {
    for (const data of ["starting", "working", "done"])
      await extra.sendNotification({ method: "notifications/message", params: { level: "info", data } });
    return { content: [text("logged")] };
  });
  // Closes the call's event stream before it answers, where the transport has one (served over
  // HTTP with an event store): the client comes back for the answer.
  server.registerTool("test_reconnection", { description: "Closes its stream mid-call" }, async (extra) => {
    extra.closeSSEStream?.();
    await new Promise((r) => setTimeout(r, 200));
    return { content: [text("Reconnection test completed")] };
  });
  server.registerTool("test_tool_with_progress", { description: "Reports progress" }, async (extra) => {
    const token = extra._meta?.progressToken;
    if (token !== undefined)
      for (const progress of [0, 50, 100])
        await extra.sendNotification({ method: "notifications/progress", params: { progressToken: token, progress, total: 100 } });
    return { content: [text("progressed")] };
  });
  server.registerTool(
    "test_sampling",
    { description: "Asks the client to sample", inputSchema: { prompt: z.string() } },
    async ({ prompt }, extra) => {
      const { CreateMessageResultSchema } = require("@modelcontextprotocol/sdk/types.js");
      const r = await extra.sendRequest(
        { method: "sampling/createMessage", params: { messages: [{ role: "user", content: text(prompt) }], maxTokens: 10 } },
        CreateMessageResultSchema,
      );
      return { content: [text("LLM response: " + (r.content?.text ?? ""))] };
    },
  );
  server.registerTool(
    "test_elicitation",
    { description: "Asks the user", inputSchema: { message: z.string() } },
    async ({ message }, extra) => {
      const { ElicitResultSchema } = require("@modelcontextprotocol/sdk/types.js");
      const r = await extra.sendRequest(
        { method: "elicitation/create", params: { message, requestedSchema: { type: "object", properties: {} } } },
        ElicitResultSchema,
      );
      return { content: [text("User response: " + JSON.stringify(r))] };
    },
  );

  // Two tools whose calls ask the client to fill in a form, with default values and with every
  // kind of enum: the requests reach us, not the agent.
  const elicit = (name, requestedSchema) =>
    server.registerTool(name, { description: "Asks the user" }, async (extra) => {
      const { ElicitResultSchema } = require("@modelcontextprotocol/sdk/types.js");
      const r = await extra.sendRequest(
        { method: "elicitation/create", params: { message: "Please answer", requestedSchema } },
        ElicitResultSchema,
      );
      return { content: [text(`Elicitation completed: action=${r.action}, content=${JSON.stringify(r.content)}`)] };
    });
  elicit("test_elicitation_sep1034_defaults", {
    type: "object",
    properties: {
      name: { type: "string", default: "John Doe" },
      age: { type: "integer", default: 30 },
      score: { type: "number", default: 95.5 },
      status: { type: "string", enum: ["active", "inactive", "pending"], default: "active" },
      verified: { type: "boolean", default: true },
    },
  });
  const choices = ["option1", "option2", "option3"];
  elicit("test_elicitation_sep1330_enums", {
    type: "object",
    properties: {
      untitledSingle: { type: "string", enum: choices },
      titledSingle: { type: "string", oneOf: [{ const: "value1", title: "First Option" }, { const: "value2", title: "Second Option" }] },
      legacyEnum: { type: "string", enum: ["opt1", "opt2", "opt3"], enumNames: ["Option One", "Option Two", "Option Three"] },
      untitledMulti: { type: "array", items: { type: "string", enum: choices } },
      titledMulti: { type: "array", items: { anyOf: [{ const: "value1", title: "First Choice" }, { const: "value2", title: "Second Choice" }] } },
    },
  });

  server.registerResource("static-text", "test://static-text", { description: "Text", mimeType: "text/plain" }, async (uri) => ({
    contents: [{ uri: uri.href, mimeType: "text/plain", text: "This is the content of the static text resource." }],
  }));
  server.registerResource("static-binary", "test://static-binary", { description: "Binary", mimeType: "image/png" }, async (uri) => ({
    contents: [{ uri: uri.href, mimeType: "image/png", blob: PNG }],
  }));
  server.registerResource("watched-resource", "test://watched-resource", { description: "Watched", mimeType: "text/plain" }, async (uri) => ({
    contents: [{ uri: uri.href, mimeType: "text/plain", text: "watched" }],
  }));
  server.registerResource(
    "template",
    new ResourceTemplate("test://template/{id}/data", { list: undefined }),
    { description: "From a template", mimeType: "application/json" },
    async (uri, { id }) => ({ contents: [{ uri: uri.href, mimeType: "application/json", text: JSON.stringify({ id }) }] }),
  );

  server.registerPrompt("test_simple_prompt", { description: "Simple" }, () => ({
    messages: [{ role: "user", content: text("This is a simple prompt for testing.") }],
  }));
  server.registerPrompt(
    "test_prompt_with_arguments",
    { description: "With arguments", argsSchema: { arg1: z.string(), arg2: z.string() } },
    ({ arg1, arg2 }) => ({ messages: [{ role: "user", content: text(`Prompt with arguments: arg1='${arg1}', arg2='${arg2}'`) }] }),
  );
  server.registerPrompt(
    "test_prompt_with_embedded_resource",
    { description: "With an embedded resource", argsSchema: { resourceUri: z.string() } },
    ({ resourceUri }) => ({
      messages: [
        { role: "user", content: { type: "resource", resource: { uri: resourceUri, mimeType: "text/plain", text: "Embedded." } } },
        { role: "user", content: text("Please look at the resource above.") },
      ],
    }),
  );
  server.registerPrompt("test_prompt_with_image", { description: "With an image" }, () => ({
    messages: [{ role: "user", content: image }, { role: "user", content: text("Please look at the image.") }],
  }));

  // Subscriptions are taken (this server's resources never change, so nothing follows them).
  {
    const { SubscribeRequestSchema, UnsubscribeRequestSchema } = require("@modelcontextprotocol/sdk/types.js");
    server.server.setRequestHandler(SubscribeRequestSchema, async () => ({}));
    server.server.setRequestHandler(UnsubscribeRequestSchema, async () => ({}));
  }

  // A tool whose input schema uses JSON Schema 2020-12 keywords, listed as written (the SDK would
  // rewrite a schema it builds itself).
  {
    const { ListToolsRequestSchema } = require("@modelcontextprotocol/sdk/types.js");
    const listed = server.server._requestHandlers.get("tools/list");
    server.server.setRequestHandler(ListToolsRequestSchema, async (request, extra) => {
      const result = await listed(request, extra);
      result.tools.push({
        name: "json_schema_2020_12_tool",
        description: "Tool with JSON Schema 2020-12 features",
        inputSchema: {
          $schema: "https://json-schema.org/draft/2020-12/schema",
          type: "object",
          $defs: { address: { type: "object", properties: { street: { type: "string" }, city: { type: "string" } } } },
          properties: { name: { type: "string" }, address: { $ref: "#/$defs/address" } },
          additionalProperties: false,
        },
      });
      return result;
    });
  }
  return server;
};

if (process.argv[3] === "http") {
  // Each session its own server and transport, as the SDK's own examples serve them; replies
  // as event streams, so what a call sends while it runs goes out on its stream, and kept, so
  // a client whose stream closed gets what followed when it comes back.
  const { createServer } = await import("node:http");
  const { randomUUID } = await import("node:crypto");
  const { StreamableHTTPServerTransport } = require("@modelcontextprotocol/sdk/server/streamableHttp.js");
  const { InMemoryEventStore } = require("@modelcontextprotocol/sdk/examples/shared/inMemoryEventStore.js");
  const sessions = new Map();
  const http = createServer(async (req, res) => {
    const chunks = [];
    for await (const c of req) chunks.push(c);
    const body = Buffer.concat(chunks).toString("utf8");
    let transport = sessions.get(req.headers["mcp-session-id"]);
    if (!transport) {
      transport = new StreamableHTTPServerTransport({
        sessionIdGenerator: () => randomUUID(),
        eventStore: new InMemoryEventStore(),
        retryInterval: 100,
        onsessioninitialized: (id) => sessions.set(id, transport),
      });
      await makeServer().connect(transport);
    }
    await transport.handleRequest(req, res, body ? JSON.parse(body) : undefined);
  });
  http.listen(0, "127.0.0.1", () => console.log("port " + http.address().port));
  process.stdin.on("end", () => process.exit(0));
  process.stdin.resume();
} else {
  await makeServer().connect(new StdioServerTransport());
  process.stdin.on("end", () => process.exit(0));
}
