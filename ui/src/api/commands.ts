// One operation per core command. Each sends the command's exact name with
// an argument object of fixed keys and hands back the reply unchanged; a
// failure rejects with the core's error text. Arguments left undefined are
// not sent at all, so the core applies its own default.

import { invoke } from '../ipc/bridge';
import type {
  AppInfo,
  ApprovalDecision,
  BindPolicyName,
  ByteArray,
  BytesInput,
  CreateLocalSessionRequest,
  CreateSessionRequest,
  CredentialKind,
  DirectoryListing,
  FileContent,
  GatewayProfile,
  LocalProfile,
  McpServerConfig,
  McpServerView,
  MergeRequest,
  MiniWindowReply,
  OAuthProvider,
  OAuthStatus,
  PendingTab,
  Position,
  RelayStatusReply,
  RemoteAccessReply,
  RoutedPrompt,
  RoutedTool,
  ScreenshotMode,
  ServiceId,
  ServiceTokenCheck,
  ServiceTokenFields,
  ServiceTokenInfo,
  SessionInfo,
  SessionProfile,
  Size,
  TabData,
  TransferTabRequest,
  WindowLayout,
} from './types';

/** The argument object as sent: keys whose value is undefined are left out. */
export function buildArgs(args: Record<string, unknown>): Record<string, unknown> {
  const out: Record<string, unknown> = {};
  for (const [key, value] of Object.entries(args)) {
    if (value !== undefined) out[key] = value;
  }
  return out;
}

function call<T>(cmd: string, args: Record<string, unknown> = {}): Promise<T> {
  return invoke<T>(cmd, buildArgs(args));
}

/** Bytes travel as a plain array of integers (a typed array would serialize as an object). */
export function toByteArray(bytes: BytesInput): ByteArray {
  return Array.from(bytes);
}

const encoder = new TextEncoder();

/** UTF-8 bytes of a text, as the core expects terminal input and file contents. */
export function utf8Bytes(text: string): ByteArray {
  return Array.from(encoder.encode(text));
}

export const DOWNLOADS_PREFIX = '__DOWNLOADS__/';

/** The local target when the caller names none: the remote file's name in the downloads folder. */
export function defaultDownloadPath(remotePath: string): string {
  return DOWNLOADS_PREFIX + remotePath.slice(remotePath.lastIndexOf('/') + 1);
}

// ---- sessions and local shell profiles ----

export const createSession = (request: CreateSessionRequest) =>
  call<string>('create_session', { request });

export const createLocalSession = (request: CreateLocalSessionRequest) =>
  call<string>('create_local_session', { request });

/** The answers to a server's questions after the password, in their order; null cancels. */
export const answerAuthPrompt = (promptId: string, answers: string[] | null) =>
  call<null>('answer_auth_prompt', { promptId, answers });

export const listSessions = () => call<SessionInfo[]>('list_sessions');

export const closeSession = (sessionId: string) => call<null>('close_session', { sessionId });

/** Terminal input: a text is sent as its UTF-8 bytes. */
export const sessionWrite = (sessionId: string, data: string | BytesInput) =>
  call<null>('session_write', {
    sessionId,
    data: typeof data === 'string' ? utf8Bytes(data) : toByteArray(data),
  });

/** The emulator's answer to a terminal query of the session, apart from what the user types. */
export const sessionAnswer = (sessionId: string, data: string) =>
  call<null>('session_answer', { sessionId, data: utf8Bytes(data) });

export const sessionClaimAnswers = (sessionId: string) =>
  call<null>('session_claim_answers', { sessionId });

export const sessionResize = (sessionId: string, cols: number, rows: number) =>
  call<null>('session_resize', { sessionId, cols, rows });

export const listLocalProfiles = () => call<LocalProfile[]>('list_local_profiles');

export const saveLocalProfile = (profile: LocalProfile) =>
  call<null>('save_local_profile', { profile });

export const deleteLocalProfile = (profileId: string) =>
  call<null>('delete_local_profile', { profileId });

// ---- remote files and transfers ----

export const listDirectory = (sessionId: string, path: string) =>
  call<DirectoryListing>('list_directory', { sessionId, path });

/** Uploads a local file to the session's upload folder; returns the transfer id. */
export const uploadFile = (sessionId: string, localPath: string, filename: string) =>
  call<string>('upload_file', { sessionId, localPath, filename });

/** Uploads bytes; `remoteDirPath` only from the file explorer (else the session's upload folder). */
export const uploadData = (
  sessionId: string,
  data: BytesInput,
  filename: string,
  remoteDirPath?: string,
) => call<string>('upload_data', { sessionId, data: toByteArray(data), filename, remoteDirPath });

export const cancelTransfer = (transferId: string) => call<null>('cancel_transfer', { transferId });

/** A private file of the program for `size` bytes bound for the session; its id. */
export const stageUpload = (
  sessionId: string,
  filename: string,
  size: number,
  remoteDirPath?: string,
) => call<string>('stage_upload', { sessionId, filename, size, remoteDirPath });

/** The next piece of a staged file, starting at `offset`. */
export const stageUploadData = (stagingId: string, offset: number, data: BytesInput) =>
  call<null>('stage_upload_data', { stagingId, offset, data: toByteArray(data) });

/** Uploads the complete staged file; its transfer id is the staging's. */
export const uploadStaged = (
  sessionId: string,
  stagingId: string,
  filename: string,
  remoteDirPath?: string,
) => call<string>('upload_staged', { sessionId, stagingId, filename, remoteDirPath });

export const discardStagedUpload = (stagingId: string) =>
  call<null>('discard_staged_upload', { stagingId });

/** Starts a download; without `localPath` the file goes to the downloads folder under its own name. */
export const downloadFile = (sessionId: string, remotePath: string, localPath?: string) =>
  call<string>('download_file', {
    sessionId,
    remotePath,
    localPath: localPath ?? defaultDownloadPath(remotePath),
  });

/** Reads a remote file; the size limit is the core's. */
export const readRemoteFile = (sessionId: string, remotePath: string) =>
  call<FileContent>('read_remote_file', { sessionId, remotePath });

/** Replaces a remote file with the given content (a text is written as UTF-8). */
export const writeRemoteFile = (
  sessionId: string,
  remotePath: string,
  content: string | BytesInput,
) =>
  call<null>('write_remote_file', {
    sessionId,
    remotePath,
    content: typeof content === 'string' ? utf8Bytes(content) : toByteArray(content),
  });

// ---- desktop services ----

export const getClipboardFiles = () => call<string[]>('get_clipboard_files');

/** The clipboard's text, whichever program put it there; fails where the program has no display. */
export const getClipboardText = () => call<string>('get_clipboard_text');

/** PNG bytes of the screen or of the active window. */
export const captureScreenshot = (mode: ScreenshotMode) =>
  call<ByteArray>('capture_screenshot', { mode });

export const openInBrowser = (url: string) => call<null>('open_in_browser', { url });

export const getAppInfo = () => call<AppInfo>('get_app_info');

/** The open-source notice as Markdown text. */
export const getThirdPartyLicenses = () => call<string>('get_third_party_licenses');

// ---- port forwarding and agent approvals ----

/** Opens a local forward; the result arrives as "forward:created" or "forward:error". */
export const createForward = (
  sessionId: string,
  localPort: number,
  remoteHost: string,
  remotePort: number,
  policy?: BindPolicyName,
) => call<string>('create_forward', { sessionId, localPort, remoteHost, remotePort, policy });

export const closeForward = (forwardId: string) => call<null>('close_forward', { forwardId });

export const respondApproval = (requestId: string, decision: ApprovalDecision) =>
  call<null>('respond_approval', { requestId, decision });

// ---- SSH profiles, gateways and stored secrets ----

export const listProfiles = () => call<SessionProfile[]>('list_profiles');

export const saveProfile = (profile: SessionProfile) => call<null>('save_profile', { profile });

export const deleteProfile = (profileId: string) => call<null>('delete_profile', { profileId });

export const storeProfileCredential = (profileId: string, kind: CredentialKind, secret: string) =>
  call<null>('store_profile_credential', { profileId, kind, secret });

export const getProfileCredential = (profileId: string, kind: CredentialKind) =>
  call<string | null>('get_profile_credential', { profileId, kind });

export const listGateways = () => call<GatewayProfile[]>('list_gateways');

export const saveGateway = (gateway: GatewayProfile) => call<null>('save_gateway', { gateway });

export const deleteGateway = (gatewayId: string) => call<null>('delete_gateway', { gatewayId });

export const storeGatewayCredential = (gatewayId: string, kind: CredentialKind, secret: string) =>
  call<null>('store_gateway_credential', { gatewayId, kind, secret });

export const getGatewayCredential = (gatewayId: string, kind: CredentialKind) =>
  call<string | null>('get_gateway_credential', { gatewayId, kind });

// ---- MCP servers, relay and remote access ----

export const mcpListServers = () => call<McpServerView[]>('mcp_list_servers');

export const mcpListTools = () => call<RoutedTool[]>('mcp_list_tools');

export const mcpListPrompts = () => call<RoutedPrompt[]>('mcp_list_prompts');

export const mcpRegisterServer = (config: McpServerConfig) =>
  call<null>('mcp_register_server', { config });

export const mcpUpdateServer = (config: McpServerConfig) =>
  call<null>('mcp_update_server', { config });

export const mcpUnregisterServer = (serverId: string) =>
  call<null>('mcp_unregister_server', { serverId });

export const mcpStartServer = (serverId: string) => call<null>('mcp_start_server', { serverId });

export const mcpStopServer = (serverId: string) => call<null>('mcp_stop_server', { serverId });

export const mcpStartRelay = () => call<null>('mcp_start_relay');

export const mcpStopRelay = () => call<null>('mcp_stop_relay');

export const mcpRelayStatus = () => call<RelayStatusReply>('mcp_relay_status');

/** Sets up the relay forward for an SSH session; the core picks the relay port. */
export const mcpSetupRemoteAccess = (sessionId: string) =>
  call<RemoteAccessReply>('mcp_setup_remote_access', { sessionId });

/** `remotePort` left out when the page holds none (the core then assumes its default). */
export const mcpTeardownRemoteAccess = (sessionId: string, remotePort?: number) =>
  call<null>('mcp_teardown_remote_access', { sessionId, remotePort });

// ---- service tokens and OAuth ----

export const loadServiceToken = (serviceId: ServiceId) =>
  call<ServiceTokenInfo>('load_service_token', { serviceId });

export const saveServiceToken = (serviceId: ServiceId, fields: ServiceTokenFields) =>
  call<null>('save_service_token', { serviceId, fields });

export const verifyServiceToken = (serviceId: ServiceId, fields: ServiceTokenFields) =>
  call<ServiceTokenCheck>('verify_service_token', { serviceId, fields });

export const deleteServiceToken = (serviceId: ServiceId) =>
  call<null>('delete_service_token', { serviceId });

/** Resolves when the browser authorization has ended. */
export const oauthConnect = (provider: OAuthProvider) => call<null>('oauth_connect', { provider });

export const oauthStatus = (provider: OAuthProvider) =>
  call<OAuthStatus>('oauth_status', { provider });

export const oauthDisconnect = (provider: OAuthProvider) =>
  call<null>('oauth_disconnect', { provider });

// ---- windows and tabs ----

/** Opens a mini window holding the tab; `serializedBuffer` left out when there is none. */
export const createMiniWindow = (
  tabId: string,
  tabData: TabData,
  position: Position,
  size: Size,
  serializedBuffer?: string,
) =>
  call<MiniWindowReply>('create_mini_window', { tabId, tabData, position, size, serializedBuffer });

/** Takes the tab handed to this window (`windowId`: the window's own label), or null. */
export const getPendingTab = (windowId: string) =>
  call<PendingTab | null>('get_pending_tab', { windowId });

export const transferTab = (request: TransferTabRequest) =>
  call<null>('transfer_tab', {
    sourceWindowId: request.sourceWindowId,
    targetWindowId: request.targetWindowId,
    tabId: request.tabId,
    tabData: request.tabData,
    serializedBuffer: request.serializedBuffer,
    insertIndex: request.insertIndex,
  });

/** Queues the tab for the main window; the core then destroys the asking window. */
export const requestMergeToMain = (
  windowId: string,
  tabId: string,
  tabData: TabData,
  serializedBuffer?: string,
) => call<null>('request_merge_to_main', { windowId, tabId, tabData, serializedBuffer });

export const getPendingMerges = () => call<MergeRequest[]>('get_pending_merges');

export const closeWindow = (windowId: string) => call<null>('close_window', { windowId });

export const saveWindowLayout = (layout: WindowLayout) =>
  call<null>('save_window_layout', { layout });

export const loadWindowLayout = () => call<WindowLayout | null>('load_window_layout');
