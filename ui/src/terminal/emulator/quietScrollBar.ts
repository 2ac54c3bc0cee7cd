// The emulator shows its scroll bar at every scroll and hides it half a
// second later. A terminal that follows its program's output scrolls at each
// line past the bottom, so a pane printing a line a second would show and
// hide the bar every second: two more frames a line for the window to draw,
// about as much as the line itself. While the view follows the output (it is
// at the bottom), the scrolls the output causes leave the bar as it is; the
// user's own scrolls, scrolls through the scrollback and the pointer over the
// terminal still show it. Built on the emulator's inner objects of the
// version we ship; where they are not there, the emulator is left as it is.
import type { Terminal } from "@xterm/xterm";

interface ViewportInner {
  _sync(ydisp?: number): void;
  _scrollableElement?: { setRevealOnScroll(reveal: boolean): void };
}

/** Keeps the scroll bar hidden while the emulator scrolls to follow new output. */
export function quietScrollBarWhileFollowing(term: Terminal): void {
  const viewport = (term as unknown as { _core?: { _viewport?: ViewportInner } })._core?._viewport;
  const element = viewport?._scrollableElement;
  if (!viewport || typeof viewport._sync !== "function" || typeof element?.setRevealOnScroll !== "function") return;
  const sync = viewport._sync.bind(viewport);
  viewport._sync = (ydisp) => {
    const buffer = term.buffer.active;
    if (buffer.viewportY !== buffer.baseY) {
      sync(ydisp);
      return;
    }
    element.setRevealOnScroll(false);
    try {
      sync(ydisp);
    } finally {
      element.setRevealOnScroll(true);
    }
  };
}
