import { useEffect } from 'react';
import * as api from '../../api';

// Read once per page load.
let layoutRead = false;

/** The layout saved at the last exit is only read back for the log. */
export function useSavedLayoutLog() {
  useEffect(() => {
    if (layoutRead) return;
    layoutRead = true;
    api
      .loadWindowLayout()
      .then((saved) => {
        if (saved)
          console.info(
            '[레이아웃 복원] 저장된 탭:',
            saved.windows.flatMap((w) => w.tabs),
          );
      })
      .catch((err) => console.warn('[레이아웃 복원] 실패:', err));
  }, []);
}
