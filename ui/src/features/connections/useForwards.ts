import { useCallback, useEffect, useState } from 'react';
import * as api from '../../api';
import {
  forwardCreated,
  forwardFailed,
  forwardRemoved,
  portDetected,
  portDismissed,
  type DetectedPort,
  type ForwardItem,
  type ForwardTable,
} from '../../lib/forwards';

export interface ForwardsState {
  forwards: ForwardItem[];
  close: (forwardId: string) => void;
  openBrowser: (url: string) => void;
}

/** The page's forwards, as the core reports them. */
export function useForwards(): ForwardsState {
  const [table, setTable] = useState<ForwardTable>(() => new Map());

  useEffect(() => {
    const subs = [
      api.onForwardCreated((e) => setTable((t) => forwardCreated(t, e))),
      api.onForwardError((e) => setTable((t) => forwardFailed(t, e.forward_id, e.error))),
      api.onForwardClosed((e) => setTable((t) => forwardRemoved(t, e.forward_id))),
    ];
    return () => api.releaseAll(subs);
  }, []);

  const close = useCallback((forwardId: string) => {
    api.closeForward(forwardId).catch(() => {});
    setTable((t) => forwardRemoved(t, forwardId));
  }, []);

  const openBrowser = useCallback((url: string) => {
    api.openInBrowser(url).catch((err) => console.error('Browser open failed:', err));
  }, []);

  return { forwards: [...table.values()], close, openBrowser };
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
