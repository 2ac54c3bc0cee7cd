import { useEffect, useRef, useState } from "react";
import { Check, ChevronDown, GitBranch, LoaderCircle } from "lucide-react";
import { useTranslation } from "../../i18n";
import { errorText, invoke } from "../../lib/shell";
import type { GitBranchList } from "../../lib/git";
import { takeBranchAnswer, type BranchState } from "./folderGit";
import { cleanSwitchError } from "./figures";
import { useLayer } from "../../hooks/useLayer";
import { focusVisibleTerminal } from "../../lib/layers";

/**
 * The branch button of the status bar and the list of local branches that
 * opens above it. Choosing another branch checks it out; git's own message
 * shows in the list when that fails.
 */
export function BranchSwitcher({ dir, branch }: { dir: string; branch: BranchState }) {
  const { t } = useTranslation();
  const [open, setOpen] = useState(false);
  const [branches, setBranches] = useState<string[]>([]);
  const [switching, setSwitching] = useState(false);
  const [error, setError] = useState<string | null>(null);
  const box = useRef<HTMLDivElement>(null);
  // The open list is a layer over the page: Escape closes it, and keys go
  // nowhere else while it is open.
  useLayer(box, { modal: false, open, onEscape: () => setOpen(false) });

  // A press anywhere outside the button and its list closes the list.
  useEffect(() => {
    if (!open) return;
    const onDown = (e: MouseEvent) => {
      if (box.current && !box.current.contains(e.target as Node)) setOpen(false);
    };
    document.addEventListener("mousedown", onDown);
    return () => document.removeEventListener("mousedown", onDown);
  }, [open]);

  const toggle = async () => {
    if (open) {
      setOpen(false);
      return;
    }
    setError(null);
    try {
      const list = await invoke<GitBranchList>("get_git_branches", { dir });
      setBranches(Array.isArray(list?.branches) ? list.branches : []);
      setOpen(true);
    } catch {
      // nothing to list
    }
  };

  const switchTo = async (name: string) => {
    if (name === branch.name || switching) return;
    setSwitching(true);
    setError(null);
    try {
      await invoke("switch_git_branch", { dir, branch: name });
      takeBranchAnswer(dir, await invoke("get_git_branch", { dir }));
      setOpen(false);
      // Back to work in the terminal, on the new branch.
      focusVisibleTerminal();
    } catch (e) {
      setError(cleanSwitchError(errorText(e)));
    } finally {
      setSwitching(false);
    }
  };

  return (
    <div ref={box} className="relative flex min-w-0 items-center">
      <button
        type="button"
        title={t("branch.switch")}
        className={`flex h-5 min-w-0 items-center gap-1 rounded px-1.5 transition-colors hover:bg-yoll-surface-hover hover:text-yoll-text ${
          open ? "bg-yoll-surface-hover text-yoll-text" : "text-yoll-text-muted"
        }`}
        onClick={() => void toggle()}
        data-branch-button
      >
        <GitBranch className="h-3 w-3 shrink-0" />
        {switching ? (
          <>
            <LoaderCircle className="h-3 w-3 shrink-0 animate-spin" />
            <span>{t("branch.switching")}</span>
          </>
        ) : (
          <span className="min-w-0 truncate font-mono" data-branch-name>
            {branch.name}
            {branch.dirty && <span className="text-yoll-accent">*</span>}
          </span>
        )}
        <ChevronDown className="h-3 w-3 shrink-0 opacity-60" />
      </button>
      {open && (
        <div
          className="absolute bottom-full left-0 z-30 mb-1 max-h-[300px] min-w-[200px] max-w-[420px] overflow-y-auto rounded-lg border border-yoll-border bg-yoll-surface py-1 shadow-xl shadow-black/30"
          data-branch-list
        >
          <div className="px-3 pb-1 pt-1.5 text-[0.625rem] font-semibold uppercase tracking-wider text-yoll-text-faint">
            {t("branch.switch")}
          </div>
          {error !== null && (
            <div className="mx-2 my-1 rounded-md border border-yoll-error/30 bg-yoll-error/10 px-2 py-1.5" data-switch-error>
              <div className="text-[0.6875rem] font-medium text-yoll-error">{t("branch.switchFailed")}</div>
              <div className="mt-0.5 whitespace-pre-wrap break-words font-mono text-[0.6875rem] text-yoll-text-muted" data-switch-error-text>
                {error}
              </div>
            </div>
          )}
          {branches.length === 0 ? (
            <div className="px-3 py-1.5 text-xs text-yoll-text-faint">{t("branch.noBranches")}</div>
          ) : (
            branches.map((name) => {
              const current = name === branch.name;
              return (
                <button
                  key={name}
                  type="button"
                  className={`flex w-full items-center gap-2 px-3 py-1 text-left text-xs transition-colors ${
                    current ? "cursor-default text-yoll-text" : "text-yoll-text-muted hover:bg-yoll-surface-hover hover:text-yoll-text"
                  }`}
                  onClick={() => void switchTo(name)}
                  data-branch-row={name}
                  data-current={current || undefined}
                >
                  <span className="flex w-3 shrink-0 justify-center">
                    {current && <Check className="h-3 w-3 text-yoll-accent" />}
                  </span>
                  <span className="min-w-0 flex-1 truncate font-mono">{name}</span>
                  {current && <span className="shrink-0 text-yoll-text-faint">({t("branch.current")})</span>}
                </button>
              );
            })
          )}
        </div>
      )}
    </div>
  );
}
