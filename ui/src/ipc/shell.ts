import { invoke } from './bridge';

/** Opens a web address with the system's default handler. */
export function open(url: string): Promise<void> {
  return invoke<unknown>('plugin:shell|open', { path: url }).then(() => undefined);
}
