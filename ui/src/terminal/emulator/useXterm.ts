// The emulator of one pane: made once when the pane mounts, with its fit and
// web-links add-ons, then kept current with the theme and the font settings,
// and kept fitted to its box (telling the pseudo-terminal each new size).
//
// It is put on the page (opened in its box) when the pane is first shown.
// Until then it has no elements, observers or timers: it parses what its bee
// prints, answers the program's queries and keeps its buffer, on the grid
// of the shown terminal (following it, and telling its program, as the
// window or the font changes). Opening an emulator measures its font, which lays
// out the whole page: hundreds of panes opened at once, each measuring a
// page that grows with every one, would hold the page for minutes.
import { useCallback, useEffect, useLayoutEffect, useRef, useState, type RefObject } from "react";
import { Terminal } from "@xterm/xterm";
import { FitAddon } from "@xterm/addon-fit";
import { WebLinksAddon } from "@xterm/addon-web-links";
import { invoke, openUrlLazy } from "../../lib/shell";
import { useSettingsStore } from "../../stores/settingsStore";
import { currentResolvedTheme, selectResolvedTheme, useUIStore } from "../../stores/uiStore";
import { terminalFontFamily } from "./fonts";
import { drawLessWhileFlooded } from "./floodRedraw";
import { currentGrid, onGrid, publishGrid } from "./grid";
import { holdRedrawsWhilePaused } from "./pausedRedraw";
import { quietScrollBarWhileFollowing } from "./quietScrollBar";
import { terminalTheme } from "./theme";
import { topLayer } from "../../lib/layers";

export interface XtermOptions {
  beeId: string;
  isVisible: boolean;
  /** The pane's key map: whether the emulator acts on a key event. Read at each event. */
  onKey: (e: KeyboardEvent) => boolean;
}

export interface Xterm {
  /** The box the emulator opens in. */
  boxRef: RefObject<HTMLDivElement | null>;
  /** The emulator once it is open, null before. */
  terminal: Terminal | null;
}

type FontWeight = Terminal["options"]["fontWeight"];

export function useXterm({ beeId, isVisible, onKey }: XtermOptions): Xterm {
  const boxRef = useRef<HTMLDivElement>(null);
  const termRef = useRef<Terminal | null>(null);
  const fitRef = useRef<FitAddon | null>(null);
  const [terminal, setTerminal] = useState<Terminal | null>(null);

  // Values read by long-lived handlers at the moment of use.
  const beeIdRef = useRef(beeId);
  beeIdRef.current = beeId;
  const visibleRef = useRef(isVisible);
  visibleRef.current = isVisible;
  const onKeyRef = useRef(onKey);
  onKeyRef.current = onKey;

  const terminalFontSize = useSettingsStore((s) => s.terminalFontSize);
  const terminalFont = useSettingsStore((s) => s.terminalFont);
  const fontWeight = useSettingsStore((s) => s.fontWeight);
  const boldFontWeight = useSettingsStore((s) => s.boldFontWeight);
  const lineHeight = useSettingsStore((s) => s.lineHeight);
  const letterSpacing = useSettingsStore((s) => s.letterSpacing);
  const resolvedTheme = useUIStore(selectResolvedTheme);

  // Opened: put on the page, fitted to its box from then on.
  const openedRef = useRef(false);

  const fit = useCallback(() => {
    const term = termRef.current;
    if (!term || !openedRef.current) return;
    try {
      fitRef.current?.fit();
      publishGrid(term.cols, term.rows);
    } catch {
      /* a box without size cannot be fitted */
    }
  }, []);

  const sendSize = useCallback(() => {
    const term = termRef.current;
    if (!term) return;
    invoke("resize_pty", { beeId: beeIdRef.current, cols: term.cols, rows: term.rows }).catch(() => undefined);
  }, []);

  const refreshAll = useCallback(() => {
    const term = termRef.current;
    if (term && openedRef.current) term.refresh(0, term.rows - 1);
  }, []);

  // Puts the emulator on the page, in its box; once.
  const timers = useRef<number[]>([]);
  const undoFloodDrawing = useRef<(() => void) | null>(null);
  const open = useCallback(() => {
    const term = termRef.current;
    const box = boxRef.current;
    if (!term || !box || openedRef.current) return;
    openedRef.current = true;
    term.open(box);
    const redraws = holdRedrawsWhilePaused(term);
    quietScrollBarWhileFollowing(term);
    if (redraws) undoFloodDrawing.current = drawLessWhileFlooded(term, redraws);
    term.loadAddon(
      new WebLinksAddon((_event, uri) => {
        openUrlLazy(uri).catch(() => undefined);
      }),
    );
    fit();
    // Fonts may still be loading: fit again a little later (while shown).
    timers.current = [50, 150, 500].map((ms) =>
      window.setTimeout(() => {
        if (visibleRef.current) fit();
      }, ms),
    );
  }, [fit]);

  // Creating the emulator, once per pane.
  useLayoutEffect(() => {
    const settings = useSettingsStore.getState();
    const term = new Terminal({
      cursorBlink: visibleRef.current,
      fontSize: settings.terminalFontSize,
      fontFamily: terminalFontFamily(settings.terminalFont),
      fontWeight: settings.fontWeight as FontWeight,
      fontWeightBold: settings.boldFontWeight as FontWeight,
      lineHeight: settings.lineHeight,
      letterSpacing: settings.letterSpacing,
      theme: terminalTheme(currentResolvedTheme()),
      allowProposedApi: true,
    });
    termRef.current = term;

    const fitAddon = new FitAddon();
    term.loadAddon(fitAddon);
    fitRef.current = fitAddon;

    // The bridge answers the colour queries (OSC 10/11 "?") itself; the
    // emulator must not send a second answer of its own.
    const oscFg = term.parser.registerOscHandler(10, (data) => data === "?");
    const oscBg = term.parser.registerOscHandler(11, (data) => data === "?");

    term.attachCustomKeyEventHandler((e) => onKeyRef.current(e));

    // Until it is put on the page it keeps the grid of the shown terminal:
    // the one there is now, then each new one, which its program is told.
    const grid = currentGrid();
    if (grid) term.resize(grid.cols, grid.rows);
    const stopGrid = onGrid((g) => {
      if (openedRef.current || (g.cols === term.cols && g.rows === term.rows)) return;
      term.resize(g.cols, g.rows);
      sendSize();
    });

    if (visibleRef.current) open();
    setTerminal(term);

    return () => {
      stopGrid();
      timers.current.forEach((id) => window.clearTimeout(id));
      undoFloodDrawing.current?.();
      undoFloodDrawing.current = null;
      oscFg.dispose();
      oscBg.dispose();
      termRef.current = null;
      fitRef.current = null;
      term.dispose();
    };
  }, [open, sendSize]);

  // Shown for the first time: on the page it goes (before the effects below
  // fit and focus it).
  useLayoutEffect(() => {
    if (isVisible) open();
  }, [isVisible, open]);

  // Theme: the emulator is changed in place, never re-made.
  useEffect(() => {
    const term = termRef.current;
    if (!term) return;
    term.options.theme = terminalTheme(resolvedTheme);
    refreshAll();
  }, [resolvedTheme, refreshAll]);

  // Font settings: apply, refit and tell the pseudo-terminal the new grid.
  const firstFontRun = useRef(true);
  useEffect(() => {
    const term = termRef.current;
    if (!term) return;
    if (firstFontRun.current) {
      firstFontRun.current = false;
      return;
    }
    term.options.fontSize = terminalFontSize;
    term.options.fontFamily = terminalFontFamily(terminalFont);
    term.options.fontWeight = fontWeight as FontWeight;
    term.options.fontWeightBold = boldFontWeight as FontWeight;
    term.options.lineHeight = lineHeight;
    term.options.letterSpacing = letterSpacing;
    // (One not on the page yet takes the shown terminal's new grid.)
    if (!openedRef.current) return;
    fit();
    sendSize();
  }, [terminalFontSize, terminalFont, fontWeight, boldFontWeight, lineHeight, letterSpacing, fit, sendSize]);

  // Cursor blink follows visibility.
  useEffect(() => {
    if (termRef.current) termRef.current.options.cursorBlink = isVisible;
  }, [isVisible]);

  // Becoming visible: refit, redraw and focus; tell the pseudo-terminal the size.
  // A layer open over the page (a dialog, the palette, a menu) keeps the
  // keyboard: a terminal shown behind it (the page still starting, a bee
  // made active from elsewhere) would take the keys typed into the dialog
  // and send them to its program.
  useEffect(() => {
    if (!isVisible) return;
    let frame1 = 0;
    let frame2 = 0;
    frame1 = requestAnimationFrame(() => {
      frame2 = requestAnimationFrame(() => {
        fit();
        refreshAll();
        if (!topLayer()) termRef.current?.focus();
      });
    });
    const later = window.setTimeout(() => {
      fit();
      refreshAll();
    }, 200);
    return () => {
      cancelAnimationFrame(frame1);
      cancelAnimationFrame(frame2);
      window.clearTimeout(later);
    };
  }, [isVisible, fit, refreshAll]);

  useEffect(() => {
    if (!isVisible) return;
    const frame = requestAnimationFrame(() => {
      fit();
      sendSize();
    });
    return () => cancelAnimationFrame(frame);
  }, [isVisible, beeId, fit, sendSize]);

  // Size changes of the box, watched only while visible (a pane is fitted
  // when it is shown).
  useEffect(() => {
    const box = boxRef.current;
    if (!isVisible || !box || typeof ResizeObserver === "undefined") return;
    const observer = new ResizeObserver(() => {
      if (!visibleRef.current) return;
      fit();
      sendSize();
    });
    observer.observe(box);
    return () => observer.disconnect();
  }, [isVisible, fit, sendSize]);

  return { boxRef, terminal };
}
