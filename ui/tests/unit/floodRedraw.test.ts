import { afterEach, beforeEach, describe, expect, it, vi } from "vitest";
import type { Terminal } from "@xterm/xterm";
import { drawLessWhileFlooded, FLOOD_BYTES, FLOOD_FRAME_MS } from "../../src/terminal/emulator/floodRedraw";

/** A terminal that records what it was given, and draws when a test says so. */
function setUp() {
  const written: number[] = [];
  const renderListeners = new Set<() => void>();
  const term = {
    write(data: string | Uint8Array, cb?: () => void) {
      written.push(data.length);
      cb?.();
    },
    onRender(l: () => void) {
      renderListeners.add(l);
      return { dispose: () => renderListeners.delete(l) };
    },
  };
  const holds: boolean[] = [];
  let held = false;
  const undo = drawLessWhileFlooded(term as unknown as Terminal, {
    hold(on) {
      holds.push(on);
      held = on;
    },
  });
  // A drawing: the emulator draws only while not held.
  const draw = () => {
    if (!held) renderListeners.forEach((l) => l());
  };
  return { term, written, holds, draw, undo, isHeld: () => held };
}

beforeEach(() => vi.useFakeTimers());
afterEach(() => vi.useRealTimers());

describe("drawing while flooded", () => {
  const chunk = new Uint8Array(FLOOD_BYTES / 8);

  it("output at a reading pace is drawn at every frame", () => {
    const t = setUp();
    for (let frame = 0; frame < 100; frame++) {
      t.term.write(chunk);
      t.term.write("a line\r\n");
      t.draw();
    }
    expect(t.holds).toEqual([]);
    expect(t.written).toHaveLength(200);
  });

  it("a flood is drawn once per interval while it lasts, and at every frame again once it ends", () => {
    const t = setUp();
    for (let i = 0; i < 8; i++) t.term.write(chunk);
    expect(t.holds).toEqual([true]);
    // Every write still reaches the emulator while the drawing is held.
    for (let i = 0; i < 8; i++) t.term.write(chunk);
    expect(t.written).toHaveLength(16);
    vi.advanceTimersByTime(FLOOD_FRAME_MS - 1);
    expect(t.isHeld()).toBe(true);
    vi.advanceTimersByTime(1);
    // The interval is over: one drawing, then held again while it pours in.
    expect(t.holds).toEqual([true, false]);
    t.draw();
    expect(t.holds).toEqual([true, false, true]);
    // The output slows down: after the next interval the hold ends for good.
    t.term.write(chunk);
    vi.advanceTimersByTime(FLOOD_FRAME_MS);
    t.draw();
    expect(t.holds).toEqual([true, false, true, false]);
    for (let frame = 0; frame < 10; frame++) {
      t.term.write(chunk);
      t.draw();
    }
    expect(t.holds).toEqual([true, false, true, false]);
  });

  it("undoing lets a held terminal draw and stops its timer", () => {
    const t = setUp();
    for (let i = 0; i < 8; i++) t.term.write(chunk);
    expect(t.isHeld()).toBe(true);
    t.undo();
    expect(t.isHeld()).toBe(false);
    vi.advanceTimersByTime(FLOOD_FRAME_MS * 5);
    expect(t.holds).toEqual([true, false]);
  });
});
