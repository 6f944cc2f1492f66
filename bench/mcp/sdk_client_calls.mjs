// The SDK's own client against the same stdio server: N sequential "tools/call" round
// trips after the handshake. Prints the seconds they took.
// Usage: node sdk_client_calls.mjs <node_modules dir> <calls> <command> [args...]
import { createRequire } from "node:module";

const [modules, calls, command, ...args] = process.argv.slice(2);
const require = createRequire(modules + "/");
const { Client } = require("@modelcontextprotocol/sdk/client/index.js");
const { StdioClientTransport } = require("@modelcontextprotocol/sdk/client/stdio.js");

const client = new Client({ name: "sdk-bench", version: "1.0.0" });
await client.connect(new StdioClientTransport({ command, args }));
const n = Number(calls);
await client.callTool({ name: "echo", arguments: { i: -1 } }); // warm-up
const start = process.hrtime.bigint();
for (let i = 0; i < n; i++) await client.callTool({ name: "echo", arguments: { i } });
const seconds = Number(process.hrtime.bigint() - start) / 1e9;
process.stdout.write(seconds + "\n");
await client.close();
process.exit(0);
