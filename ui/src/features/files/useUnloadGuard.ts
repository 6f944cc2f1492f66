import { useEffect } from 'react';
import type { Tab } from '../../lib/tabModel';

/**
 * While a file tab holds unsaved changes, leaving the page (a reload, closing the browser tab)
 * asks first: the edits live only in the page.
 */
export function useUnloadGuard(tabs: Tab[]): void {
  const unsaved = tabs.some((t) => t.type === 'file-viewer' && t.dirty);
  useEffect(() => {
    if (!unsaved) return;
    const ask = (e: BeforeUnloadEvent) => {
      e.preventDefault();
      e.returnValue = ''; // what older engines (WebKit among them) need to ask
    };
    window.addEventListener('beforeunload', ask);
    return () => window.removeEventListener('beforeunload', ask);
  }, [unsaved]);
}
