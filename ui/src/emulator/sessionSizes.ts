// The size each session was last told, kept in web storage for the whole browser profile: a
// page loaded again (a reload, a second browser tab, a mini window) draws a session's recent
// output at the size its programs drew it for, before its own view is fitted.

import { readStorage, writeStorage } from '../lib/storage';
import type { TerminalSize } from './types';

const KEY = 'nuvrel:session-sizes';
/** Sessions remembered; the oldest told goes first. */
export const REMEMBERED_SESSIONS = 64;

type Sizes = Record<string, [number, number]>;

const isSize = (v: unknown): v is [number, number] =>
  Array.isArray(v) && v.length === 2 && v.every((n) => Number.isInteger(n) && n > 0 && n <= 0xffff);

function readSizes(): Sizes {
  try {
    const parsed: unknown = JSON.parse(readStorage(KEY) ?? '{}');
    if (!parsed || typeof parsed !== 'object' || Array.isArray(parsed)) return {};
    return Object.fromEntries(Object.entries(parsed).filter(([, v]) => isSize(v))) as Sizes;
  } catch {
    return {};
  }
}

export function rememberedSessionSize(sessionId: string): TerminalSize | undefined {
  const size = readSizes()[sessionId];
  return size && { cols: size[0], rows: size[1] };
}

export function rememberSessionSize(sessionId: string, { cols, rows }: TerminalSize): void {
  const sizes = readSizes();
  const was = sizes[sessionId];
  if (was && was[0] === cols && was[1] === rows) return;
  delete sizes[sessionId];
  sizes[sessionId] = [cols, rows];
  const kept = Object.entries(sizes).slice(-REMEMBERED_SESSIONS);
  writeStorage(KEY, JSON.stringify(Object.fromEntries(kept)));
}
