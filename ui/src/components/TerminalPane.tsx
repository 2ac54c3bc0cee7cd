import { useCallback, useEffect, useLayoutEffect, useRef, useState } from "react";
import { Terminal } from "@xterm/xterm";
import { FitAddon } from "@xterm/addon-fit";
import { SearchAddon } from "@xterm/addon-search";
import { WebLinksAddon } from "@xterm/addon-web-links";
import { ChevronDown, ChevronUp, X } from "lucide-react";
import { invoke, onDragDropEvent, openUrlLazy, utf8Bytes } from "../lib/shell";
import { useSettingsStore } from "../stores/settingsStore";
import { useUIStore, getResolvedTheme } from "../stores/uiStore";
import { useBeeStore } from "../stores/beeStore";
import { useProjectStore } from "../stores/projectStore";
import { usePtyBridge } from "../hooks/usePtyBridge";
import { notifyBell } from "../lib/notifications";
import { useTranslation } from "../i18n";
import type { BeeConfig } from "../lib/types";
import {
  cleanTerminalTitle,
  countMatches,
  isImagePath,
  quotePathForShell,
  terminalFontFamily,
  terminalTheme,
} from "./terminalSupport";
import { restartBeeLater } from "../lib/beeActions";
import { hexagonPoints } from "./StatusDot";

export interface StatusReport {
  beeId: string;
  status: string;
  exitCode: number | null;
}

export interface TerminalPaneProps {
  beeId: string;
  name: string;
  config: BeeConfig;
  isEphemeral: boolean;
  isVisible?: boolean;
  autoSpawn?: boolean;
  onStatusChange: (report: StatusReport) => void;
}

const isMacLike = (typeof navigator !== "undefined" ? navigator.platform || "" : "").toUpperCase().includes("MAC");

function ignore(p: Promise<unknown>): void {
  p.catch(() => undefined);
}

// Match highlights of the search box (colours must be #RRGGBB).
const searchDecorationsByTheme = {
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

export function TerminalPane({
  beeId,
  name,
  config,
  isEphemeral,
  isVisible = true,
  autoSpawn = true,
  onStatusChange,
}: TerminalPaneProps) {
  const { t } = useTranslation();
  const boxRef = useRef<HTMLDivElement>(null);
  const termRef = useRef<Terminal | null>(null);
  const fitRef = useRef<FitAddon | null>(null);
  const searchRef = useRef<SearchAddon | null>(null);
  const searchInputRef = useRef<HTMLInputElement>(null);
  const [terminal, setTerminal] = useState<Terminal | null>(null);
  const [status, setStatus] = useState<string>("stopped");
  const [spawnError, setSpawnError] = useState<string | null>(null);

  const [searchOpen, setSearchOpen] = useState(false);
  const [query, setQuery] = useState("");
  const [result, setResult] = useState<{ index: number; count: number } | null>(null);
  const indexRef = useRef(1);

  // Values read by long-lived handlers at the moment of use.
  const beeIdRef = useRef(beeId);
  beeIdRef.current = beeId;
  const visibleRef = useRef(isVisible);
  visibleRef.current = isVisible;
  const searchOpenRef = useRef(searchOpen);
  searchOpenRef.current = searchOpen;
  const lastDropRef = useRef(0);

  const terminalFontSize = useSettingsStore((s) => s.terminalFontSize);
  const terminalFont = useSettingsStore((s) => s.terminalFont);
  const fontWeight = useSettingsStore((s) => s.fontWeight);
  const boldFontWeight = useSettingsStore((s) => s.boldFontWeight);
  const lineHeight = useSettingsStore((s) => s.lineHeight);
  const letterSpacing = useSettingsStore((s) => s.letterSpacing);
  const theme = useUIStore((s) => s.theme);
  const resolvedTheme = getResolvedTheme(theme);
  const searchDecorations = resolvedTheme === "light" ? searchDecorationsByTheme.light : searchDecorationsByTheme.dark;

  const fit = useCallback(() => {
    try {
      fitRef.current?.fit();
    } catch {
      /* a box without size cannot be fitted */
    }
  }, []);

  const sendSize = useCallback(() => {
    const term = termRef.current;
    if (!term) return;
    ignore(invoke("resize_pty", { beeId: beeIdRef.current, cols: term.cols, rows: term.rows }));
  }, []);

  const refreshAll = useCallback(() => {
    const term = termRef.current;
    if (term) term.refresh(0, term.rows - 1);
  }, []);

  const pasteText = useCallback((text: string) => {
    termRef.current?.paste(text);
  }, []);

  const writeToBee = useCallback((text: string) => {
    ignore(invoke("write_pty", { beeId: beeIdRef.current, data: utf8Bytes(text) }));
  }, []);

  const closeSearch = useCallback(() => {
    setSearchOpen(false);
    setQuery("");
    setResult(null);
    indexRef.current = 1;
    searchRef.current?.clearDecorations();
    termRef.current?.focus();
  }, []);

  // Creating the emulator, once per pane.
  useLayoutEffect(() => {
    const box = boxRef.current!;
    const settings = useSettingsStore.getState();
    const term = new Terminal({
      cursorBlink: visibleRef.current,
      fontSize: settings.terminalFontSize,
      fontFamily: terminalFontFamily(settings.terminalFont),
      fontWeight: settings.fontWeight as Terminal["options"]["fontWeight"],
      fontWeightBold: settings.boldFontWeight as Terminal["options"]["fontWeightBold"],
      lineHeight: settings.lineHeight,
      letterSpacing: settings.letterSpacing,
      theme: terminalTheme(getResolvedTheme(useUIStore.getState().theme)),
      allowProposedApi: true,
    });
    termRef.current = term;

    const fitAddon = new FitAddon();
    term.loadAddon(fitAddon);
    fitRef.current = fitAddon;
    const search = new SearchAddon();
    term.loadAddon(search);
    searchRef.current = search;
    const resultSub = search.onDidChangeResults((r) => {
      if (r && r.resultIndex >= 0) setResult({ index: r.resultIndex + 1, count: r.resultCount });
      else if (r) setResult({ index: indexRef.current, count: r.resultCount });
      else setResult(null);
    });

    term.open(box);
    term.loadAddon(
      new WebLinksAddon((_event, uri) => {
        openUrlLazy(uri).catch(() => undefined);
      }),
    );

    // The bridge answers the colour queries (OSC 10/11 "?") itself; the
    // emulator must not send a second answer of its own.
    const oscFg = term.parser.registerOscHandler(10, (data) => data === "?");
    const oscBg = term.parser.registerOscHandler(11, (data) => data === "?");

    term.attachCustomKeyEventHandler((e) => {
      const mod = e.metaKey || e.ctrlKey;
      const down = e.type === "keydown";
      if (down && mod && e.shiftKey && (e.code === "KeyD" || e.code === "KeyG")) return false;
      if (down && mod && !e.shiftKey && !e.altKey && e.key.toLowerCase() === "f") {
        e.preventDefault();
        setSearchOpen(true);
        window.setTimeout(() => {
          searchInputRef.current?.focus();
          searchInputRef.current?.select();
        }, 0);
        return false;
      }
      if (down && e.key === "Escape") {
        if (searchOpenRef.current) {
          setSearchOpen(false);
          searchRef.current?.clearDecorations();
        }
        return true;
      }
      if (e.key === "Enter" && e.shiftKey) {
        if (down) {
          e.preventDefault();
          writeToBee("\x1b[13;2u");
        }
        return false;
      }
      if (down && mod && !e.shiftKey && !e.altKey && e.key.toLowerCase() === "c") {
        if (term.hasSelection()) {
          const text = term.getSelection();
          navigator.clipboard?.writeText(text).catch(() => undefined);
          term.clearSelection();
          e.preventDefault();
          return false;
        }
        if (!isMacLike) {
          const bee = useBeeStore.getState().bees[beeIdRef.current];
          if (bee?.type === "agent") return false;
        }
        return true;
      }
      if (down && e.ctrlKey && !isMacLike && e.key.toLowerCase() === "v") {
        // Keep the browser's own paste event from pasting a second time.
        e.preventDefault();
        void pasteFromClipboard();
        return false;
      }
      return true;
    });

    const pasteFromClipboard = async () => {
      try {
        const path = await invoke<string>("read_clipboard_image");
        if (path) {
          pasteText(path);
          return;
        }
      } catch {
        /* no image: try text */
      }
      try {
        let text = "";
        try {
          text = (await navigator.clipboard?.readText()) ?? "";
        } catch {
          text = "";
        }
        if (!text) text = await invoke<string>("read_clipboard_text");
        if (text) pasteText(text);
      } catch {
        /* nothing to paste */
      }
    };

    const titleSub = term.onTitleChange((raw) => {
      const title = cleanTerminalTitle(raw);
      if (!title) return;
      const store = useBeeStore.getState();
      const bee = store.bees[beeIdRef.current];
      if (bee && bee.type === "agent" && !bee.renamedManually && bee.name !== title) {
        store.renameBee(bee.id, title, false);
      }
    });

    const bellSub = term.onBell(() => {
      const bee = useBeeStore.getState().bees[beeIdRef.current];
      if (!bee) return;
      const project = useProjectStore.getState().projects[bee.projectId];
      notifyBell(bee.name, project?.config?.name || project?.name || "");
    });

    fit();
    setTerminal(term);
    const timers = [50, 150, 500].map((ms) => window.setTimeout(fit, ms));

    return () => {
      timers.forEach((id) => window.clearTimeout(id));
      resultSub.dispose();
      titleSub.dispose();
      bellSub.dispose();
      oscFg.dispose();
      oscBg.dispose();
      termRef.current = null;
      fitRef.current = null;
      searchRef.current = null;
      term.dispose();
    };
  }, [fit, pasteText, writeToBee]);

  usePtyBridge({
    beeId,
    name,
    config,
    terminal,
    isEphemeral,
    autoSpawn,
    onStatusChange: (report: StatusReport) => {
      setStatus(report.status);
      onStatusChange(report);
    },
    onSpawnError: setSpawnError,
  });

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
    term.options.fontWeight = fontWeight as Terminal["options"]["fontWeight"];
    term.options.fontWeightBold = boldFontWeight as Terminal["options"]["fontWeightBold"];
    term.options.lineHeight = lineHeight;
    term.options.letterSpacing = letterSpacing;
    fit();
    sendSize();
  }, [terminalFontSize, terminalFont, fontWeight, boldFontWeight, lineHeight, letterSpacing, fit, sendSize]);

  // Cursor blink follows visibility.
  useEffect(() => {
    if (termRef.current) termRef.current.options.cursorBlink = isVisible;
  }, [isVisible]);

  // Becoming visible: refit, redraw and focus; tell the pseudo-terminal the size.
  useEffect(() => {
    if (!isVisible) return;
    let frame1 = 0;
    let frame2 = 0;
    frame1 = requestAnimationFrame(() => {
      frame2 = requestAnimationFrame(() => {
        fit();
        refreshAll();
        termRef.current?.focus();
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

  // Size changes of the box while visible.
  useEffect(() => {
    const box = boxRef.current;
    if (!box || typeof ResizeObserver === "undefined") return;
    const observer = new ResizeObserver(() => {
      if (!visibleRef.current) return;
      fit();
      sendSize();
    });
    observer.observe(box);
    return () => observer.disconnect();
  }, [fit, sendSize]);

  // Image paste on a Mac: the first image item of the clipboard is saved and its path pasted.
  useEffect(() => {
    const box = boxRef.current;
    if (!isMacLike || !box || !terminal) return;
    const onPaste = (e: ClipboardEvent) => {
      const items = e.clipboardData?.items;
      if (!items) return;
      for (let i = 0; i < items.length; i++) {
        const item = items[i];
        if (!item.type.startsWith("image/")) continue;
        const file = item.getAsFile();
        if (!file) continue;
        e.preventDefault();
        e.stopPropagation();
        const extension = item.type.slice("image/".length) === "png" ? "png" : "jpg";
        void (async () => {
          try {
            const data = Array.from(new Uint8Array(await file.arrayBuffer()));
            const path = await invoke<string>("save_clipboard_image", { data, extension });
            pasteText(path);
          } catch (err) {
            console.error("Failed to paste image:", err);
          }
        })();
        break;
      }
    };
    box.addEventListener("paste", onPaste, true);
    return () => box.removeEventListener("paste", onPaste, true);
  }, [terminal, pasteText]);

  // Dropped files: only the visible pane acts.
  useEffect(() => {
    let unlisten: (() => void) | null = null;
    let gone = false;
    const handle = async (paths: string[]) => {
      const now = Date.now();
      if (now - lastDropRef.current < 500) return;
      lastDropRef.current = now;
      const unique = Array.from(new Set(paths));
      const escaped: string[] = [];
      for (const path of unique) {
        if (isImagePath(path)) {
          try {
            const copy = await invoke<string>("copy_file_to_temp", { sourcePath: path });
            try {
              await invoke("copy_image_to_clipboard", { path: copy });
            } catch {
              /* the path is pasted all the same */
            }
            pasteText(copy);
            continue;
          } catch {
            /* no copy: typed like any other path */
          }
        }
        escaped.push(quotePathForShell(path));
      }
      if (escaped.length > 0) writeToBee(escaped.join(" "));
    };
    onDragDropEvent((e) => {
      const payload = e.payload;
      if (!visibleRef.current || payload.type !== "drop" || !payload.paths || payload.paths.length === 0) return;
      void handle(payload.paths);
    })
      .then((fn) => {
        if (gone) fn();
        else unlisten = fn;
      })
      .catch(() => undefined);
    return () => {
      gone = true;
      unlisten?.();
    };
  }, [pasteText, writeToBee]);

  // Search.
  const collectLines = (): string[] => {
    const term = termRef.current;
    if (!term) return [];
    const buffer = term.buffer.active;
    const lines: string[] = [];
    for (let i = 0; i < buffer.length; i++) {
      lines.push(buffer.getLine(i)?.translateToString(false) ?? "");
    }
    return lines;
  };

  const onQueryChange = (next: string) => {
    setQuery(next);
    const search = searchRef.current;
    if (!search) return;
    if (!next) {
      search.clearDecorations();
      setResult(null);
      return;
    }
    const count = countMatches(collectLines(), next);
    search.findNext(next, { incremental: true, decorations: searchDecorations });
    indexRef.current = 1;
    setResult(count > 0 ? { index: 1, count } : null);
  };

  const step = (forward: boolean) => {
    const search = searchRef.current;
    if (!search || !query) return;
    // The index steps from the result shown before this find; the add-on's own
    // report during the find names the same match.
    const before = result;
    const found = forward
      ? search.findNext(query, { decorations: searchDecorations })
      : search.findPrevious(query, { decorations: searchDecorations });
    if (!found || !before) return;
    let index: number;
    if (forward) index = before.index >= before.count ? 1 : before.index + 1;
    else index = before.index <= 1 ? before.count : before.index - 1;
    indexRef.current = index;
    setResult({ index, count: before.count });
  };

  const stopped = status === "stopped";

  return (
    <div className="flex h-full w-full flex-col" data-terminal-pane={beeId}>
      <div className="relative min-h-0 flex-1 bg-[var(--yoll-bg)]">
        <div ref={boxRef} className="absolute inset-0 py-1.5 pl-2.5 pr-1" data-terminal-box />

        {searchOpen && (
          <div
            className="absolute right-3 top-2 z-20 flex items-center gap-1 rounded-md border border-yoll-border bg-yoll-surface py-1 pl-2 pr-1 shadow-lg shadow-black/30"
            data-search-box
          >
            <input
              ref={searchInputRef}
              value={query}
              placeholder={t("terminal.search")}
              spellCheck={false}
              className="w-44 bg-transparent text-[0.8125rem] text-yoll-text outline-none placeholder:text-yoll-text-faint"
              onChange={(e) => onQueryChange(e.target.value)}
              onKeyDown={(e) => {
                if (e.key === "Enter") {
                  e.preventDefault();
                  step(!e.shiftKey);
                } else if (e.key === "Escape") {
                  e.preventDefault();
                  closeSearch();
                }
              }}
            />
            {query && result && (
              <span className="min-w-[2.5rem] text-center font-mono text-[0.6875rem] text-yoll-text-faint" data-search-counter>
                {result.count === 0 ? "0/0" : `${result.index}/${result.count}`}
              </span>
            )}
            <button
              type="button"
              title={t("terminal.searchPrev")}
              className="rounded p-1 text-yoll-text-muted hover:bg-yoll-surface-hover hover:text-yoll-text"
              onClick={() => step(false)}
            >
              <ChevronUp className="h-3.5 w-3.5" />
            </button>
            <button
              type="button"
              title={t("terminal.searchNext")}
              className="rounded p-1 text-yoll-text-muted hover:bg-yoll-surface-hover hover:text-yoll-text"
              onClick={() => step(true)}
            >
              <ChevronDown className="h-3.5 w-3.5" />
            </button>
            <button
              type="button"
              title={t("terminal.searchClose")}
              className="rounded p-1 text-yoll-text-muted hover:bg-yoll-surface-hover hover:text-yoll-text"
              onClick={closeSearch}
            >
              <X className="h-3.5 w-3.5" />
            </button>
          </div>
        )}

        {stopped && (
          <div
            className="absolute inset-0 z-10 flex flex-col items-center justify-center gap-4 bg-yoll-bg/80"
            data-stopped-view
          >
            <StoppedMark />
            {spawnError && (
              <div className="max-w-[28rem] whitespace-pre-wrap break-words rounded-md border border-yoll-error/40 bg-yoll-error/10 px-3 py-2 text-center font-mono text-xs text-yoll-error">
                {spawnError}
              </div>
            )}
            <div className="text-sm font-medium text-yoll-text-muted">{t("status.stopped")}</div>
            <button
              type="button"
              className="rounded-md bg-yoll-accent px-4 py-1.5 text-sm font-medium text-yoll-bg transition-colors hover:bg-yoll-accent-hover"
              onClick={() => {
                setSpawnError(null);
                restartBeeLater(beeId, 0);
              }}
            >
              {t("menu.start")}
            </button>
          </div>
        )}
      </div>
    </div>
  );
}

const HEX = hexagonPoints(0, 0, 20.6, 23.8);
const ring: [number, number][] = [
  [0, -48.3],
  [42, -24.15],
  [42, 24.15],
  [0, 48.3],
  [-42, 24.15],
  [-42, -24.15],
];

/** The seven outlined hexagons of the stopped view, drawn and floating. */
function StoppedMark() {
  return (
    <svg width={160} height={160} viewBox="-80 -80 160 160" className="text-yoll-accent opacity-40" aria-hidden>
      <g style={{ animation: "yoll-float 6s ease-in-out infinite", transformOrigin: "center", transformBox: "fill-box" }}>
        <polygon
          points={HEX}
          fill="none"
          stroke="currentColor"
          strokeWidth={1.5}
          strokeLinejoin="round"
          pathLength={400}
          strokeDasharray={400}
          style={{ animation: "yoll-draw 5s ease-in-out infinite" }}
        />
        {ring.map(([x, y], i) => (
          <polygon
            key={i}
            points={HEX}
            transform={`translate(${x} ${y})`}
            fill="none"
            stroke="currentColor"
            strokeWidth={1.5}
            strokeLinejoin="round"
            pathLength={400}
          strokeDasharray={400}
            style={{ animation: `yoll-draw 3s ease-in-out ${(0.2 * (i + 1)).toFixed(1)}s infinite backwards` }}
          />
        ))}
      </g>
    </svg>
  );
}
