// A terminal in view that receives output far faster than anyone can read
// draws a few times a second instead of at every frame. Each drawing of a
// scrolling screen costs the page's thread as much as parsing ~1 MB of
// output (style, layout and painting of every row), so at every frame a
// flood of output spent most of that thread drawing screens nobody saw, and
// kept the other panes waiting. A flood is FLOOD_BYTES of output come in
// between two drawings (the output writer counts it, as it comes in); while
// it lasts the screen is drawn every FLOOD_FRAME_MS, and once the output
// slows down it is drawn at once and at every frame again.
import type { Terminal } from "@xterm/xterm";
import type { RedrawHold } from "./pausedRedraw";

export const FLOOD_BYTES = 256 * 1024;
export const FLOOD_FRAME_MS = 100;

interface Flood {
  count(bytes: number): void;
  wait(fn: () => void): boolean;
}

// Each terminal that draws less while flooded.
const floods = new WeakMap<object, Flood>();

/** Output that came in for `term` (whether parsed or skipped), counted towards a flood. */
export function countOutput(term: object, bytes: number): void {
  floods.get(term)?.count(bytes);
}

/**
 * While `term` is held for a flood, calls `fn` once the hold's interval is
 * over (just before the next drawing) and says true; else false.
 */
export function waitForDrawing(term: object, fn: () => void): boolean {
  return floods.get(term)?.wait(fn) ?? false;
}

/** Draws `term` less often while it floods; returns the undoing. */
export function drawLessWhileFlooded(term: Terminal, redraws: RedrawHold): () => void {
  let bytes = 0; // come in since the last drawing, or since the hold began
  let held = false;
  let holdAgain = false;
  let timer: ReturnType<typeof setTimeout> | null = null;

  const begin = () => {
    held = true;
    bytes = 0;
    redraws.hold(true);
    timer = setTimeout(look, FLOOD_FRAME_MS);
  };
  // The hold's interval is over: the screen is drawn in the next frame, and
  // held again right after it while the output still pours in.
  const look = () => {
    timer = null;
    holdAgain = bytes >= FLOOD_BYTES;
    held = false;
    bytes = 0;
    redraws.hold(false);
    letWaitersGo();
  };

  let waiting: (() => void)[] = [];
  const letWaitersGo = () => {
    const w = waiting;
    waiting = [];
    w.forEach((fn) => fn());
  };
  floods.set(term, {
    count(n) {
      bytes += n;
      if (!held && !holdAgain && bytes >= FLOOD_BYTES) begin();
    },
    wait(fn) {
      if (!held) return false;
      waiting.push(fn);
      return true;
    },
  });
  const rendered = term.onRender(() => {
    if (held) return;
    if (holdAgain) {
      holdAgain = false;
      begin();
    } else {
      bytes = 0;
    }
  });

  return () => {
    floods.delete(term);
    if (timer) clearTimeout(timer);
    rendered.dispose();
    if (held) redraws.hold(false);
    held = false;
    letWaitersGo();
  };
}
