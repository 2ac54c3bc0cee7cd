// The grid of the shown terminals. Every pane's box fills the same main area
// with the same font, so an emulator that has not been put on the page yet
// (a pane never shown) follows the grid the shown one was last fitted to.
//
// Listeners hear a new grid once it has held still for a moment: a window
// being dragged to a new size makes a new grid every frame, and a hidden
// program told each of them would redraw its whole screen every time.
type Grid = { cols: number; rows: number };

const SETTLE_MS = 150;

let current: Grid | null = null;
let settling: ReturnType<typeof setTimeout> | null = null;
const listeners = new Set<(grid: Grid) => void>();

/** The grid a shown terminal was last fitted to; none before the first fit. */
export function currentGrid(): Grid | null {
  return current;
}

/** Records the grid of a shown terminal after a fit; a new one goes to every listener once it settles. */
export function publishGrid(cols: number, rows: number): void {
  if (current && current.cols === cols && current.rows === rows) return;
  current = { cols, rows };
  if (settling !== null) clearTimeout(settling);
  settling = setTimeout(() => {
    settling = null;
    const grid = current;
    if (grid) for (const l of [...listeners]) l(grid);
  }, SETTLE_MS);
}

/** Hears each new grid once it has settled; returns the unsubscribe. */
export function onGrid(listener: (grid: Grid) => void): () => void {
  listeners.add(listener);
  return () => listeners.delete(listener);
}
