import { useCallback, useEffect, useRef, useState } from 'react';
import * as api from '../../api';
import {
  forwardCreated,
  forwardFailed,
  forwardRemoved,
  portDetected,
  portDismissed,
  ForwardOutcomes,
  type DetectedPort,
  type ForwardItem,
  type ForwardTable,
} from './forwards';
import { useLatest } from '../../shared/useLatest';

export interface ForwardsState {
  forwards: ForwardItem[];
  close: (forwardId: string) => void;
  openBrowser: (url: string) => void;
  /** What became of a forward asked for: started (null), why not, or undefined for no word. */
  outcome: (forwardId: string, ms: number) => Promise<string | null | undefined>;
}

/**
 * The page's forwards, as the core reports them. A forward that never started (its port could
 * not be bound) has no row to show its error: whoever waits for its outcome gets it, else
 * `onFailedStart`.
 */
export function useForwards(onFailedStart: (error: string) => void): ForwardsState {
  const [table, setTable] = useState<ForwardTable>(() => new Map());
  const started = useRef(new Set<string>());
  const failedStart = useLatest(onFailedStart);
  const [outcomes] = useState(() => new ForwardOutcomes());

  useEffect(() => {
    const subs = [
      api.onForwardCreated((e) => {
        started.current.add(e.forward_id);
        outcomes.settle(e.forward_id, null);
        setTable((t) => forwardCreated(t, e));
      }),
      api.onForwardError((e) => {
        if (!started.current.has(e.forward_id) && !outcomes.settle(e.forward_id, e.error))
          failedStart.current(e.error);
        setTable((t) => forwardFailed(t, e.forward_id, e.error));
      }),
      api.onForwardClosed((e) => {
        started.current.delete(e.forward_id);
        setTable((t) => forwardRemoved(t, e.forward_id));
      }),
    ];
    return () => api.releaseAll(subs);
  }, [failedStart, outcomes]);

  const close = useCallback((forwardId: string) => {
    api.closeForward(forwardId).catch(() => {});
    setTable((t) => forwardRemoved(t, forwardId));
  }, []);

  const openBrowser = useCallback((url: string) => {
    api.openInBrowser(url).catch((err) => console.error('Browser open failed:', err));
  }, []);

  const outcome = useCallback(
    (forwardId: string, ms: number) => outcomes.outcome(forwardId, ms),
    [outcomes],
  );

  return { forwards: [...table.values()], close, openBrowser, outcome };
}

export interface DetectedPortsState {
  detectedPorts: DetectedPort[];
  dismiss: (port: number, sessionId: string) => void;
}

/** Development-server ports the core found in terminal output; a dismissed one is never offered again. */
export function useDetectedPorts(): DetectedPortsState {
  const [list, setList] = useState<DetectedPort[]>([]);

  useEffect(() => {
    const sub = api.onPortDetected((e) => setList((l) => portDetected(l, e)));
    return () => api.releaseAll([sub]);
  }, []);

  const dismiss = useCallback((port: number, sessionId: string) => {
    setList((l) => portDismissed(l, port, sessionId));
  }, []);

  return { detectedPorts: list.filter((p) => !p.dismissed), dismiss };
}
