import type { EventSink, InvokeArgs, Transport } from './types';

/** The script message handler the native window installs in its web view. */
export interface MessageHandler {
  postMessage(message: { cmd: string; args: InvokeArgs }): Promise<unknown>;
}

interface WebkitWindow {
  webkit?: { messageHandlers?: { ipc?: MessageHandler } };
  __nuvrelEvent?: (name: string, payload: unknown) => void;
}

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
 * `window.__nuvrelEvent(name, payload)`.
 */
export function createDesktopTransport(
  win: object,
  handler: MessageHandler,
  sink: EventSink,
): Transport {
  (win as WebkitWindow).__nuvrelEvent = (name, payload) => sink(name, payload);
  return {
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
