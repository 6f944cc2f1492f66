// While the emulator draws output the session sent earlier (a view's first screen after a
// reload or in a second browser tab, a torn-off tab's screen), it answers the queries found in
// it (device attributes, colours, modes, the cursor position) as if they were asked now. The
// session never asked: those answers would land at its prompt as typed junk. Input the user
// types meanwhile still goes. The guard also tells the user's input from the emulator's own
// answers, which only one view of a session sends.

import type { Terminal } from '@xterm/xterm';

/** The emulator's own report that the data it emits next is the user's (xterm 5 internals). */
function onUserInput(term: Terminal): ((listener: () => void) => { dispose(): void }) | null {
  const core = (term as unknown as { _core?: { coreService?: { onUserInput?: unknown } } })._core;
  const event = core?.coreService?.onUserInput;
  return typeof event === 'function'
    ? (event.bind(core!.coreService) as (l: () => void) => { dispose(): void })
    : null;
}

export class ReplayGuard {
  private replays = 0;
  private userInput = false;
  private readonly hooked: boolean;
  private readonly release: () => void;

  constructor(term: Terminal) {
    // Without the hook, everything emitted during a replay is held back, typing included.
    const subscription = onUserInput(term)?.(() => {
      this.userInput = true;
    });
    this.hooked = !!subscription;
    this.release = () => subscription?.dispose();
  }

  /** A replay starts; the returned function ends it once the emulator has parsed it. */
  begin(): () => void {
    this.replays++;
    let ended = false;
    return () => {
      if (ended) return;
      ended = true;
      this.replays--;
    };
  }

  get replaying(): boolean {
    return this.replays > 0;
  }

  /**
   * What the emulator has just emitted: the user's input, its own answer to a query, or an
   * answer to a query in a replay, which goes nowhere. Without the emulator's report of user
   * input, everything counts as typed outside a replay.
   */
  classify(): 'typed' | 'answer' | 'held' {
    const fromUser = this.userInput;
    this.userInput = false;
    if (fromUser) return 'typed';
    if (this.replays > 0) return 'held';
    return this.hooked ? 'answer' : 'typed';
  }

  dispose(): void {
    this.release();
  }
}
