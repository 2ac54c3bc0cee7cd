// A terminal in view that receives output far faster than anyone can read
// draws a few times a second instead of at every frame. Each drawing of a
// scrolling screen costs the page's thread as much as parsing ~1 MB of
// output (style, layout and painting of every row), so at every frame a
// flood of output spent most of that thread drawing screens nobody saw, and
// kept the other panes waiting. A flood is FLOOD_BYTES written between two
// drawings; while it lasts the screen is drawn every FLOOD_FRAME_MS, and
// once the output slows down it is drawn at once and at every frame again.
import type { Terminal } from "@xterm/xterm";
import type { RedrawHold } from "./pausedRedraw";

export const FLOOD_BYTES = 256 * 1024;
export const FLOOD_FRAME_MS = 100;

/** Draws `term` less often while it floods; returns the undoing. */
export function drawLessWhileFlooded(term: Terminal, redraws: RedrawHold): () => void {
  let bytes = 0; // written since the last drawing, or since the hold began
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
  };

  const write = term.write.bind(term);
  term.write = (data: string | Uint8Array, callback?: () => void) => {
    bytes += data.length;
    if (!held && !holdAgain && bytes >= FLOOD_BYTES) begin();
    write(data, callback);
  };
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
    if (timer) clearTimeout(timer);
    rendered.dispose();
    if (held) redraws.hold(false);
  };
}
