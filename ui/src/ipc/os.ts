import { invoke } from './bridge';

/** Operating-system name as the framework reports it: "linux", "macos", "windows", … */
export function platform(): Promise<string> {
  return invoke<string>('plugin:os|platform');
}
