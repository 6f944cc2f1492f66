import { useLayoutEffect, useRef } from 'react';

/**
 * A ref holding the value of the latest commit, for long-lived callbacks and
 * subscriptions that must see current props without resubscribing. It is set
 * after render, so a render that React throws away never leaks into it.
 */
export function useLatest<T>(value: T) {
  const ref = useRef(value);
  useLayoutEffect(() => {
    ref.current = value;
  });
  return ref;
}
