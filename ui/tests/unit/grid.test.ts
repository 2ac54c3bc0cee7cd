import { afterEach, beforeEach, describe, expect, it, vi } from "vitest";

type Grid = { cols: number; rows: number };

// The module keeps the grid of the page: a fresh copy for each case.
async function freshGrid() {
  vi.resetModules();
  return import("../../src/terminal/emulator/grid");
}

beforeEach(() => vi.useFakeTimers());
afterEach(() => vi.useRealTimers());

describe("the shown terminals' grid", () => {
  it("a window being dragged: listeners hear only the grid it settles on, once; new panes take the latest at once", async () => {
    const grid = await freshGrid();
    const heard: Grid[] = [];
    grid.onGrid((g) => heard.push(g));
    for (let cols = 120; cols > 100; cols--) {
      grid.publishGrid(cols, 40);
      vi.advanceTimersByTime(16); // one frame of the drag
      expect(grid.currentGrid()).toEqual({ cols, rows: 40 });
    }
    expect(heard).toEqual([]);
    vi.runAllTimers();
    expect(heard).toEqual([{ cols: 101, rows: 40 }]);
  });

  it("each grid that holds still is heard; the same grid again is not news; a listener that left hears nothing", async () => {
    const grid = await freshGrid();
    const heard: Grid[] = [];
    const stop = grid.onGrid((g) => heard.push(g));
    grid.publishGrid(100, 30);
    vi.runAllTimers();
    grid.publishGrid(100, 30);
    vi.runAllTimers();
    grid.publishGrid(90, 28);
    vi.runAllTimers();
    expect(heard).toEqual([
      { cols: 100, rows: 30 },
      { cols: 90, rows: 28 },
    ]);
    stop();
    grid.publishGrid(80, 24);
    vi.runAllTimers();
    expect(heard).toHaveLength(2);
  });
});
