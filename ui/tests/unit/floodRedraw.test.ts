import { afterEach, beforeEach, describe, expect, it, vi } from "vitest";
import type { Terminal } from "@xterm/xterm";
import { countOutput, drawLessWhileFlooded, FLOOD_BYTES, FLOOD_FRAME_MS, waitForDrawing } from "../../src/terminal/emulator/floodRedraw";

/** A terminal that draws when a test says so; `take` is output come in for it. */
function setUp() {
  const renderListeners = new Set<() => void>();
  const term = {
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
  const take = (data: { length: number }) => countOutput(term, data.length);
  return { term, take, holds, draw, undo, isHeld: () => held };
}

beforeEach(() => vi.useFakeTimers());
afterEach(() => vi.useRealTimers());

describe("drawing while flooded", () => {
  const chunk = new Uint8Array(FLOOD_BYTES / 8);

  it("output at a reading pace is drawn at every frame", () => {
    const t = setUp();
    for (let frame = 0; frame < 100; frame++) {
      t.take(chunk);
      t.take("a line\r\n");
      t.draw();
    }
    expect(t.holds).toEqual([]);
  });

  it("a flood is drawn once per interval while it lasts, and at every frame again once it ends", () => {
    const t = setUp();
    for (let i = 0; i < 8; i++) t.take(chunk);
    expect(t.holds).toEqual([true]);
    for (let i = 0; i < 8; i++) t.take(chunk);
    vi.advanceTimersByTime(FLOOD_FRAME_MS - 1);
    expect(t.isHeld()).toBe(true);
    vi.advanceTimersByTime(1);
    // The interval is over: one drawing, then held again while it pours in.
    expect(t.holds).toEqual([true, false]);
    t.draw();
    expect(t.holds).toEqual([true, false, true]);
    // The output slows down: after the next interval the hold ends for good.
    t.take(chunk);
    vi.advanceTimersByTime(FLOOD_FRAME_MS);
    t.draw();
    expect(t.holds).toEqual([true, false, true, false]);
    for (let frame = 0; frame < 10; frame++) {
      t.take(chunk);
      t.draw();
    }
    expect(t.holds).toEqual([true, false, true, false]);
  });

  it("undoing lets a held terminal draw and stops its timer", () => {
    const t = setUp();
    for (let i = 0; i < 8; i++) t.take(chunk);
    expect(t.isHeld()).toBe(true);
    t.undo();
    expect(t.isHeld()).toBe(false);
    vi.advanceTimersByTime(FLOOD_FRAME_MS * 5);
    expect(t.holds).toEqual([true, false]);
  });

  it("what waits for the drawing goes when the hold's interval ends, or when undone; nothing waits unless held", () => {
    const t = setUp();
    const went: string[] = [];
    expect(waitForDrawing(t.term, () => went.push("early"))).toBe(false);
    for (let i = 0; i < 8; i++) t.take(chunk);
    expect(waitForDrawing(t.term, () => went.push("a"))).toBe(true);
    expect(waitForDrawing(t.term, () => went.push("b"))).toBe(true);
    for (let i = 0; i < 8; i++) t.take(chunk);
    vi.advanceTimersByTime(FLOOD_FRAME_MS - 1);
    expect(went).toEqual([]);
    vi.advanceTimersByTime(1);
    // Let go with the hold, before the drawing.
    expect(went).toEqual(["a", "b"]);
    expect(t.isHeld()).toBe(false);
    expect(waitForDrawing(t.term, () => went.push("c"))).toBe(false);
    t.draw(); // held again: the flood goes on
    expect(waitForDrawing(t.term, () => went.push("d"))).toBe(true);
    t.undo();
    expect(went).toEqual(["a", "b", "d"]);
    vi.advanceTimersByTime(FLOOD_FRAME_MS * 3);
    expect(went).toEqual(["a", "b", "d"]);
  });
});
