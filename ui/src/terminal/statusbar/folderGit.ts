// What the status bars know of a project folder's git: its branch, polled
// every 10 s, and its remote's web address, asked again each time a bar of
// the folder mounts (a remote added since shows in the new bar and in every
// other). Every status bar of a folder (hidden panes' bars too) shares one
// watch of it: one branch query per 10 s for the folder however many
// terminals show it.
import { useCallback, useSyncExternalStore } from "react";
import { invoke } from "../../lib/shell";
import { webAddressOf, type GitBranchInfo } from "../../lib/git";

export const BRANCH_POLL_MS = 10_000;

export interface BranchState {
  name: string;
  dirty: boolean;
  hasUpstream: boolean;
}

export interface FolderGit {
  /** None outside a repository, and until the first answer. */
  branch: BranchState | null;
  /** The remote's web address, or none. */
  remote: string | null;
}

const NOTHING: FolderGit = { branch: null, remote: null };

interface Watch {
  value: FolderGit;
  listeners: Set<() => void>;
  timer: ReturnType<typeof setInterval>;
  polling: boolean;
  ended: boolean;
}

const watches = new Map<string, Watch>();

function publish(w: Watch, patch: Partial<FolderGit>): void {
  w.value = { ...w.value, ...patch };
  for (const l of [...w.listeners]) l();
}

function sameBranch(a: BranchState | null, b: BranchState | null): boolean {
  if (a === null || b === null) return a === b;
  return a.name === b.name && a.dirty === b.dirty && a.hasUpstream === b.hasUpstream;
}

/**
 * Takes one `get_git_branch` answer for the folder: a branch name makes the
 * branch, an empty one (not a repository) clears it; anything else keeps
 * what was there.
 */
export function takeBranchAnswer(dir: string, answer: unknown): void {
  const w = watches.get(dir);
  if (!w || w.ended) return;
  const a = answer as Partial<GitBranchInfo> | null;
  if (!a || typeof a !== "object" || typeof a.branch !== "string") return;
  const branch = a.branch ? { name: a.branch, dirty: a.dirty === true, hasUpstream: a.hasUpstream === true } : null;
  if (!sameBranch(branch, w.value.branch)) publish(w, { branch });
}

async function pollBranch(dir: string, w: Watch): Promise<void> {
  // A query that takes longer than the period is not doubled.
  if (w.polling) return;
  w.polling = true;
  try {
    takeBranchAnswer(dir, await invoke("get_git_branch", { dir }));
  } catch {
    // A failed poll keeps the last branch.
  } finally {
    w.polling = false;
  }
}

/** Asks for the folder's remote; a failure keeps what was known. */
function askRemote(dir: string, w: Watch): void {
  invoke<string>("get_git_remote_url", { dir })
    .then((url) => {
      const remote = webAddressOf(url);
      if (!w.ended && remote !== w.value.remote) publish(w, { remote });
    })
    .catch(() => {});
}

function startWatch(dir: string): Watch {
  const w: Watch = { value: NOTHING, listeners: new Set(), timer: undefined as never, polling: false, ended: false };
  watches.set(dir, w);
  void pollBranch(dir, w);
  w.timer = setInterval(() => void pollBranch(dir, w), BRANCH_POLL_MS);
  return w;
}

/** Watches the folder for as long as the returned stop is not called. */
export function watchFolder(dir: string, listener: () => void): () => void {
  const w = watches.get(dir) ?? startWatch(dir);
  w.listeners.add(listener);
  askRemote(dir, w);
  return () => {
    w.listeners.delete(listener);
    if (w.listeners.size > 0 || w.ended) return;
    w.ended = true;
    clearInterval(w.timer);
    watches.delete(dir);
  };
}

/** The folder's git as last known (nothing for a folder nobody watches). */
export function folderGitOf(dir: string): FolderGit {
  return watches.get(dir)?.value ?? NOTHING;
}

/** The folder's git, watched while the calling component is mounted; nothing without a folder. */
export function useFolderGit(dir: string | null | undefined): FolderGit {
  const subscribe = useCallback((l: () => void) => (dir ? watchFolder(dir, l) : () => {}), [dir]);
  const snapshot = useCallback(() => (dir ? folderGitOf(dir) : NOTHING), [dir]);
  return useSyncExternalStore(subscribe, snapshot);
}
