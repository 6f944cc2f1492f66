// The life of one terminal emulator, apart from React: creation and teardown, input to its
// session, the size the session is told, output, settings, search and serialization. A view
// creates one per mounted session and hands it the active flag, the settings and the output.

import { FitAddon } from '@xterm/addon-fit';
import { SerializeAddon } from '@xterm/addon-serialize';
import { Unicode11Addon } from '@xterm/addon-unicode11';
import { Terminal } from '@xterm/xterm';
import { installMacInput } from './macInput';
import { isMac } from '../lib/platform';
import { parseOsc7 } from './osc7';
import { OutputPump } from './outputPump';
import { DrawRate } from './drawRate';
import { nextFrame } from '../ipc/nextFrame';
import { FrameBatch } from './frameBatch';
import { BufferSearch, NO_MATCH } from './bufferSearch';
import { TerminalRenderer } from './renderer';
import { ProgramRedraw } from './programRedraw';
import { ReplayGuard } from './replayGuard';
import { answeringViews } from './answeringViews';
import { rememberedSessionSize, rememberSessionSize } from './sessionSizes';
import type { AppSettings } from '../lib/settings';
import { splitUtf8Chunk } from './utf8Carry';
import { installKeyHandling } from './keyHandling';
import {
  applyEmulatorOptions,
  emulatorOptions,
  FALLBACK_FONT_FAMILY,
  sameTerminalOptions,
  whenFontReady,
} from './emulatorOptions';
import { parserStarter } from './parserStarter';
import { sessionApiIo } from './sessionIo';
import { ViewTimers } from './viewTimers';
import { ContainerSizeWatch } from './containerSize';
import { typeAhead } from './typeAhead';
import type { SearchResultCount, TerminalIo, TerminalSize } from './types';

const REFIT_DELAYS_MS = [100, 300, 800];
const FIRST_RESIZE_MS = 200;
const FIT_RETRIES = 5;
const MIN_FIT_WIDTH_PX = 100;
const ACTIVATION_REFRESH_MS = [150, 400];
const RENDERER_DELAY_MS = 200;
const RENDERER_DELAY_AFTER_FONT_MS = 1000;
const EMPTY = new Uint8Array(0);

/** Test harnesses may set this before the page loads to watch emulators as they are created. */
interface TerminalHooks {
  onTerminal?: (sessionId: string, term: Terminal) => void;
}
declare global {
  interface Window {
    __nuvrelTerminalHooks?: TerminalHooks;
  }
}

function fitAddonFit(fit: FitAddon): () => void {
  return () => fit.fit();
}

export interface TerminalControllerOptions {
  sessionId: string;
  settings?: AppSettings;
  /** Written once into the new emulator before any output (a torn-off tab's screen). */
  initialData?: string;
  active?: boolean;
  io?: TerminalIo;
  /** Sizes the emulator to its container; the fit add-on unless a test measures otherwise. */
  fit?: (term: Terminal) => void;
}

/** Where the user had scrolled when the view was hidden. */
interface ScrollMemory {
  atBottom: boolean;
  line: number;
}

export class TerminalController {
  readonly sessionId: string;
  readonly terminal: Terminal;
  /** Working-directory reports (OSC 7); may be replaced at any time. */
  onCwdChange: ((path: string) => void) | undefined;
  /** Every size the session is told, as it is told. */
  onSize: ((size: TerminalSize) => void) | undefined;

  private readonly container: HTMLElement;
  private readonly io: TerminalIo;
  private readonly fitter: () => void;
  private readonly search: BufferSearch;
  private readonly serializer = new SerializeAddon();
  private readonly renderer: TerminalRenderer;
  private readonly pump: OutputPump;
  private readonly batch: FrameBatch;
  private readonly drawRate = new DrawRate();
  private readonly replays: ReplayGuard;
  /** The session's size when this view began to show it, which its recent output was drawn at. */
  private readonly sessionSize: TerminalSize | undefined;
  private readonly redraw: ProgramRedraw;
  private carry: Uint8Array = new Uint8Array(0);

  private active: boolean;
  private disposed = false;
  private settings: AppSettings | undefined;
  private applied: AppSettings | undefined;

  private readonly timers = new ViewTimers(() => this.disposed);
  private activation: { timers: number[]; frames: number[] } | null = null;
  private scroll: ScrollMemory | null = null;

  /** What the session was last told; every path that sends compares with this one memory. */
  private readonly told: TerminalSize = { cols: 0, rows: 0 };
  /** Fits that tell the session themselves keep the emulator's own resize report quiet. */
  private quiet = 0;
  private readonly size: ContainerSizeWatch;
  private readonly releases: (() => void)[] = [];
  /** This view among the page's views of its session, one of which answers its queries. */
  private readonly answering = { isActive: () => this.active };
  /** A claim to answer the session's queries went out in this turn. */
  private claiming = false;
  /**
   * Handed a screen by another page, the view draws what came after it as live output: the
   * other page answered none of it (it handed its answering over with the screen).
   */
  private catchingUp: boolean;

  constructor(container: HTMLElement, options: TerminalControllerOptions) {
    this.container = container;
    this.sessionId = options.sessionId;
    this.io = options.io ?? sessionApiIo;
    this.active = options.active ?? true;
    this.catchingUp = options.initialData !== undefined;
    const s = options.settings;
    this.settings = s;
    this.applied = s;

    // What the session's programs drew for, until the view is fitted.
    this.sessionSize = rememberedSessionSize(this.sessionId);
    const term = new Terminal({ ...this.sessionSize, ...emulatorOptions(s) });
    this.terminal = term;
    this.replays = new ReplayGuard(term);
    this.redraw = new ProgramRedraw(
      (cols, rows) => this.io.resize(this.sessionId, cols, rows),
      () => this.tell(false),
    );
    const fitAddon = new FitAddon();
    term.loadAddon(fitAddon);
    this.search = new BufferSearch(term);
    term.loadAddon(this.serializer);
    term.open(container);
    this.renderer = new TerminalRenderer(term);
    this.renderer.showCursorColour(s?.theme);
    this.fitter = options.fit ? () => options.fit!(term) : fitAddonFit(fitAddon);
    const parseAtOnce = parserStarter(term);
    this.pump = new OutputPump((data, done) => {
      this.drawRate.started();
      parseAtOnce();
      term.write(data, () => {
        this.drawRate.finished(data.length);
        done();
        this.batch.drained();
      });
    });
    this.batch = new FrameBatch(
      (data, done) => this.pump.push(data, done),
      nextFrame,
      () => this.pump.pending + this.pump.queued,
    );

    term.parser.registerOscHandler(7, (data) => {
      const path = parseOsc7(data);
      if (path) this.onCwdChange?.(path);
      return true;
    });
    try {
      term.loadAddon(new Unicode11Addon());
      term.unicode.activeVersion = '11';
    } catch {
      /* default width tables */
    }
    if (options.initialData) {
      const end = this.replays.begin();
      term.write(options.initialData, () => this.replayed(end));
    }
    window.__nuvrelTerminalHooks?.onTerminal?.(this.sessionId, term);

    whenFontReady(s?.terminalFontFamily ?? FALLBACK_FONT_FAMILY, () => this.start());
    // The first size goes out even when nothing changed: the core may have guessed.
    this.timers.later(() => this.tell(true), FIRST_RESIZE_MS);

    this.installInput();
    this.installAnswering();
    installKeyHandling(term);
    // What was typed while this terminal opened comes first, as typed.
    this.releases.push(
      typeAhead.viewShown(this.sessionId, {
        input: (data) => term.input(data, true),
        paste: (text) => term.paste(text),
        applicationCursor: () => term.modes.applicationCursorKeysMode,
        get textarea() {
          return term.textarea;
        },
      }),
    );
    const onResize = term.onResize(() => {
      if (this.active && this.quiet === 0) this.tell(false);
    });
    this.releases.push(() => onResize.dispose());
    const onClick = () => {
      if (!this.active) return;
      this.fitQuietly();
      this.tell(true);
    };
    container.addEventListener('click', onClick);
    this.releases.push(() => container.removeEventListener('click', onClick));
    this.size = new ContainerSizeWatch(
      container,
      () => this.active && !this.disposed,
      () => {
        if (this.disposed) return;
        this.fitQuietly();
        this.tell(false);
      },
    );
    if (this.active) this.runActivation();
  }

  // ---- lifecycle ----

  dispose(): void {
    if (this.disposed) return;
    this.disposed = true;
    this.cancelActivation();
    this.timers.clear();
    this.size.dispose();
    for (const release of this.releases) release();
    this.replays.dispose();
    this.redraw.dispose();
    this.batch.close();
    this.pump.close();
    this.carry = new Uint8Array(0);
    this.renderer.dispose();
    for (const addon of [this.serializer, this.search]) {
      try {
        addon.dispose();
      } catch {
        /* ignore */
      }
    }
    this.terminal.dispose();
  }

  get isDisposed(): boolean {
    return this.disposed;
  }

  /**
   * Only the active view follows size and settings changes. Becoming active applies what
   * changed meanwhile, fits, tells the session its size once and puts the scroll position back.
   */
  setActive(active: boolean): void {
    if (this.disposed || active === this.active) return;
    this.active = active;
    if (!active) {
      this.cancelActivation();
      const buf = this.terminal.buffer.active;
      this.scroll = { atBottom: buf.viewportY >= buf.baseY, line: buf.viewportY };
      return;
    }
    this.applySettings(this.settings);
    this.runActivation();
  }

  // ---- output ----

  /**
   * Hands output of this session to the emulator. An incomplete UTF-8 sequence at the end is
   * held back for the next call. `onConsumed` receives the byte count of `data` once the
   * emulator has parsed it (bytes held back count with the call that brought them), and the
   * rate the emulator has been drawing at (bytes per second), once known.
   *
   * A `replay` is output the session sent before this view showed it: it is drawn at the size
   * the session had, nothing the emulator answers to it reaches the session, and afterwards
   * the view is fitted and the session's programs are made to draw their screen again.
   */
  write(
    data: Uint8Array | ArrayLike<number>,
    onConsumed?: (bytes: number, rate?: number) => void,
    replay = false,
  ): void {
    if (this.disposed) return;
    if (replay && this.catchingUp) {
      this.catchingUp = false;
      replay = false;
    }
    if (replay && data.length === 0) return;
    const length = data.length;
    const split = splitUtf8Chunk(this.carry, data);
    this.carry = split.carry;
    if (replay) {
      this.sizeForReplay();
      const end = this.replays.begin();
      this.batch.push(split.write ?? EMPTY, () => this.replayed(end));
      return;
    }
    const done = onConsumed ? () => onConsumed(length, this.drawRate.rate) : undefined;
    this.batch.push(split.write ?? EMPTY, done);
    this.redraw.output();
  }

  /** An empty emulator that was fitted meanwhile goes back to the session's size. */
  private sizeForReplay(): void {
    const size = this.sessionSize;
    const term = this.terminal;
    if (!size || (size.cols === term.cols && size.rows === term.rows)) return;
    this.quiet++;
    try {
      term.resize(size.cols, size.rows);
    } finally {
      this.quiet--;
    }
  }

  /** Once drawn, the view is fitted and the session's full-screen programs draw again. */
  private replayed(end: () => void): void {
    end();
    if (this.disposed || this.replays.replaying) return;
    this.fitWithRetries(FIT_RETRIES, () => {
      const { cols, rows } = this.terminal;
      if (rows < 2) return;
      // What the session is told on the way, so that telling the emulator's size again sends it.
      this.told.cols = cols;
      this.told.rows = rows - 1;
      this.redraw.start(cols, rows);
    });
  }

  // ---- size ----

  /** Fits the emulator to its container and tells the session the size. */
  fit(): void {
    if (this.disposed) return;
    this.fitQuietly();
    this.tell(true);
  }

  private fitQuietly(): void {
    // A replay is drawn at the session's size; the view is fitted once it is parsed.
    if (this.replays.replaying) return;
    this.quiet++;
    try {
      this.fitter();
    } catch {
      /* not laid out yet */
    } finally {
      this.quiet--;
    }
  }

  private fitWithRetries(retries: number, done?: () => void): void {
    if (this.container.clientWidth < MIN_FIT_WIDTH_PX && retries > 0) {
      this.timers.nextFrame(() => this.fitWithRetries(retries - 1, done));
      return;
    }
    this.fitQuietly();
    done?.();
  }

  /** Tells the session the emulator's size: always when forced, else only when it changed. */
  private tell(force: boolean): void {
    const { cols, rows } = this.terminal;
    if (!force && cols === this.told.cols && rows === this.told.rows) return;
    this.told.cols = cols;
    this.told.rows = rows;
    rememberSessionSize(this.sessionId, { cols, rows });
    this.onSize?.({ cols, rows });
    this.io.resize(this.sessionId, cols, rows).catch(() => {});
  }

  // ---- start-up ----

  private start(): void {
    if (this.disposed) return;
    this.renderer.load();
    this.timers.nextFrame(() =>
      this.timers.nextFrame(() => {
        this.fitWithRetries(FIT_RETRIES);
        if (this.active) this.focus();
        for (const ms of REFIT_DELAYS_MS)
          this.timers.later(() => this.fitWithRetries(FIT_RETRIES, () => this.tell(false)), ms);
      }),
    );
  }

  // ---- activation ----

  private runActivation(): void {
    this.cancelActivation();
    const run = { timers: [] as number[], frames: [] as number[] };
    this.activation = run;
    this.claimAnswers();
    // Keys typed as soon as the view shows are the user's for it, not for what had the focus
    // before (a busy page can take a while to reach the frames below).
    this.focus();
    const frame = (fn: () => void) =>
      run.frames.push(
        window.requestAnimationFrame(() => {
          if (!this.disposed && this.activation === run) fn();
        }),
      );
    this.restoreScroll();
    frame(() =>
      frame(() => {
        const term = this.terminal;
        this.focus();
        // The element kept its size while hidden, but the window may not have.
        this.size.takeCurrent();
        this.fitQuietly();
        this.restoreScroll();
        this.scroll = null;
        this.tell(true);
        const refresh = () => {
          if (!this.disposed) term.refresh(0, term.rows - 1);
        };
        refresh();
        for (const ms of ACTIVATION_REFRESH_MS) run.timers.push(window.setTimeout(refresh, ms));
      }),
    );
  }

  private cancelActivation(): void {
    const run = this.activation;
    if (!run) return;
    this.activation = null;
    run.frames.forEach((f) => window.cancelAnimationFrame(f));
    run.timers.forEach((t) => window.clearTimeout(t));
  }

  /** A view left at the bottom follows the output; one scrolled up keeps its line. */
  private restoreScroll(): void {
    const term = this.terminal;
    const memory = this.scroll;
    if (!memory || memory.atBottom) term.scrollToBottom();
    else term.scrollToLine(memory.line);
  }

  /**
   * Takes the keyboard focus without scrolling, unless the user has just put it in a field of
   * the page (a tab being renamed, a find box); focus in another terminal moves here.
   */
  focus(): void {
    if (this.disposed) return;
    const current = document.activeElement;
    const elsewhere =
      current instanceof HTMLElement &&
      current !== document.body &&
      !current.closest('.xterm') &&
      (current.isContentEditable || current.matches('input, textarea, select'));
    if (elsewhere) return;
    this.terminal.textarea?.focus({ preventScroll: true });
  }

  // ---- input ----

  private installInput(): void {
    const term = this.terminal;
    const macInput = isMac ? installMacInput(term, this.container) : null;
    const onData = term.onData((data) => {
      const kind = this.replays.classify();
      if (kind === 'typed') this.io.write(this.sessionId, data).catch(() => {});
      else if (kind === 'answer' && this.answersQueries())
        this.io.answer(this.sessionId, data).catch(() => {});
    });
    this.releases.push(() => {
      macInput?.dispose();
      onData.dispose();
    });
  }

  // ---- answers to the session's queries ----

  /**
   * Every view of the session parses its queries, and one answers them: in this page the shown
   * view (else the newest); among pages the one the user last typed in or focused a view of.
   */
  private installAnswering(): void {
    const leave = answeringViews.join(this.sessionId, this.answering);
    // In the capture phase: ahead of the emulator's own focus report, which is an answer.
    const onFocus = () => this.claimAnswers();
    this.container.addEventListener('focus', onFocus, true);
    this.releases.push(() => {
      leave();
      this.container.removeEventListener('focus', onFocus, true);
    });
  }

  private answersQueries(): boolean {
    return answeringViews.answers(this.sessionId, this.answering);
  }

  /** Sent at once, ahead of any answer that follows; once for the focus and activation of a turn. */
  private claimAnswers(): void {
    if (this.claiming || this.disposed) return;
    answeringViews.claimed(this.sessionId);
    this.claiming = true;
    queueMicrotask(() => (this.claiming = false));
    this.io.claimAnswers(this.sessionId).catch(() => {});
  }

  // ---- settings ----

  /** Applies emulator options that changed; an inactive view keeps them until it is shown. */
  applySettings(settings: AppSettings | undefined): void {
    this.settings = settings;
    if (this.disposed || !this.active || !settings) return;
    if (sameTerminalOptions(this.applied, settings)) return;
    this.applied = settings;
    const term = this.terminal;
    applyEmulatorOptions(term, settings);
    this.renderer.showCursorColour(settings.theme);

    const refitAll = () => {
      this.fitQuietly();
      this.tell(false);
      term.refresh(0, term.rows - 1);
    };
    const fontChanged = settings.terminalFontFamily !== term.options.fontFamily;
    this.renderer.reloadAfter(
      fontChanged ? RENDERER_DELAY_AFTER_FONT_MS : RENDERER_DELAY_MS,
      refitAll,
    );
    if (fontChanged) term.options.fontFamily = settings.terminalFontFamily;
    refitAll();
  }

  // ---- search ----

  findNext(query: string): SearchResultCount {
    return this.disposed ? NO_MATCH : this.search.find(query, true);
  }

  findPrevious(query: string): SearchResultCount {
    return this.disposed ? NO_MATCH : this.search.find(query, false);
  }

  clearSearch(): void {
    if (!this.disposed) this.search.clear();
  }

  // ---- serialization ----

  /** The whole buffer as terminal output (scrollback, alternate screen, modes). */
  serialize(): string | undefined {
    if (this.disposed) return undefined;
    try {
      return this.serializer.serialize();
    } catch {
      return undefined;
    }
  }
}
