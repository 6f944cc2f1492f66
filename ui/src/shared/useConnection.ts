import { useEffect, useState } from 'react';
import { connection, type ConnectionStatus } from '../ipc';
import { useLatest } from './useLatest';

/**
 * The page's connection to the program, and how many times it has come back after a drop
 * (`epoch`): what a component drew from the program before is stale once the epoch changes.
 */
export function useConnection(): { status: ConnectionStatus; epoch: number } {
  const [state, setState] = useState(() => ({ status: connection().current(), epoch: 0 }));
  useEffect(
    () =>
      connection().subscribe((status) =>
        setState((s) => ({
          status,
          epoch: status.state === 'open' && status.reconnected ? s.epoch + 1 : s.epoch,
        })),
      ),
    [],
  );
  return state;
}

/** Runs `reload` each time the connection comes back after a drop. */
export function useOnReconnect(reload: () => void): void {
  const latest = useLatest(reload);
  useEffect(
    () =>
      connection().subscribe((status) => {
        if (status.state === 'open' && status.reconnected) latest.current();
      }),
    [latest],
  );
}
