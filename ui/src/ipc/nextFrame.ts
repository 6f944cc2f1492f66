// The page's next frame, for work that waits for it (an emulator's backlog). A hidden page
// gets no animation frames: a timer stands in, so its output (and the shell behind it) keeps
// moving.

/** Runs `run` once, at the next frame (or soon after when the page draws no frames). */
export type FrameScheduler = (run: () => void) => void;

const NO_FRAME_FALLBACK_MS = 100;

export const nextFrame: FrameScheduler = (run) => {
  let ran = false;
  const once = () => {
    if (ran) return;
    ran = true;
    run();
  };
  if (typeof requestAnimationFrame === 'function' && !document.hidden) requestAnimationFrame(once);
  setTimeout(once, NO_FRAME_FALLBACK_MS);
};
