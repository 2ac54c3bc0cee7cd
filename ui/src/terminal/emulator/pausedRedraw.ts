// xterm.js stops drawing a terminal that is out of view, except for one path:
// every scroll asks for the selection to be redrawn, and its renderer then
// redraws every row, out of view or not. A hidden pane whose program prints
// lines would so be drawn once a frame. Here that request, while the emulator
// is out of view, only records the selection and marks it for the next
// drawing, which comes when the pane is shown (a full redraw). Built on the
// emulator's inner objects of the version we ship; where they are not there,
// the emulator is left as it is.
import type { Terminal } from "@xterm/xterm";

interface SelectionState {
  start: [number, number] | undefined;
  end: [number, number] | undefined;
  columnSelectMode: boolean;
}

interface RenderServiceInner {
  _isPaused: boolean;
  _needsSelectionRefresh: boolean;
  _selectionState: SelectionState;
  handleSelectionChanged(start: SelectionState["start"], end: SelectionState["end"], columnSelectMode: boolean): void;
}

/** Makes a selection redraw of an out-of-view emulator wait until it is drawn again. */
export function holdSelectionRedrawWhilePaused(term: Terminal): void {
  const service = (term as unknown as { _core?: { _renderService?: RenderServiceInner } })._core?._renderService;
  if (
    !service ||
    typeof service.handleSelectionChanged !== "function" ||
    typeof service._isPaused !== "boolean" ||
    typeof service._needsSelectionRefresh !== "boolean" ||
    typeof service._selectionState !== "object"
  ) {
    return;
  }
  const handle = service.handleSelectionChanged.bind(service);
  service.handleSelectionChanged = (start, end, columnSelectMode) => {
    if (!service._isPaused) {
      handle(start, end, columnSelectMode);
      return;
    }
    service._selectionState = { start, end, columnSelectMode };
    service._needsSelectionRefresh = true;
  };
}
