// xterm.js stops drawing a terminal that is out of view, except on paths
// that every line past the bottom takes: the selection asks for a redraw in
// the next frame, and its renderer then redraws every row; the scroll bar
// follows the buffer (and shows itself, to fade out on a timer); and the
// hidden input field follows the cursor, a style change each time. A hidden
// pane whose program prints lines would so keep the page busy with style,
// layout and frames: with 60 bees printing a line a second each, a quarter
// of a core. Here all three wait while the emulator is out of view, and are
// done once when it comes into view again (with the full redraw the emulator
// does then). The same hold serves a terminal in view that is asked to draw
// less (hold()): it draws as if out of view until let go. Built on the
// emulator's inner objects of the version we ship; where they are not there,
// the emulator is left as it is.
import type { Terminal } from "@xterm/xterm";

type Point = [number, number] | undefined;

interface RenderServiceInner {
  _isPaused: boolean;
  _needsSelectionRefresh: boolean;
  _selectionState: { start: Point; end: Point; columnSelectMode: boolean };
  handleSelectionChanged(start: Point, end: Point, columnSelectMode: boolean): void;
  _handleIntersectionChange(entry: IntersectionObserverEntry): void;
}

interface CoreInner {
  _syncTextArea?: () => void;
  _renderService?: RenderServiceInner;
  _selectionService?: { refresh(isLinuxMouseSelection?: boolean): void };
  _viewport?: { queueSync(ydisp?: number): void; _sync(ydisp?: number): void };
}

export interface RedrawHold {
  /** Holds the emulator's drawing as if it were out of view (true), or lets it go (false). */
  hold(on: boolean): void;
}

/**
 * Makes an out-of-view emulator hold its selection redraws, scroll bar and
 * input field updates until it is in view. Returns the hold that pauses an
 * emulator in view the same way, or null where the emulator's inner objects
 * are not what we know.
 */
export function holdRedrawsWhilePaused(term: Terminal): RedrawHold | null {
  const core = (term as unknown as { _core?: CoreInner })._core;
  const service = core?._renderService;
  const selection = core?._selectionService;
  const viewport = core?._viewport;
  if (
    !core ||
    !service ||
    typeof service.handleSelectionChanged !== "function" ||
    typeof service._handleIntersectionChange !== "function" ||
    typeof service._isPaused !== "boolean" ||
    typeof service._needsSelectionRefresh !== "boolean" ||
    typeof service._selectionState !== "object" ||
    typeof selection?.refresh !== "function" ||
    typeof viewport?.queueSync !== "function" ||
    typeof viewport._sync !== "function" ||
    typeof core._syncTextArea !== "function"
  ) {
    return null;
  }

  // A selection change that reaches the renderer while out of view is kept
  // for the next drawing.
  const handleSelection = service.handleSelectionChanged.bind(service);
  service.handleSelectionChanged = (start, end, columnSelectMode) => {
    if (!service._isPaused) {
      handleSelection(start, end, columnSelectMode);
      return;
    }
    service._selectionState = { start, end, columnSelectMode };
    service._needsSelectionRefresh = true;
  };

  let selectionHeld = false;
  let syncHeld = false;
  const refreshSelection = selection.refresh.bind(selection);
  selection.refresh = (isLinuxMouseSelection) => {
    if (service._isPaused && !isLinuxMouseSelection) {
      selectionHeld = true;
      return;
    }
    refreshSelection(isLinuxMouseSelection);
  };
  // The scroll bar follows the buffer at each scroll, and in a frame asked
  // for; either shows the bar (which then fades out on a timer).
  const queueSync = viewport.queueSync.bind(viewport);
  viewport.queueSync = (ydisp) => {
    if (service._isPaused) {
      syncHeld = true;
      return;
    }
    queueSync(ydisp);
  };
  const sync = viewport._sync.bind(viewport);
  viewport._sync = (ydisp) => {
    if (service._isPaused) {
      syncHeld = true;
      return;
    }
    sync(ydisp);
  };

  // The input field follows the cursor, with a style change each time.
  let textAreaHeld = false;
  const syncTextArea = core._syncTextArea.bind(core);
  core._syncTextArea = () => {
    if (service._isPaused) {
      textAreaHeld = true;
      return;
    }
    syncTextArea();
  };

  // Paused while out of view or held; the emulator's own handler does the
  // pausing, and the full redraw when it ends.
  let inView = !service._isPaused;
  let held = false;
  const intersectionChanged = service._handleIntersectionChange.bind(service);
  const apply = () => {
    const paused = !inView || held;
    intersectionChanged({ isIntersecting: !paused, intersectionRatio: paused ? 0 : 1 } as IntersectionObserverEntry);
    if (service._isPaused) return;
    if (syncHeld) {
      syncHeld = false;
      sync();
    }
    if (textAreaHeld) {
      textAreaHeld = false;
      syncTextArea();
    }
    if (selectionHeld) {
      selectionHeld = false;
      refreshSelection();
    }
  };
  service._handleIntersectionChange = (entry) => {
    inView = entry.isIntersecting === undefined ? entry.intersectionRatio !== 0 : entry.isIntersecting;
    apply();
  };
  return {
    hold(on) {
      if (held === on) return;
      held = on;
      apply();
    },
  };
}
