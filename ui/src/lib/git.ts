// The git views' records as the back end sends them, and opening a project's
// remote in the browser (the status bar's Open button and Mod+Shift+G).
import { invoke, openUrlLazy } from "./shell";

/** `get_git_branch`: the branch and whether the work tree has changes; `branch` is "" outside a repository. */
export interface GitBranchInfo {
  branch: string;
  dirty: boolean;
  hasUpstream?: boolean;
}

/** `get_git_branches`: the local branches, sorted, and the current one ("" when detached). */
export interface GitBranchList {
  branches: string[];
  current: string;
}

export type GitFileStatus = "added" | "modified" | "deleted" | "renamed" | "untracked";

export interface GitFileChange {
  /** The real file name from the top of the work tree; the new name of a rename. */
  path: string;
  status: GitFileStatus | string;
  insertions: number;
  deletions: number;
}

/** `get_git_changes`: the changed files and the whole diff, untracked text files included as new-file sections. */
export interface GitChangesResult {
  files: GitFileChange[];
  diff: string;
  totalInsertions: number;
  totalDeletions: number;
  hasChanges: boolean;
}

/**
 * The remote's web address as the page may open it: only an http(s) address
 * (the opener opens nothing else); a remote that is a local folder or an ssh
 * address with a scheme of its own has none.
 */
export function webAddressOf(remote: unknown): string | null {
  if (typeof remote !== "string") return null;
  return /^https?:\/\/\w/.test(remote) ? remote : null;
}

/** Asks for the folder's remote and opens it in the browser; a failure or no remote does nothing. */
export async function openRemote(dir: string): Promise<void> {
  try {
    const address = webAddressOf(await invoke<string>("get_git_remote_url", { dir }));
    if (address) await openUrlLazy(address);
  } catch {
    // nothing to show
  }
}
