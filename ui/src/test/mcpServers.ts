import type { McpServerStatus, McpServerView } from '../api';

/** A built-in server's row as the program lists it, with no tools read yet. */
export const builtinServer = (
  handler: string,
  status: McpServerStatus = 'stopped',
): McpServerView => ({
  config: {
    id: `${handler}-builtin`,
    name: handler,
    transport: { type: 'builtin', handler_id: handler },
  },
  status,
  tools: [],
  resources: [],
  prompts: [],
});
