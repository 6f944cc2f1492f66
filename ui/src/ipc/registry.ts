import type { EventHandler } from './types';

/**
 * The page-side table of event handlers. The native side delivers each event
 * once per page; every live handler of that name receives the payload.
 */
export class ListenerRegistry {
  private readonly byEvent = new Map<string, Map<number, EventHandler<unknown>>>();
  private nextId = 1;

  add(event: string, handler: EventHandler<unknown>): number {
    const id = this.nextId++;
    let handlers = this.byEvent.get(event);
    if (!handlers) {
      handlers = new Map();
      this.byEvent.set(event, handlers);
    }
    handlers.set(id, handler);
    return id;
  }

  remove(event: string, id: number): boolean {
    const handlers = this.byEvent.get(event);
    if (!handlers?.delete(id)) return false;
    if (handlers.size === 0) this.byEvent.delete(event);
    return true;
  }

  /** Every live handler as [event, id]. */
  entries(): [string, number][] {
    const out: [string, number][] = [];
    for (const [event, handlers] of this.byEvent)
      for (const id of handlers.keys()) out.push([event, id]);
    return out;
  }

  count(event: string): number {
    return this.byEvent.get(event)?.size ?? 0;
  }

  dispatch(event: string, payload: unknown): void {
    const handlers = this.byEvent.get(event);
    if (!handlers) return;
    // Copy first: a handler may unsubscribe itself or others while we iterate.
    for (const handler of [...handlers.values()]) {
      try {
        handler(payload);
      } catch (err) {
        console.error(`event handler failed (${event}):`, err);
      }
    }
  }
}
