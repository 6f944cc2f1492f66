import { useEffect, useState } from 'react';
import * as api from '../../api';
import { getCurrentWindow } from '../../ipc';

/** The own window's maximized and focused flags, following its resize and focus events. */
export function useWindowChrome() {
  const [maximized, setMaximized] = useState(false);
  const [focused, setFocused] = useState(true);
  useEffect(() => {
    const win = getCurrentWindow();
    let alive = true;
    const readMaximized = () =>
      win
        .isMaximized()
        .then((m) => {
          if (alive) setMaximized(m);
        })
        .catch(() => {});
    readMaximized();
    const subs = [win.onResized(() => void readMaximized()), win.onFocusChanged(setFocused)];
    return () => {
      alive = false;
      api.releaseAll(subs);
    };
  }, []);
  return { maximized, focused };
}
