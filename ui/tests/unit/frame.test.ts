import { afterEach, beforeEach, describe, expect, it, vi } from "vitest";
import { onNextFrame } from "../../src/lib/frame";

beforeEach(() => {
  vi.useFakeTimers();
});
afterEach(() => {
  vi.clearAllTimers();
  vi.useRealTimers();
});

describe("waiting for the next frame", () => {
  it("runs once at the frame; the fallback that comes later runs nothing", () => {
    const fn = vi.fn();
    onNextFrame(fn, { fallbackMs: 100 });
    expect(fn).not.toHaveBeenCalled();
    vi.advanceTimersToNextFrame();
    expect(fn).toHaveBeenCalledTimes(1);
    vi.advanceTimersByTime(1000);
    vi.advanceTimersToNextFrame();
    expect(fn).toHaveBeenCalledTimes(1);
  });

  it("after the drawing: in a task of its own right after the frame's callbacks", () => {
    const order: string[] = [];
    onNextFrame(() => order.push("fn"), { fallbackMs: 100, afterDrawing: true });
    requestAnimationFrame(() => order.push("frame"));
    vi.advanceTimersToNextFrame();
    expect(order).toEqual(["frame"]);
    vi.advanceTimersToNextTimer();
    expect(order).toEqual(["frame", "fn"]);
    vi.advanceTimersByTime(1000);
    expect(order).toEqual(["frame", "fn"]);
  });

  it.each([false, true])("a window that draws no frame runs it once, at the fallback (after drawing: %s)", (afterDrawing) => {
    const frames: FrameRequestCallback[] = [];
    vi.spyOn(window, "requestAnimationFrame").mockImplementation((cb) => frames.push(cb));
    const fn = vi.fn();
    onNextFrame(fn, { fallbackMs: 100, afterDrawing });
    vi.advanceTimersByTime(99);
    expect(fn).not.toHaveBeenCalled();
    vi.advanceTimersByTime(1);
    expect(fn).toHaveBeenCalledTimes(1);
    // A frame drawn late at last adds no second run.
    frames.forEach((cb) => cb(0));
    vi.advanceTimersByTime(1000);
    expect(fn).toHaveBeenCalledTimes(1);
  });

  it("cancelled, it runs neither at the frame nor at the fallback", () => {
    const fn = vi.fn();
    onNextFrame(fn, { fallbackMs: 100 })();
    onNextFrame(fn, { fallbackMs: 100, afterDrawing: true })();
    vi.advanceTimersToNextFrame();
    vi.advanceTimersByTime(1000);
    expect(fn).not.toHaveBeenCalled();
  });
});
