import {
  watchReport,
  type EventSink,
  type InvokeArgs,
  type OutputFlow,
  type Transport,
} from './types';

/** What the page posts: a command, or a report of terminal output taken by the emulators. */
export type PageMessage =
  | { cmd: string; args: InvokeArgs }
  | { output: 'watch'; session_id: string; replay?: true; handed?: true }
  | { output: 'unwatch' | 'handover'; session_id: string }
  | { output: 'consumed'; session_id: string; bytes: number; rate?: number };

/** The script message handler the native window installs in its web view. */
export interface MessageHandler {
  postMessage(message: PageMessage): Promise<unknown>;
}

interface WebkitWindow {
  webkit?: { messageHandlers?: { ipc?: MessageHandler } };
  __nuvrelEvent?: (name: string, payload: unknown) => void;
  __nuvrelOutput?: (sessionId: string, base64: string, replay?: boolean) => void;
  __nuvrelOutputBytes?: (sessionId: string, data: Uint8Array, replay: boolean) => void;
}

type Base64Decoder = (text: string) => Uint8Array;

const nativeFromBase64 = (Uint8Array as unknown as { fromBase64?: Base64Decoder }).fromBase64;

/** Terminal output bytes from their base64 text, natively where the engine offers it. */
export const decodeBase64: Base64Decoder = nativeFromBase64
  ? (text) => nativeFromBase64.call(Uint8Array, text)
  : (text) => {
      const binary = atob(text);
      const bytes = new Uint8Array(binary.length);
      for (let i = 0; i < binary.length; i++) bytes[i] = binary.charCodeAt(i);
      return bytes;
    };

export function findMessageHandler(win: unknown): MessageHandler | undefined {
  return (win as WebkitWindow | undefined)?.webkit?.messageHandlers?.ipc;
}

/** Turns the native reply text `{"ok":v}` / `{"error":"t"}` into a value or a rejection. */
export function settleReply(reply: unknown): unknown {
  const parsed: unknown = typeof reply === 'string' ? JSON.parse(reply) : reply;
  if (parsed !== null && typeof parsed === 'object') {
    const obj = parsed as { ok?: unknown; error?: unknown };
    if ('error' in obj) throw errorText(obj.error);
    if ('ok' in obj) return obj.ok ?? null;
  }
  throw `unexpected reply: ${String(reply)}`;
}

export function errorText(error: unknown): string {
  if (typeof error === 'string') return error;
  if (error instanceof Error) return error.message;
  return JSON.stringify(error) ?? String(error);
}

/**
 * Desktop web view: commands go through the `ipc` script message handler,
 * which answers with a JSON text; the native side pushes events by calling
 * `window.__nuvrelEvent(name, payload)`, and terminal output by calling
 * `window.__nuvrelOutputBytes(sessionId, bytes, replay)` from the window's page extension, or
 * without it, as base64, `window.__nuvrelOutput(sessionId, base64[, true])` (true: the
 * session's recent output). Output flow reports go through the same handler as serve mode's,
 * so the native side keeps each watched session within its window.
 */
export function createDesktopTransport(
  win: object,
  handler: MessageHandler,
  sink: EventSink,
): Transport {
  (win as WebkitWindow).__nuvrelEvent = (name, payload) => sink(name, payload);
  const deliver = (sessionId: string, data: Uint8Array, replay: boolean) =>
    sink(
      'session:output',
      replay ? { session_id: sessionId, data, replay: true } : { session_id: sessionId, data },
    );
  (win as WebkitWindow).__nuvrelOutput = (sessionId, base64, replay) =>
    deliver(sessionId, decodeBase64(base64), replay === true);
  (win as WebkitWindow).__nuvrelOutputBytes = (sessionId, data, replay) =>
    deliver(sessionId, data, replay === true);
  const report = (message: PageMessage) => {
    handler.postMessage(message).catch(() => {});
  };
  const output: OutputFlow = {
    watch: (sessionId, replay) => report(watchReport(sessionId, replay)),
    unwatch: (sessionId) => report({ output: 'unwatch', session_id: sessionId }),
    handOver: (sessionId) => report({ output: 'handover', session_id: sessionId }),
    consumed: (sessionId, bytes, rate) =>
      report(
        rate === undefined
          ? { output: 'consumed', session_id: sessionId, bytes }
          : { output: 'consumed', session_id: sessionId, bytes, rate: Math.round(rate) },
      ),
  };
  return {
    output,
    async call(cmd, args) {
      let reply: unknown;
      try {
        reply = await handler.postMessage({ cmd, args });
      } catch (err) {
        throw errorText(err);
      }
      return settleReply(reply);
    },
  };
}
