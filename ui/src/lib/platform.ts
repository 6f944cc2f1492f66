import { os } from '../ipc';

/** True on macOS; read once when the page script loads (false until the answer arrives). */
export let isMac = false;

if (typeof window !== 'undefined' && !import.meta.env?.VITEST) {
  os.platform()
    .then((p) => {
      isMac = p === 'macos';
    })
    .catch(() => {});
}
