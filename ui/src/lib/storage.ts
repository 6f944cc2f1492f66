// Web storage can be missing or refuse access (private modes, full quota);
// every store of the page treats that as "nothing stored" / "not written".
// "session" storage lives as long as the browser tab (it survives a reload of the page),
// "local" storage for good.

type Area = 'local' | 'session';
const areaOf = (area: Area) => (area === 'session' ? window.sessionStorage : window.localStorage);

export function readStorage(key: string, area: Area = 'local'): string | null {
  try {
    return areaOf(area).getItem(key);
  } catch {
    return null;
  }
}

export function writeStorage(key: string, value: string, area: Area = 'local'): boolean {
  try {
    areaOf(area).setItem(key, value);
    return true;
  } catch {
    return false;
  }
}

export function removeStorage(key: string): void {
  try {
    window.localStorage.removeItem(key);
  } catch {
    /* nothing stored to remove */
  }
}
