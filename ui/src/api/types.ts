// Records exchanged with the native core, in the shapes the core writes and
// reads them. Core records keep their snake_case keys; the tab and window
// records moved between windows use camelCase.

/** Byte data as sent and received: an array of integers 0..255. */
export type ByteArray = number[];
/** Byte data a caller may hand in. */
export type BytesInput = Uint8Array | readonly number[];

// ---- sessions ----

export type SessionKind = 'ssh' | 'local';

/** Unit states by name; a failed session as {"Failed": text}. */
export type SessionState =
  | 'Created'
  | 'Connecting'
  | 'Authenticating'
  | 'Running'
  | 'Disconnected'
  | 'Closed'
  | { Failed: string };

/** The core's stored state, or on the page the text of the latest "session:status" event. */
export type SessionStatus = SessionState | string;

export interface SessionInfo {
  id: string;
  /** Absent counts as "ssh". */
  kind?: SessionKind;
  host: string;
  port: number;
  username: string;
  status: SessionStatus;
}

export type AuthMethod =
  | { type: 'password'; password: string }
  | { type: 'key_file'; path: string; passphrase?: string | null };

export interface CreateSessionRequest {
  host: string;
  port: number;
  username: string;
  auth: AuthMethod;
  gateway_id?: string | null;
  cols?: number;
  rows?: number;
}

export interface CreateLocalSessionRequest {
  cols: number;
  rows: number;
  shell_path?: string | null;
  working_dir?: string | null;
  env_overrides?: Record<string, string>;
}

// ---- profiles and gateways ----

export interface AutoForwardRule {
  local_port: number;
  remote_host: string;
  remote_port: number;
}

export type ProfileAuthType = 'password' | 'key_file';

export interface SessionProfile {
  id: string;
  name: string;
  host: string;
  port: number;
  username: string;
  auth_type: ProfileAuthType;
  key_path?: string | null;
  credential_stored?: boolean;
  auto_forwards: AutoForwardRule[];
  gateway_id?: string | null;
  last_connected?: number | null;
}

export interface LocalProfile {
  id: string;
  name: string;
  shell_path?: string | null;
  working_directory?: string | null;
  env_overrides?: Record<string, string>;
  last_connected?: number | null;
}

export type GatewayConnectionType = 'tcp_proxy' | 'proxy_jump';

export interface GatewayProfile {
  id: string;
  name: string;
  host: string;
  port: number;
  username?: string | null;
  auth_type: ProfileAuthType;
  key_path?: string | null;
  connection_type: GatewayConnectionType;
  credential_stored?: boolean;
  created_at?: number | null;
}

export type CredentialKind = 'password' | 'passphrase';

// ---- remote files ----

export interface DirEntry {
  name: string;
  is_dir: boolean;
  is_symlink: boolean;
  size: number;
  permissions: string;
  owner: string;
  group: string;
  modified: string;
  symlink_target: string | null;
}

export interface DirectoryListing {
  resolved_path: string;
  entries: DirEntry[];
}

export interface FileContent {
  data: ByteArray;
  size: number;
  mime_type: string;
  is_text: boolean;
}

// ---- desktop services ----

export type ScreenshotMode = 'fullscreen' | 'active_window';

export interface AppInfo {
  version: string;
}

// ---- forwards and approvals ----

/** "exact", "random", anything else (or nothing) binds the next free port. */
export type BindPolicyName = 'exact' | 'fallback_next' | 'random';

export type ApprovalDecision = 'allow_once' | 'allow_session' | 'deny';

// ---- MCP ----

export type TransportType =
  { type: 'stdio' } | { type: 'http'; url: string } | { type: 'builtin'; handler_id: string };

export interface McpServerConfig {
  id: string;
  name: string;
  transport: TransportType;
  command?: string | null;
  args?: string[];
  env?: Record<string, string>;
  autoStart?: boolean;
  sessionId?: string | null;
}

export type McpServerStatus = 'registered' | 'starting' | 'running' | 'stopped' | { error: string };

export interface ServerInfo {
  name: string;
  version: string;
}

export interface ToolAnnotations {
  title?: string;
  readOnlyHint?: boolean;
  destructiveHint?: boolean;
  idempotentHint?: boolean;
  openWorldHint?: boolean;
}

export interface ToolDefinition {
  name: string;
  description?: string | null;
  inputSchema: unknown;
  annotations?: ToolAnnotations | null;
}

export interface PromptArgument {
  name: string;
  description?: string | null;
  required?: boolean;
}

export interface PromptDefinition {
  name: string;
  description?: string | null;
  arguments?: PromptArgument[] | null;
}

export interface McpServerView {
  config: McpServerConfig;
  status: McpServerStatus;
  serverInfo?: ServerInfo | null;
  capabilities?: unknown;
  tools: ToolDefinition[];
  resources: unknown[];
  prompts: PromptDefinition[];
}

export interface RoutedTool {
  serverId: string;
  serverName: string;
  tool: ToolDefinition;
}

export interface RoutedPrompt {
  serverId: string;
  serverName: string;
  prompt: PromptDefinition;
}

export interface RelayStatusReply {
  running: boolean;
  port: number;
}

export interface RemoteAccessReply {
  relay_port: number;
  remote_port: number;
  session_id: string;
  status: string;
}

// ---- service tokens and OAuth ----

export type ServiceId = 'slack' | 'github' | 'notion' | 'jira';

export interface ServiceTokenFields {
  token: string;
  url?: string;
  email?: string;
  [key: string]: string | undefined;
}

export interface ServiceTokenInfo {
  exists: boolean;
  token_masked?: string;
  url?: string;
  email?: string;
}

export interface ServiceTokenCheck {
  valid: boolean;
  status?: number;
  error?: string;
}

export type OAuthProvider = 'google';

export type OAuthStatus =
  | { status: 'connected'; email: string; expires_at: number; granted_scopes: string[] }
  | { status: 'disconnected' };

// ---- windows and tabs ----

/** A terminal tab as it travels between windows (opaque to the core). */
export interface TabData {
  type: 'terminal';
  sessionId: string;
  label: string;
  customLabel?: string;
}

export interface Position {
  x: number;
  y: number;
}

export interface Size {
  width: number;
  height: number;
}

export interface MiniWindowReply {
  window_id: string;
}

export interface PendingTab {
  sourceWindowId: string;
  tabId: string;
  tabData: TabData;
  serializedBuffer: string | null;
}

export interface MergeRequest {
  tabId: string;
  tabData: TabData;
  serializedBuffer: string | null;
}

export type WindowType = 'Main' | 'Mini';

export interface WindowState {
  id: string;
  window_type: WindowType;
  position: Position;
  size: Size;
  tabs: unknown[];
  active_tab_id: string | null;
}

export interface WindowLayout {
  windows: WindowState[];
  active_window_id: string;
  saved_at: string;
}

export interface TransferTabRequest {
  sourceWindowId: string;
  targetWindowId: string;
  tabId: string;
  tabData: TabData;
  serializedBuffer?: string | null;
  insertIndex?: number | null;
}
