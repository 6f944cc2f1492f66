// The page's WebSocket, read in a worker of its own: the socket drains while the page's main
// thread is busy drawing, and output reaches the page in merged batches (see SocketRelay).
//
// page -> worker  {kind:'connect', url} | {kind:'send', text} | {kind:'close'} | {kind:'take'}
// worker -> page  null (something waits: the page answers 'take') | RelayItem[] (what it took)

import { SocketRelay, type RelayItem } from './socketRelay';

export type WorkerRequest =
  | { kind: 'connect'; url: string }
  | { kind: 'send'; text: string }
  | { kind: 'close' }
  | { kind: 'take' };

const scope = self as unknown as {
  postMessage(items: RelayItem[] | null, transfer: ArrayBuffer[]): void;
  onmessage: ((ev: MessageEvent<WorkerRequest>) => void) | null;
};

const relay = new SocketRelay((items, transfer) => scope.postMessage(items, transfer));
let socket: WebSocket | null = null;

scope.onmessage = (ev) => {
  const m = ev.data;
  switch (m.kind) {
    case 'connect': {
      if (socket) return;
      const ws = new WebSocket(m.url);
      ws.binaryType = 'arraybuffer';
      ws.onopen = () => relay.push({ kind: 'open' });
      ws.onclose = () => relay.push({ kind: 'close' });
      ws.onerror = () => relay.push({ kind: 'error' });
      ws.onmessage = (msg: MessageEvent<string | ArrayBuffer>) =>
        relay.push({ kind: 'message', data: msg.data });
      socket = ws;
      return;
    }
    case 'send':
      socket?.send(m.text);
      return;
    case 'close':
      socket?.close();
      return;
    case 'take':
      relay.take();
      return;
  }
};
