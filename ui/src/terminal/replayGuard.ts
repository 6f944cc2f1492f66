// While the emulator draws output the session sent earlier (a view's first screen after a
// reload or in a second browser tab, a torn-off tab's screen), it answers the queries found in
// it (device attributes, colours, modes, the cursor position) as if they were asked now. The
// session never asked: those answers would land at its prompt as typed junk. Input the user
// types meanwhile still goes.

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
  private readonly release: () => void;

  constructor(term: Terminal) {
    // Without the hook, everything emitted during a replay is held back, typing included.
    const subscription = onUserInput(term)?.(() => {
      this.userInput = true;
    });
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

  /** Whether what the emulator has just emitted goes to the session. */
  passes(): boolean {
    const fromUser = this.userInput;
    this.userInput = false;
    return fromUser || this.replays === 0;
  }

  dispose(): void {
    this.release();
  }
}
