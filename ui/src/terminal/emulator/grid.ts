// The grid of the shown terminals. Every pane's box fills the same main area
// with the same font, so an emulator that has not been put on the page yet
// (a pane never shown) takes the grid the shown one was last fitted to.
type Grid = { cols: number; rows: number };

let current: Grid | null = null;
const listeners = new Set<(grid: Grid) => void>();

/** The grid a shown terminal was last fitted to; none before the first fit. */
export function currentGrid(): Grid | null {
  return current;
}

/** Records the grid of a shown terminal after a fit; a new one goes to every listener. */
export function publishGrid(cols: number, rows: number): void {
  if (current && current.cols === cols && current.rows === rows) return;
  current = { cols, rows };
  for (const l of [...listeners]) l(current);
}

/** Hears each new grid; returns the unsubscribe. */
export function onGrid(listener: (grid: Grid) => void): () => void {
  listeners.add(listener);
  return () => listeners.delete(listener);
}
