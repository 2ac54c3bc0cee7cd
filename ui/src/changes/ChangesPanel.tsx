// The changes panel: the uncommitted changes of a bee's project, a list of
// the changed files with their line counts and the chosen file's diff with a
// search; for a running agent, requests typed into its terminal (commit,
// pull request, revert, or a question of the user's own).
import { useCallback, useEffect, useLayoutEffect, useMemo, useRef, useState, type ComponentType } from "react";
import {
  ChevronDown,
  ChevronUp,
  FileCog,
  FilePen,
  FilePlus,
  FileText,
  FileX,
  GitCommitHorizontal,
  GitPullRequest,
  LoaderCircle,
  RefreshCw,
  Search,
  SendHorizontal,
  Undo2,
  X,
} from "lucide-react";
import { useTranslation, type TranslationKey } from "../i18n";
import { errorText, invoke } from "../lib/shell";
import { writeToBee } from "../lib/beeActions";
import type { GitChangesResult } from "../lib/git";
import { useBeeStore } from "../stores/beeStore";
import { useProjectStore } from "../stores/projectStore";
import { useUIStore } from "../stores/uiStore";
import { IconButton } from "../components/common/IconButton";
import { useLayer } from "../hooks/useLayer";
import { countLineMatches, extractFileDiff, lineOfMatch, parseDiffLines, stepMatch } from "./diff";
import { DiffLine } from "./DiffLine";

interface StatusLook {
  icon: ComponentType<{ className?: string }>;
  color: string;
  badge: string;
  label: string;
}

const statusLooks: Record<string, StatusLook> = {
  added: { icon: FilePlus, color: "text-yoll-success", badge: "bg-yoll-success/15", label: "added" },
  modified: { icon: FilePen, color: "text-yoll-accent", badge: "bg-yoll-accent/15", label: "modified" },
  deleted: { icon: FileX, color: "text-yoll-error", badge: "bg-yoll-error/15", label: "deleted" },
  renamed: { icon: FileCog, color: "text-blue-500", badge: "bg-blue-500/15", label: "renamed" },
  untracked: { icon: FilePlus, color: "text-yoll-text-faint", badge: "bg-yoll-surface-hover", label: "new" },
};

function lookOf(status: string): StatusLook {
  return statusLooks[status] ?? { icon: FileText, color: "text-yoll-text-faint", badge: "", label: status };
}

/** The agent requests of the footer, typed as they stand. */
export const AGENT_ACTIONS: readonly { key: TranslationKey; text: string; icon: ComponentType<{ className?: string }> }[] = [
  { key: "changes.commit", text: "commit all changes with a descriptive message", icon: GitCommitHorizontal },
  { key: "changes.createPr", text: "create a pull request for the current changes", icon: GitPullRequest },
  { key: "changes.revertAll", text: "revert all uncommitted changes using git checkout", icon: Undo2 },
];

/** Types a request into the bee (the text, then Enter, in one write); blank text is never sent. */
export function sendToAgent(beeId: string, text: string): boolean {
  if (text.trim() === "") return false;
  writeToBee(beeId, `${text}\r`);
  return true;
}

const splitPath = (path: string): { name: string; folder: string } => {
  const cut = path.lastIndexOf("/");
  return cut < 0 ? { name: path, folder: "" } : { name: path.slice(cut + 1), folder: path.slice(0, cut) };
};

function asChanges(r: GitChangesResult | null): GitChangesResult {
  const files = Array.isArray(r?.files) ? r.files : [];
  return {
    files,
    diff: typeof r?.diff === "string" ? r.diff : "",
    totalInsertions: r?.totalInsertions ?? 0,
    totalDeletions: r?.totalDeletions ?? 0,
    hasChanges: files.length > 0,
  };
}

function useChanges(dir: string | null) {
  const [result, setResult] = useState<GitChangesResult | null>(null);
  const [loading, setLoading] = useState(true);
  const [error, setError] = useState<string | null>(null);
  const [selected, setSelected] = useState<string | null>(null);
  const latest = useRef(0);

  const load = useCallback(async () => {
    if (!dir) return;
    const ticket = ++latest.current;
    setLoading(true);
    setError(null);
    try {
      const r = asChanges(await invoke<GitChangesResult>("get_git_changes", { dir }));
      if (ticket !== latest.current) return;
      setResult(r);
      setSelected((s) => s ?? r.files[0]?.path ?? null);
    } catch (e) {
      if (ticket === latest.current) setError(errorText(e));
    } finally {
      if (ticket === latest.current) setLoading(false);
    }
  }, [dir]);

  useEffect(() => {
    void load();
  }, [load]);

  return { result, loading, error, selected, setSelected, load };
}

export function ChangesPanel({ beeId }: { beeId: string }) {
  const { t } = useTranslation();
  const bee = useBeeStore((s) => s.bees[beeId]);
  const dir = useProjectStore((s) => (bee ? s.projects[bee.projectId]?.path : undefined)) || null;
  const close = useUIStore((s) => s.closeChangesPanel);
  const { result, loading, error, selected, setSelected, load } = useChanges(dir);

  const [searchOpen, setSearchOpen] = useState(false);
  const [query, setQuery] = useState("");
  const [active, setActive] = useState(1);
  const [question, setQuestion] = useState("");
  const searchInput = useRef<HTMLInputElement>(null);
  const diffArea = useRef<HTMLDivElement>(null);
  const dialog = useRef<HTMLDivElement>(null);

  const file = selected !== null ? result?.files.find((f) => f.path === selected) : undefined;
  const lines = useMemo(
    () => (file && result ? parseDiffLines(extractFileDiff(file.path, result.diff)) : []),
    [file, result],
  );
  const counts = useMemo(() => countLineMatches(lines, query), [lines, query]);

  const closeSearch = useCallback(() => {
    setSearchOpen(false);
    setQuery("");
    setActive(1);
  }, []);

  const scrollToMatch = useCallback(
    (n: number) => {
      const line = lineOfMatch(counts, n);
      if (line < 0) return;
      requestAnimationFrame(() => {
        const area = diffArea.current;
        if (!area) return;
        const mark = area.querySelector<HTMLElement>("[data-match-active]");
        if (mark) mark.scrollIntoView({ block: "center", inline: "nearest", behavior: "smooth" });
        else area.scrollTo({ top: 36 + 20 * line - 60, behavior: "smooth" });
      });
    },
    [counts],
  );

  // A new query (or new lines) starts at its first match.
  useEffect(() => {
    setActive(1);
    if (query && counts.total > 0) scrollToMatch(1);
  }, [query, counts.total]); // eslint-disable-line react-hooks/exhaustive-deps

  const step = (direction: 1 | -1) => {
    if (counts.total === 0) return;
    const n = stepMatch(active, counts.total, direction);
    setActive(n);
    scrollToMatch(n);
  };

  // The panel is a layer over the page (lib/layers.ts): the keys typed while
  // it is open are its own, and the focus goes back where it was when it
  // closes. Escape closes the search first, then the panel, unless a layer
  // opened over it since.
  const searchOpenRef = useRef(searchOpen);
  searchOpenRef.current = searchOpen;
  const leaveSearch = () => {
    closeSearch();
    dialog.current?.focus();
  };
  useLayer(dialog, { modal: true, onEscape: () => (searchOpenRef.current ? leaveSearch() : close()) });
  useLayoutEffect(() => {
    dialog.current?.focus();
  }, []);

  // Mod+F in the panel opens its search.
  const onKeyDown = (e: React.KeyboardEvent) => {
    if ((e.metaKey || e.ctrlKey) && e.key.toLowerCase() === "f" && !e.shiftKey && !e.altKey) {
      e.preventDefault();
      e.stopPropagation();
      setSearchOpen(true);
      setTimeout(() => searchInput.current?.focus(), 0);
    }
  };

  const send = (text: string) => {
    if (!sendToAgent(beeId, text)) return;
    setQuestion("");
    close();
  };

  const showActions = bee?.type === "agent" && bee.status === "running";
  const fileCount = result?.files.length ?? 0;

  return (
    <div
      className="fixed inset-0 z-[850] flex items-center justify-center bg-black/60"
      onMouseDown={(e) => {
        if (e.target === e.currentTarget) close();
      }}
      data-changes-panel={beeId}
    >
      <div
        ref={dialog}
        tabIndex={-1}
        onKeyDown={onKeyDown}
        role="dialog"
        aria-modal="true"
        aria-label={t("changes.title")}
        className="flex h-[80vh] w-[90vw] max-w-[1200px] flex-col overflow-hidden rounded-xl border border-yoll-border bg-yoll-bg shadow-2xl shadow-black/50 outline-none"
      >
        {/* Header */}
        <div className="flex h-12 shrink-0 items-center gap-3 border-b border-yoll-border bg-yoll-surface px-4">
          <h2 className="text-sm font-semibold text-yoll-text">{t("changes.title")}</h2>
          {result?.hasChanges && (
            <span
              className="flex items-center gap-2 rounded-full border border-yoll-border bg-yoll-bg px-2.5 py-0.5 text-[0.6875rem] text-yoll-text-muted"
              data-changes-summary
            >
              <span>{t("changes.filesChanged", { count: fileCount })}</span>
              <span className="font-mono text-yoll-success">+{result.totalInsertions}</span>
              <span className="font-mono text-yoll-error">-{result.totalDeletions}</span>
            </span>
          )}
          <div className="flex-1" />
          <button
            type="button"
            title={t("changes.refresh")}
            className="rounded p-1 text-yoll-text-muted transition-colors hover:bg-yoll-surface-hover hover:text-yoll-text"
            onClick={() => void load()}
            data-changes-refresh
          >
            <RefreshCw className={`h-3.5 w-3.5 ${loading ? "animate-spin" : ""}`} />
          </button>
          <IconButton icon={X} title={t("confirm.close")} onClick={close} />
        </div>

        <div className="flex min-h-0 flex-1">
          {/* File list */}
          <div className="w-[280px] shrink-0 overflow-y-auto border-r border-yoll-border bg-yoll-surface/50 py-1" data-file-list>
            {error !== null && (
              <div className="mx-2 my-1 whitespace-pre-wrap break-words rounded-md bg-yoll-error/10 px-2 py-1.5 font-mono text-[0.6875rem] text-yoll-error" data-changes-error>
                {error}
              </div>
            )}
            {result === null ? (
              loading || !dir ? (
                <div className="flex justify-center py-8 text-yoll-text-faint" data-changes-loading>
                  <LoaderCircle className="h-4 w-4 animate-spin" />
                </div>
              ) : null
            ) : !result.hasChanges ? (
              <div className="px-4 py-8 text-center text-xs text-yoll-text-faint" data-no-changes>
                {t("changes.noChanges")}
              </div>
            ) : (
              result.files.map((f) => {
                const look = lookOf(f.status);
                const { name, folder } = splitPath(f.path);
                const isSelected = f.path === selected;
                const Icon = look.icon;
                return (
                  <button
                    key={f.path}
                    type="button"
                    className={`relative flex w-full items-center gap-2 px-3 py-1.5 text-left transition-colors ${
                      isSelected ? "bg-yoll-accent/10" : "hover:bg-yoll-surface-hover"
                    }`}
                    onClick={() => setSelected(f.path)}
                    title={f.path}
                    data-file-row={f.path}
                    data-selected={isSelected || undefined}
                  >
                    <Icon className={`h-3.5 w-3.5 shrink-0 ${look.color}`} />
                    <span className="min-w-0 flex-1">
                      <span className="block truncate text-xs text-yoll-text">{name}</span>
                      {folder && <span className="block truncate text-[0.625rem] text-yoll-text-faint">{folder}</span>}
                    </span>
                    {f.insertions > 0 || f.deletions > 0 ? (
                      <span className="shrink-0 font-mono text-[0.625rem]">
                        {f.insertions > 0 && <span className="text-yoll-success">+{f.insertions}</span>}
                        {f.insertions > 0 && f.deletions > 0 && " "}
                        {f.deletions > 0 && <span className="text-yoll-error">-{f.deletions}</span>}
                      </span>
                    ) : (
                      <span className={`shrink-0 rounded px-1.5 py-px text-[0.5625rem] font-medium ${look.color} ${look.badge}`}>
                        {look.label}
                      </span>
                    )}
                    {isSelected && <span className="absolute inset-y-0 right-0 w-0.5 bg-yoll-accent" />}
                  </button>
                );
              })
            )}
          </div>

          {/* Diff */}
          <div className="relative min-w-0 flex-1">
            <div ref={diffArea} className="absolute inset-0 overflow-auto font-mono text-xs" data-diff-area>
              {file ? (
                <>
                  <div className="sticky left-0 top-0 z-10 flex h-9 items-center gap-2 border-b border-yoll-border bg-yoll-bg px-4 font-sans">
                    <span className={`rounded px-1.5 py-px text-[0.5625rem] font-semibold uppercase tracking-wide ${lookOf(file.status).color} ${lookOf(file.status).badge}`}>
                      {file.status}
                    </span>
                    <span className="truncate font-mono text-xs text-yoll-text" data-diff-path>
                      {file.path}
                    </span>
                  </div>
                  {lines.length === 0 ? (
                    <div className="px-4 py-6 font-sans text-xs italic text-yoll-text-faint">{t("changes.noChanges")}</div>
                  ) : (
                    <div className="min-w-max py-1" data-diff-lines>
                      {lines.map((line, i) => (
                        <DiffLine
                          key={i}
                          line={line}
                          searchQuery={query}
                          matchStartIndex={counts.firstMatch[i] ?? 0}
                          activeIndex={active - 1}
                        />
                      ))}
                    </div>
                  )}
                </>
              ) : (
                selected === null &&
                result?.hasChanges && (
                  <div className="flex h-full items-center justify-center font-sans text-xs text-yoll-text-faint">
                    {t("changes.selectFile")}
                  </div>
                )
              )}
            </div>
            {searchOpen && (
              <div
                className="absolute right-4 top-1.5 z-20 flex items-center gap-1 rounded-md border border-yoll-border bg-yoll-surface py-1 pl-2 pr-1 shadow-lg shadow-black/30"
                data-diff-search
              >
                <Search className="h-3 w-3 shrink-0 text-yoll-text-faint" />
                <input
                  ref={searchInput}
                  value={query}
                  placeholder={t("terminal.search")}
                  spellCheck={false}
                  className="w-44 bg-transparent text-[0.8125rem] text-yoll-text outline-none placeholder:text-yoll-text-faint"
                  onChange={(e) => setQuery(e.target.value)}
                  onKeyDown={(e) => {
                    if (e.key === "Enter") {
                      e.preventDefault();
                      step(e.shiftKey ? -1 : 1);
                    }
                  }}
                />
                {query && (
                  <span className="min-w-[2.5rem] text-center font-mono text-[0.6875rem] text-yoll-text-faint" data-search-counter>
                    {counts.total === 0 ? "0/0" : `${active}/${counts.total}`}
                  </span>
                )}
                <IconButton icon={ChevronUp} title={t("terminal.searchPrev")} onClick={() => step(-1)} />
                <IconButton icon={ChevronDown} title={t("terminal.searchNext")} onClick={() => step(1)} />
                <IconButton icon={X} title={t("terminal.searchClose")} onClick={leaveSearch} />
              </div>
            )}
          </div>
        </div>

        {showActions && (
          <div className="flex shrink-0 items-center gap-2 border-t border-yoll-border bg-yoll-surface px-4 py-2.5" data-agent-actions>
            {AGENT_ACTIONS.map(({ key, text, icon: Icon }) => (
              <button
                key={key}
                type="button"
                className="flex shrink-0 items-center gap-1.5 rounded-md border border-yoll-border bg-yoll-bg px-2.5 py-1 text-xs text-yoll-text-muted transition-colors hover:border-yoll-accent/60 hover:text-yoll-text"
                onClick={() => send(text)}
                data-agent-action={key}
              >
                <Icon className="h-3.5 w-3.5" />
                {t(key)}
              </button>
            ))}
            <div className="flex min-w-0 flex-1 items-center gap-1 rounded-md border border-yoll-border bg-yoll-bg pl-2.5 pr-1 focus-within:border-yoll-accent">
              <input
                value={question}
                placeholder={t("changes.askAgent")}
                className="min-w-0 flex-1 bg-transparent py-1 text-xs text-yoll-text outline-none placeholder:text-yoll-text-faint"
                onChange={(e) => setQuestion(e.target.value)}
                onKeyDown={(e) => {
                  if (e.key === "Enter" && !e.shiftKey) {
                    e.preventDefault();
                    send(question);
                  }
                }}
                data-ask-agent
              />
              <button
                type="button"
                title={t("changes.askAgent")}
                disabled={question.trim() === ""}
                className="rounded p-1 text-yoll-accent transition-colors hover:bg-yoll-surface-hover disabled:cursor-not-allowed disabled:text-yoll-text-faint disabled:hover:bg-transparent"
                onClick={() => send(question)}
                data-ask-send
              >
                <SendHorizontal className="h-3.5 w-3.5" />
              </button>
            </div>
          </div>
        )}
      </div>
    </div>
  );
}
