// The command palette: a keyboard-first list of what can be done from
// anywhere in the window, filtered and ranked as the user types.
import { useEffect, useLayoutEffect, useMemo, useRef, useState } from "react";
import { Search } from "lucide-react";
import { useUIStore } from "../../stores/uiStore";
import { useBeeStore } from "../../stores/beeStore";
import { useProjectStore } from "../../stores/projectStore";
import { addTerminal, chooseAndOpenProject } from "../../lib/projects";
import { killBee } from "../../lib/beeActions";
import { rankPaletteEntries } from "../../lib/fuzzyScore";
import { captionFor } from "../../hooks/useGlobalHotkeys";
import { useLayer } from "../../hooks/useLayer";
import { useTranslation } from "../../i18n";

export interface PaletteEntry {
  id: string;
  label: string;
  description?: string;
  shortcut?: string;
  /** For a Stop entry: the id of the Focus entry of the same bee. */
  stops?: string;
  action: () => void;
}

function useEntries(): PaletteEntry[] {
  const { t } = useTranslation();
  const bees = useBeeStore((s) => s.bees);
  const project = useProjectStore((s) => (s.activeProjectId !== null ? (s.projects[s.activeProjectId] ?? null) : null));
  return useMemo(() => {
    const inProject = (key: "palette.agentIn" | "palette.shellIn" | "palette.commandIn") =>
      project ? t(key, { name: project.name }) : t("palette.openProjectFirst");
    const addCommand = (type: "agent" | "command") => () => {
      if (project) useUIStore.getState().openAddCommand(project.id, type);
    };
    const entries: PaletteEntry[] = [
      {
        id: "open-project",
        label: t("palette.openProject"),
        description: t("palette.openProjectDesc"),
        shortcut: captionFor("openProject", "O"),
        action: () => void chooseAndOpenProject(),
      },
      {
        id: "new-agent",
        label: t("palette.newAgent"),
        description: inProject("palette.agentIn"),
        shortcut: captionFor("newAgent", "E"),
        action: addCommand("agent"),
      },
      {
        id: "new-terminal",
        label: t("palette.newTerminal"),
        description: inProject("palette.shellIn"),
        shortcut: captionFor("newTerminal", "T"),
        action: () => {
          if (!project) return;
          addTerminal(project.id, project.path)
            .then((id) => useUIStore.getState().setActiveBee(id))
            .catch(() => undefined);
        },
      },
      {
        id: "new-command",
        label: t("palette.newCommand"),
        description: inProject("palette.commandIn"),
        shortcut: captionFor("newCommand", "D"),
        action: addCommand("command"),
      },
      {
        id: "theme",
        label: t("palette.toggleTheme"),
        description: t("palette.toggleThemeDesc"),
        action: () => useUIStore.getState().toggleTheme(),
      },
    ];
    for (const bee of Object.values(bees)) {
      entries.push({
        id: `focus-${bee.id}`,
        label: t("palette.focus", { name: bee.name }),
        description: bee.command,
        // Its project comes to the front with it, as a click on its row does.
        action: () => {
          if (bee.projectId in useProjectStore.getState().projects) useProjectStore.getState().setActiveProject(bee.projectId);
          useUIStore.getState().setActiveBee(bee.id);
        },
      });
      if (bee.status === "running") {
        entries.push({
          id: `stop-${bee.id}`,
          label: t("palette.stop", { name: bee.name }),
          stops: `focus-${bee.id}`,
          action: () => void killBee(bee.id),
        });
      }
    }
    return entries;
  }, [t, bees, project]);
}

export function CommandPalette() {
  const open = useUIStore((s) => s.paletteOpen);
  if (!open) return null;
  return <OpenPalette />;
}

/** The palette while it is open; mounted afresh at each opening, so query and selection start empty. */
function OpenPalette() {
  const { t } = useTranslation();
  const entries = useEntries();
  const [query, setQuery] = useState("");
  const [selected, setSelected] = useState(0);
  const inputRef = useRef<HTMLInputElement>(null);
  const listRef = useRef<HTMLDivElement>(null);

  // "stop" and the word the language's Stop entries begin with.
  const stopWords = useMemo(() => ["stop", t("palette.stop", { name: "" }).replace(/[:\s]+$/, "")], [t]);
  const shown = useMemo(() => rankPaletteEntries(entries, query, stopWords), [entries, query, stopWords]);
  // Whenever the number of rows changes, the selection stays on a row that is there.
  const count = shown.length;
  const [seenCount, setSeenCount] = useState(count);
  if (seenCount !== count) {
    setSeenCount(count);
    setSelected((s) => Math.min(s, Math.max(0, count - 1)));
  }

  // A layer over the page: its keys are its own, Escape closes it, and the
  // focus goes back where it was when it closes.
  const panelRef = useRef<HTMLDivElement>(null);
  useLayer(panelRef, { modal: true, onEscape: () => useUIStore.getState().setPaletteOpen(false) });
  useEffect(() => {
    const frame = requestAnimationFrame(() => inputRef.current?.focus());
    return () => cancelAnimationFrame(frame);
  }, []);

  useLayoutEffect(() => {
    listRef.current?.querySelector("[data-selected]")?.scrollIntoView({ block: "nearest" });
  }, [selected, shown]);

  const close = () => useUIStore.getState().setPaletteOpen(false);
  const run = (entry: PaletteEntry) => {
    close();
    entry.action();
  };

  const onKeyDown = (e: React.KeyboardEvent) => {
    if (e.key === "ArrowDown") {
      e.preventDefault();
      setSelected((s) => Math.min(s + 1, Math.max(0, count - 1)));
    } else if (e.key === "ArrowUp") {
      e.preventDefault();
      setSelected((s) => Math.max(s - 1, 0));
    } else if (e.key === "Enter") {
      e.preventDefault();
      const entry = shown[selected];
      if (entry) run(entry);
    }
  };

  return (
    <div
      className="fixed inset-0 z-[1100] bg-black/40"
      onMouseDown={(e) => {
        if (e.target === e.currentTarget) close();
      }}
      data-palette
    >
      <div
        ref={panelRef}
        className="absolute left-1/2 top-[20%] w-[520px] max-w-[calc(100vw-2rem)] -translate-x-1/2 overflow-hidden rounded-xl border border-yoll-border bg-yoll-surface shadow-2xl shadow-black/40"
        role="dialog"
        aria-modal="true"
      >
        <div className="flex items-center gap-2.5 border-b border-yoll-border px-3.5">
          <Search className="h-4 w-4 shrink-0 text-yoll-text-faint" />
          <input
            ref={inputRef}
            value={query}
            onChange={(e) => setQuery(e.target.value)}
            onKeyDown={onKeyDown}
            placeholder={t("palette.placeholder")}
            spellCheck={false}
            autoComplete="off"
            className="h-11 min-w-0 flex-1 bg-transparent text-sm text-yoll-text outline-none placeholder:text-yoll-text-faint"
            data-palette-input
          />
        </div>
        <div ref={listRef} className="max-h-[300px] overflow-y-auto p-1.5" role="listbox" data-palette-list>
          {count === 0 ? (
            <div className="px-3 py-6 text-center text-[0.8125rem] text-yoll-text-faint" data-palette-empty>
              {t("palette.noResults")}
            </div>
          ) : (
            shown.map((entry, i) => (
              <div
                key={entry.id}
                role="option"
                aria-selected={i === selected}
                className={`flex h-9 cursor-pointer items-center gap-3 rounded-md px-2.5 transition-colors ${
                  i === selected ? "bg-yoll-accent/15 text-yoll-text" : "text-yoll-text-muted hover:bg-yoll-surface-hover hover:text-yoll-text"
                }`}
                onMouseDown={(e) => e.preventDefault()}
                onClick={() => run(entry)}
                data-palette-entry={entry.id}
                data-selected={i === selected || undefined}
              >
                <span className="min-w-0 truncate text-[0.8125rem]" title={entry.label}>
                  {entry.label}
                </span>
                {entry.description && (
                  <span className="min-w-0 flex-1 truncate text-[0.6875rem] text-yoll-text-faint">{entry.description}</span>
                )}
                {entry.shortcut && (
                  <kbd className="ml-auto shrink-0 rounded border border-yoll-border bg-yoll-bg px-1.5 py-0.5 font-mono text-[0.625rem] leading-none text-yoll-text-faint">
                    {entry.shortcut}
                  </kbd>
                )}
              </div>
            ))
          )}
        </div>
      </div>
    </div>
  );
}
