// Waiting for the window's next frame. A window that draws no frames (hidden,
// minimised, or one whose drawing stalls) must not hold the work back for
// good: there the wait ends after a fallback delay instead.

export interface FrameWait {
  /** How long to wait for the frame at most. */
  fallbackMs: number;
  /**
   * Run after the frame has been drawn (in a task of its own right after
   * its callbacks), not among its callbacks, before it is drawn.
   */
  afterDrawing?: boolean;
}

/**
 * Runs `fn` once, at the next frame or after `fallbackMs`, whichever comes
 * first; returns the cancel.
 */
export function onNextFrame(fn: () => void, { fallbackMs, afterDrawing = false }: FrameWait): () => void {
  let done = false;
  let frame: number | null = null;
  let after: ReturnType<typeof setTimeout> | null = null;
  const cancel = () => {
    done = true;
    if (frame !== null) cancelAnimationFrame(frame);
    clearTimeout(fallback);
    if (after !== null) clearTimeout(after);
    frame = after = null;
  };
  const go = () => {
    if (done) return;
    cancel();
    fn();
  };
  const fallback = setTimeout(go, fallbackMs);
  if (typeof requestAnimationFrame === "function") {
    frame = requestAnimationFrame(() => {
      frame = null;
      if (afterDrawing) after = setTimeout(go, 0);
      else go();
    });
  }
  return cancel;
}
