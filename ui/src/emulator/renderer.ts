// Which renderer draws one emulator: WebGL where a graphics card draws it, else the
// emulator's default one, whose cursor then blinks by the page's timer (cursorBlink.ts).

import { WebglAddon } from '@xterm/addon-webgl';
import type { Terminal } from '@xterm/xterm';
import { blinkCursor } from './cursorBlink';
import { webglDrawsOnGpu } from './gpuDrawing';
import { terminalThemeFor } from '../lib/settings';

export class TerminalRenderer {
  private readonly terminal: Terminal;
  private webgl: WebglAddon | null = null;
  private ownBlink: (() => void) | undefined;
  private reloadTimer: number | undefined;
  private disposed = false;

  constructor(terminal: Terminal) {
    this.terminal = terminal;
    this.follow();
  }

  /** Starts the WebGL renderer where a graphics card draws it. */
  load(): void {
    if (this.disposed) return;
    this.webgl = webglDrawsOnGpu() ? this.startWebgl() : null;
    this.follow();
  }

  /**
   * Drops the WebGL renderer now and loads it again `ms` later (its glyph atlas is rebuilt
   * once new options have settled), then calls `loaded`. A later call replaces a pending one.
   */
  reloadAfter(ms: number, loaded: () => void): void {
    window.clearTimeout(this.reloadTimer);
    this.drop();
    this.reloadTimer = window.setTimeout(() => {
      this.reloadTimer = undefined;
      if (this.disposed) return;
      this.load();
      loaded();
    }, ms);
  }

  /** The colour the blink's off phase draws the character in (the renderer's own choice). */
  showCursorColour(theme: string | null | undefined): void {
    this.terminal.element?.style.setProperty('--nuvrel-cursor', terminalThemeFor(theme).cursor);
  }

  dispose(): void {
    if (this.disposed) return;
    this.disposed = true;
    window.clearTimeout(this.reloadTimer);
    this.drop();
  }

  private startWebgl(): WebglAddon | null {
    try {
      const webgl = new WebglAddon();
      webgl.onContextLoss(() => {
        webgl.dispose();
        if (this.webgl !== webgl) return;
        this.webgl = null;
        this.follow();
      });
      this.terminal.loadAddon(webgl);
      return webgl;
    } catch {
      return null;
    }
  }

  private drop(): void {
    try {
      this.webgl?.dispose();
    } catch {
      /* already gone with a lost context */
    }
    this.webgl = null;
    this.follow();
  }

  private follow(): void {
    const element = this.terminal.element;
    if (this.webgl || this.disposed || !element) {
      this.ownBlink?.();
      this.ownBlink = undefined;
      return;
    }
    this.ownBlink ??= blinkCursor(element);
  }
}
