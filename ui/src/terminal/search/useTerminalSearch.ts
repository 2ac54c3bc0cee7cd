// Search over the scrollback: the search add-on, the query, the counter and
// the box's keys. TerminalSearchBar shows it.
import { useEffect, useRef, useState, type RefObject } from "react";
import type { Terminal } from "@xterm/xterm";
import { SearchAddon } from "@xterm/addon-search";
import { selectResolvedTheme, useUIStore } from "../../stores/uiStore";
import type { KeyRule } from "../keys/keyMap";
import { countMatches } from "./countMatches";
import { searchKeys } from "./searchKeys";

/** A 1-based match index and the number of matches. */
export interface SearchResult {
  index: number;
  count: number;
}

export interface TerminalSearch {
  isOpen: boolean;
  query: string;
  result: SearchResult | null;
  inputRef: RefObject<HTMLInputElement | null>;
  setQuery: (query: string) => void;
  next: () => void;
  previous: () => void;
  /** Hides the box, forgets the query and gives the focus back to the emulator. */
  close: () => void;
  /** The search rows of the pane's key map. */
  keys: KeyRule[];
}

// Match highlights (colours must be #RRGGBB).
const decorationsByTheme = {
  dark: {
    matchBackground: "#4A3D2A",
    matchBorder: "#857B6C",
    matchOverviewRuler: "#857B6C",
    activeMatchBackground: "#BA7517",
    activeMatchBorder: "#F0A52E",
    activeMatchColorOverviewRuler: "#F0A52E",
  },
  light: {
    matchBackground: "#FAEEDA",
    matchBorder: "#C8BFA8",
    matchOverviewRuler: "#C8BFA8",
    activeMatchBackground: "#FAC775",
    activeMatchBorder: "#BA7517",
    activeMatchColorOverviewRuler: "#BA7517",
  },
};

/** The text of every line of the active buffer, scrollback included, as rendered. */
function bufferLines(term: Terminal): string[] {
  const buffer = term.buffer.active;
  const lines: string[] = [];
  for (let i = 0; i < buffer.length; i++) lines.push(buffer.getLine(i)?.translateToString(false) ?? "");
  return lines;
}

export function useTerminalSearch(terminal: Terminal | null): TerminalSearch {
  const addonRef = useRef<SearchAddon | null>(null);
  const inputRef = useRef<HTMLInputElement>(null);
  const [isOpen, setOpen] = useState(false);
  const [query, setQueryText] = useState("");
  const [result, setResult] = useState<SearchResult | null>(null);
  const indexRef = useRef(1);
  const openRef = useRef(isOpen);
  openRef.current = isOpen;

  const decorations = decorationsByTheme[useUIStore(selectResolvedTheme)];

  // The add-on, with its own reports of the results.
  useEffect(() => {
    if (!terminal) return;
    const addon = new SearchAddon();
    terminal.loadAddon(addon);
    addonRef.current = addon;
    const sub = addon.onDidChangeResults((r) => {
      if (r && r.resultIndex >= 0) setResult({ index: r.resultIndex + 1, count: r.resultCount });
      else if (r) setResult({ index: indexRef.current, count: r.resultCount });
      else setResult(null);
    });
    return () => {
      sub.dispose();
      addonRef.current = null;
    };
  }, [terminal]);

  const setQuery = (next: string) => {
    setQueryText(next);
    const addon = addonRef.current;
    if (!addon || !terminal) return;
    if (!next) {
      addon.clearDecorations();
      setResult(null);
      return;
    }
    const count = countMatches(bufferLines(terminal), next);
    addon.findNext(next, { incremental: true, decorations });
    indexRef.current = 1;
    setResult(count > 0 ? { index: 1, count } : null);
  };

  const step = (forward: boolean) => {
    const addon = addonRef.current;
    if (!addon || !query) return;
    // The index steps from the result shown before this find; the add-on's own
    // report during the find names the same match.
    const before = result;
    const found = forward ? addon.findNext(query, { decorations }) : addon.findPrevious(query, { decorations });
    if (!found || !before) return;
    let index: number;
    if (forward) index = before.index >= before.count ? 1 : before.index + 1;
    else index = before.index <= 1 ? before.count : before.index - 1;
    indexRef.current = index;
    setResult({ index, count: before.count });
  };

  const close = () => {
    setOpen(false);
    setQueryText("");
    setResult(null);
    indexRef.current = 1;
    addonRef.current?.clearDecorations();
    terminal?.focus();
  };

  const keys = searchKeys({
    isOpen: () => openRef.current,
    open: () => {
      setOpen(true);
      window.setTimeout(() => {
        inputRef.current?.focus();
        inputRef.current?.select();
      }, 0);
    },
    hide: () => {
      setOpen(false);
      addonRef.current?.clearDecorations();
    },
  });

  return {
    isOpen,
    query,
    result,
    inputRef,
    setQuery,
    next: () => step(true),
    previous: () => step(false),
    close,
    keys,
  };
}
