import { createDesktopTransport, findMessageHandler } from './desktop';
import { ListenerRegistry } from './registry';
import { CONNECTION_LOST, createServeTransport, labelFromLocation } from './serve';
import type {
  ConnectionEvents,
  EventHandler,
  InvokeArgs,
  OutputFlow,
  Transport,
  UnlistenFn,
} from './types';
import { startSocketWorker, workerSocket, type WorkerLike } from './workerSocket';

/**
 * The one connection of this page to the native side. The desktop web view
 * offers a script message handler; without it the page runs in a browser
 * against the local serve-mode server and talks over a WebSocket. Nothing
 * above this module knows which of the two it is.
 */
export interface Bridge {
  readonly label: string;
  invoke<T = unknown>(cmd: string, args?: InvokeArgs): Promise<T>;
  listen<T = unknown>(event: string, handler: EventHandler<T>): Promise<UnlistenFn>;
  /** Events that reached the page, for the transports to hand in. */
  readonly registry: ListenerRegistry;
  /** Terminal output flow reports; a no-op on a transport without flow control. */
  readonly output: OutputFlow;
  /** The connection to the program; always open on a transport that cannot drop. */
  readonly connection: ConnectionEvents;
}

const NO_FLOW: OutputFlow = { watch() {}, unwatch() {}, consumed() {} };
const ALWAYS_OPEN: ConnectionEvents = {
  current: () => ({ state: 'open', reconnected: false }),
  subscribe: () => () => {},
};

export function createBridge(
  makeTransport: (registry: ListenerRegistry) => Transport,
  label: string,
): Bridge {
  const registry = new ListenerRegistry();
  const transport = makeTransport(registry);
  const connection = transport.connection ?? ALWAYS_OPEN;

  function invoke<T>(cmd: string, args: InvokeArgs = {}): Promise<T> {
    return transport.call(cmd, args) as Promise<T>;
  }

  const register = (event: string, id: number) =>
    invoke('plugin:event|listen', { event, target: { kind: 'Any' }, handler: id });

  // A new connection knows none of the page's listeners: they are registered again before
  // anything else the page sends on it.
  connection.subscribe((status) => {
    if (status.state !== 'open' || !status.reconnected) return;
    for (const [event, id] of registry.entries()) register(event, id).catch(() => {});
  });

  async function listen<T>(event: string, handler: EventHandler<T>): Promise<UnlistenFn> {
    // Registered locally first, so an event sent right after the native side
    // confirms is not lost while the confirmation travels back.
    const id = registry.add(event, handler as EventHandler<unknown>);
    try {
      await register(event, id);
    } catch (err) {
      // With the connection down, the listener stays and is registered once it is back.
      if (err !== CONNECTION_LOST) {
        registry.remove(event, id);
        throw err;
      }
    }
    return () => {
      if (registry.remove(event, id)) {
        invoke('plugin:event|unlisten', { event, eventId: id }).catch(() => {});
      }
    };
  }

  return { label, invoke, listen, registry, output: transport.output ?? NO_FLOW, connection };
}

function detect(): Bridge {
  const win = globalThis as unknown as Window & typeof globalThis;
  const label = labelFromLocation(win.location);
  const handler = findMessageHandler(win);
  if (handler) {
    return createBridge(
      (reg) => createDesktopTransport(win, handler, (n, p) => reg.dispatch(n, p)),
      label,
    );
  }
  let worker: WorkerLike | null = null;
  return createBridge(
    (reg) =>
      createServeTransport(
        {
          location: win.location,
          history: win.history,
          storage: win.sessionStorage,
          probe: () =>
            fetch('/', { method: 'HEAD', cache: 'no-store' }).then(
              (res) => res.ok,
              () => false,
            ),
          // Read in a worker, so the socket drains while the page draws.
          connect: (url) => {
            // A new connection gets a new worker; the one of the dropped socket goes.
            (worker as Partial<Worker> | null)?.terminate?.();
            // Test harnesses that stand between the page and the program set this: their
            // interception reaches only the page's own sockets.
            const inPage = (win as { __nuvrelSocketInPage?: boolean }).__nuvrelSocketInPage;
            worker = inPage === true ? null : startSocketWorker();
            return worker ? workerSocket(worker, url) : new WebSocket(url);
          },
        },
        (n, p) => reg.dispatch(n, p),
      ),
    label,
  );
}

let current: Bridge | null = null;

/** The page's bridge, made on first use (the page's first command or subscription). */
export function bridge(): Bridge {
  current ??= detect();
  return current;
}

/** Sends one command; the promise rejects with the native error text unchanged. */
export function invoke<T = unknown>(cmd: string, args?: InvokeArgs): Promise<T> {
  return bridge().invoke<T>(cmd, args);
}

/**
 * Subscribes to one event from any source. Resolves, once the native side has
 * registered the listener, to the operation that removes it again.
 */
export function listen<T = unknown>(event: string, handler: EventHandler<T>): Promise<UnlistenFn> {
  return bridge().listen<T>(event, handler);
}

/** Flow control of the page's terminal output (see OutputFlow). */
export function outputFlow(): OutputFlow {
  return bridge().output;
}

/** The page's connection to the program (it can drop in serve mode). */
export function connection(): ConnectionEvents {
  return bridge().connection;
}

/** The label of the window showing this page ("main" or "mini-…"). */
export function windowLabel(): string {
  return bridge().label;
}
