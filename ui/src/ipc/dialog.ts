import { invoke } from './bridge';

export type MessageKind = 'info' | 'warning' | 'error';

export interface MessageOptions {
  title?: string;
  kind?: MessageKind;
  /** Button labels; without `cancel` the box has one button. */
  buttons?: { ok: string; cancel?: string };
}

/**
 * Native message box. Resolves to the label of the button pressed; a box
 * dismissed without a press answers the cancel label (or the ok label when
 * it has only one button).
 */
export function message(text: string, options: MessageOptions = {}): Promise<string> {
  return invoke<string>('plugin:dialog|message', {
    message: text,
    title: options.title ?? null,
    kind: options.kind ?? 'info',
    okLabel: options.buttons?.ok ?? null,
    cancelLabel: options.buttons?.cancel ?? null,
  });
}

export interface DialogFilter {
  name: string;
  extensions: string[];
}

export interface OpenOptions {
  title?: string;
  multiple?: boolean;
  directory?: boolean;
  filters?: DialogFilter[];
}

/** Native file-open dialog: the chosen path (or paths with `multiple`), or null when cancelled. */
export function open(options: OpenOptions = {}): Promise<string | string[] | null> {
  return invoke<string | string[] | null>('plugin:dialog|open', {
    title: options.title ?? null,
    multiple: options.multiple ?? false,
    directory: options.directory ?? false,
    filters: options.filters ?? [],
  });
}
