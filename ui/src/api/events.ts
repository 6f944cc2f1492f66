// One subscription per core event. Each resolves, once registered, to the
// operation that removes it; the handler receives the payload only.

import { listen } from '../ipc/bridge';
import type { EventHandler, UnlistenFn } from '../ipc/types';
import type { ByteArray, TabData } from './types';

export interface SessionOutputEvent {
  session_id: string;
  /** May end inside a UTF-8 sequence. */
  data: ByteArray;
  /** The session's recent output, sent once to a page that has just started to show it. */
  replay?: boolean;
}

export interface SessionStatusEvent {
  session_id: string;
  status: string;
}

export interface TransferProgressEvent {
  transfer_id: string;
  session_id: string;
  bytes_sent: number;
  total_bytes: number;
  percentage: number;
}

export interface TransferCompletedEvent {
  transfer_id: string;
  session_id: string;
  filename: string;
  remote_path: string;
}

export interface TransferFailedEvent {
  transfer_id: string;
  session_id: string;
  error: string;
}

export interface DownloadCompletedEvent {
  transfer_id: string;
  session_id: string;
  filename: string;
  local_path: string;
}

export type DownloadFailedEvent = TransferFailedEvent;

export interface ForwardCreatedEvent {
  forward_id: string;
  session_id: string;
  local_port: number;
  remote_host: string;
  remote_port: number;
  suggested_url: string;
}

export interface ForwardErrorEvent {
  forward_id: string;
  session_id?: string;
  error: string;
}

/** One round of questions a server asks after the password (a one-time code). */
export interface AuthPromptEvent {
  prompt_id: string;
  session_id: string;
  name: string;
  instruction: string;
  /** `echo` false: the answer is typed masked. */
  prompts: { text: string; echo: boolean }[];
}

/** The round is over, answered or not (the connection gave up waiting). */
export interface AuthPromptDoneEvent {
  prompt_id: string;
  session_id: string;
}

export interface ForwardClosedEvent {
  forward_id: string;
  session_id?: string;
}

export interface PortDetectedEvent {
  session_id: string;
  host: string;
  port: number;
  scheme: string;
  label: string | null;
}

export interface ApprovalRequiredEvent {
  request_id: string;
  session_id: string;
  capability: string;
  params: unknown;
  /** Absent when the relay asks. */
  auto_approved?: boolean;
  /** The server that runs the call once allowed (a relay tool call). */
  server?: string;
}

export interface AgentOutcomeEvent {
  request_id: string;
  session_id?: string;
  capability?: string;
  /** Why the request failed ("agent:failed"). */
  error?: string;
}

export interface OAuthEvent {
  provider: string;
  email?: string;
}

/** Serve mode: the sign-in address for the page to open, the program having no browser. */
export interface OAuthAuthorizationUrlEvent {
  provider: string;
  url: string;
}

export interface TabTransferredEvent {
  sourceWindowId: string;
  targetWindowId: string;
  tabId: string;
  tabData: TabData;
  serializedBuffer: string | null;
  insertIndex: number | null;
}

export interface TabRemovedEvent {
  tabId: string;
  targetWindowId: string;
  /** Only when sent by a tab transfer. */
  sourceWindowId?: string;
}

export interface WindowClosingEvent {
  windowId: string;
  remainingTabs: unknown[];
}

/** Every core event the page listens to, with its payload. */
export interface CoreEvents {
  'session:output': SessionOutputEvent;
  'session:status': SessionStatusEvent;
  'session:auth_prompt': AuthPromptEvent;
  'session:auth_prompt_done': AuthPromptDoneEvent;
  'transfer:progress': TransferProgressEvent;
  'transfer:completed': TransferCompletedEvent;
  'transfer:failed': TransferFailedEvent;
  'download:completed': DownloadCompletedEvent;
  'download:failed': DownloadFailedEvent;
  'forward:created': ForwardCreatedEvent;
  'forward:error': ForwardErrorEvent;
  'forward:closed': ForwardClosedEvent;
  'port:detected': PortDetectedEvent;
  'agent:approval_required': ApprovalRequiredEvent;
  'agent:completed': AgentOutcomeEvent;
  'agent:denied': AgentOutcomeEvent;
  'agent:failed': AgentOutcomeEvent;
  'mcp:server_started': unknown;
  'mcp:server_stopped': unknown;
  'mcp:server_error': unknown;
  'oauth:connected': OAuthEvent;
  'oauth:disconnected': OAuthEvent;
  'oauth:authorization_url': OAuthAuthorizationUrlEvent;
  'tab:transferred': TabTransferredEvent;
  'tab:removed': TabRemovedEvent;
  'window:closing': WindowClosingEvent;
}

export type CoreEventName = keyof CoreEvents;

/** Subscribes to a core event by name (no target restriction). */
export function subscribe<K extends CoreEventName>(
  event: K,
  handler: EventHandler<CoreEvents[K]>,
): Promise<UnlistenFn> {
  return listen<CoreEvents[K]>(event, handler);
}

const on =
  <K extends CoreEventName>(event: K) =>
  (handler: EventHandler<CoreEvents[K]>) =>
    subscribe(event, handler);

export const onSessionOutput = on('session:output');
export const onSessionStatus = on('session:status');
export const onAuthPrompt = on('session:auth_prompt');
export const onAuthPromptDone = on('session:auth_prompt_done');
export const onTransferProgress = on('transfer:progress');
export const onTransferCompleted = on('transfer:completed');
export const onTransferFailed = on('transfer:failed');
export const onDownloadCompleted = on('download:completed');
export const onDownloadFailed = on('download:failed');
export const onForwardCreated = on('forward:created');
export const onForwardError = on('forward:error');
export const onForwardClosed = on('forward:closed');
export const onPortDetected = on('port:detected');
export const onApprovalRequired = on('agent:approval_required');
export const onAgentCompleted = on('agent:completed');
export const onAgentDenied = on('agent:denied');
export const onAgentFailed = on('agent:failed');
export const onMcpServerStarted = on('mcp:server_started');
export const onMcpServerStopped = on('mcp:server_stopped');
export const onMcpServerError = on('mcp:server_error');
export const onOAuthConnected = on('oauth:connected');
export const onOAuthDisconnected = on('oauth:disconnected');
export const onOAuthAuthorizationUrl = on('oauth:authorization_url');
export const onTabTransferred = on('tab:transferred');
export const onTabRemoved = on('tab:removed');
export const onWindowClosing = on('window:closing');

/**
 * Releases subscriptions held by a component: each promise, once it resolves,
 * is unsubscribed, so one torn down before its registration completed is
 * still removed; a failed registration needs nothing.
 */
export function releaseAll(subscriptions: Iterable<Promise<UnlistenFn>>): void {
  for (const sub of subscriptions) {
    sub.then((unlisten) => unlisten()).catch(() => {});
  }
}
