// The bees the page shows, started or not, and the starts asked for them.
// Which one is active is part of the UI store's view; stores/wiring.ts keeps
// it among these bees.
import { create } from "zustand";
import { onNextFrame } from "../lib/frame";
import { invoke } from "../lib/shell";
import type { BeeStatus, BeeType, ProcessInfo } from "../lib/types";

/**
 * Where a bee came from. Only a "config" bee stands for an entry of its
 * project's yoll.yml (under its `configKey`); "local" bees live only in the
 * page (shell terminals, quick-added agents, bees kept locally), and
 * "orchestrator" bees were started through the MCP server.
 */
export type BeeOrigin = "config" | "local" | "orchestrator";

/**
 * A start asked for a bee and not carried out yet: "start" runs a bee that
 * does not run (and leaves a running one alone), "restart" stops it first
 * when it runs. The bee's terminal pane carries it out (terminal/pty).
 */
export type StartKind = "start" | "restart";

export interface Bee {
  id: string;
  name: string;
  origin: BeeOrigin;
  /** The bee's key in its project's config; for a "config" bee, the entry it stands for. */
  configKey?: string;
  command: string;
  workingDir: string | null;
  status: BeeStatus;
  exitCode: number | null;
  pid: number | null;
  group: string | null;
  type: BeeType;
  projectId: string;
  startedAt: number | null;
  renamedManually?: boolean;
  parentBeeId?: string;
}

export interface BeeState {
  bees: Record<string, Bee>;
  /** Starts asked for and not yet carried out, by bee id. */
  pendingStarts: Record<string, StartKind>;

  addBee: (bee: Bee) => void;
  /** Adds bees in one change, in their order (as `addBee` each). */
  addBees: (bees: Bee[]) => void;
  /** Sets the bee's status at once (after the reports still waiting for their frame). */
  updateBeeStatus: (id: string, status: BeeStatus, exitCode?: number | null) => void;
  /** Sets the status of each of the bees in one change (as `updateBeeStatus` each). */
  updateBeeStatuses: (ids: string[], status: BeeStatus, exitCode?: number | null) => void;
  renameBee: (id: string, name: string, manual?: boolean) => void;
  /** The command the bee is shown with and, without a config entry of its own, started with. */
  setBeeCommand: (id: string, command: string) => void;
  removeBee: (id: string) => void;
  clearBeesForProject: (projectId: string) => void;
  beesForProject: (projectId: string) => Bee[];
  /** Records a start for a known bee; a restart asked for stays a restart. */
  requestStart: (id: string, kind: StartKind) => void;
  /** Records starts in one change, in their order (as `requestStart` each). */
  requestStarts: (starts: [string, StartKind][]) => void;
  /** Takes the bee's pending start, if any, so that it is carried out once. */
  takeStart: (id: string) => StartKind | null;
  /** Takes, in one change, the pending starts of the bees `which` accepts, in the order they were asked for. */
  takeStarts: (which: (id: string) => boolean) => [string, StartKind][];
}

function without<T>(map: Record<string, T>, keep: (id: string) => boolean): Record<string, T> {
  const out: Record<string, T> = {};
  let dropped = false;
  for (const [k, v] of Object.entries(map)) {
    if (keep(k)) out[k] = v;
    else dropped = true;
  }
  return dropped ? out : map;
}

/** A status as a bee's record takes it: the same record when nothing changes. */
function withStatus(bee: Bee, status: BeeStatus, exitCode: number | null | undefined, at = Date.now()): Bee {
  const code = exitCode ?? null;
  const startedAt = status === "running" ? (bee.startedAt ?? at) : null;
  if (bee.status === status && bee.exitCode === code && bee.startedAt === startedAt) return bee;
  return { ...bee, status, exitCode: code, startedAt };
}

interface StatusReport {
  id: string;
  status: BeeStatus;
  exitCode: number | null | undefined;
  /** When it came (a bee's start time is that of its first "running"). */
  at: number;
}

// Status reports waiting for the next frame, in the order they came.
let waiting: StatusReport[] = [];
// Cancels the wait for the frame that stores them.
let cancelFlush: (() => void) | null = null;
// A window that draws no frames (hidden, minimised) still gets its reports this late.
const LATEST_MS = 100;

/**
 * The waiting reports applied to `bees`, in order: the map itself when none
 * changes a record. Reports of bees no longer there are dropped.
 */
function applyWaiting(bees: Record<string, Bee>): Record<string, Bee> {
  const reports = waiting;
  waiting = [];
  cancelFlush?.();
  cancelFlush = null;
  let next = bees;
  for (const r of reports) {
    const bee = next[r.id];
    if (!bee) continue;
    const changed = withStatus(bee, r.status, r.exitCode, r.at);
    if (changed === bee) continue;
    if (next === bees) next = { ...bees };
    next[r.id] = changed;
  }
  return next;
}

/** For a change that does not happen after all: stores what the waiting reports changed, if anything. */
function storeApplied(bees: Record<string, Bee>, before: Record<string, Bee>): void {
  if (bees !== before) useBeeStore.setState({ bees });
}

// What the back end said of its bees when this page started (`list_bees`),
// by id, until the page shows each one: a page that starts while bees run
// (a reload, a web process that was replaced) shows them as they are.
let found = new Map<string, ProcessInfo>();

/** A bee as the page adds it, with what the back end said of it at page start (taken once). */
function withFound(bee: Bee): Bee {
  const info = found.get(bee.id);
  if (!info) return bee;
  found.delete(bee.id);
  const running = info.status === "running";
  return {
    ...bee,
    status: info.status,
    exitCode: info.exitCode ?? null,
    pid: info.pid ?? null,
    startedAt: running ? (info.startedAt ?? Date.now()) : null,
  };
}

export const useBeeStore = create<BeeState>()((set, get) => ({
  bees: {},
  pendingStarts: {},

  addBee: (bee) => get().addBees([bee]),
  addBees: (list) =>
    set((s) => {
      // Assigning an existing key keeps its place in the insertion order.
      const bees = { ...applyWaiting(s.bees) };
      for (const bee of list) bees[bee.id] = withFound(bee);
      return { bees };
    }),
  updateBeeStatus: (id, status, exitCode) => get().updateBeeStatuses([id], status, exitCode),
  updateBeeStatuses: (ids, status, exitCode) => {
    const before = get().bees;
    const bees = applyWaiting(before);
    let next = bees;
    for (const id of ids) {
      const bee = next[id];
      const changed = bee ? withStatus(bee, status, exitCode) : bee;
      if (changed === bee) continue;
      if (next === bees) next = { ...bees };
      next[id] = changed!;
    }
    if (next === before) return;
    set({ bees: next });
  },
  renameBee: (id, name, manual = true) => {
    const before = get().bees;
    const bees = applyWaiting(before);
    const bee = bees[id];
    if (!bee) return storeApplied(bees, before);
    const next: Bee = { ...bee, name };
    if (manual) next.renamedManually = true;
    set({ bees: { ...bees, [id]: next } });
  },
  setBeeCommand: (id, command) => {
    const before = get().bees;
    const bees = applyWaiting(before);
    const bee = bees[id];
    if (!bee || bee.command === command) return storeApplied(bees, before);
    set({ bees: { ...bees, [id]: { ...bee, command } } });
  },
  removeBee: (id) => {
    const s = get();
    const bees = applyWaiting(s.bees);
    if (!(id in bees)) return storeApplied(bees, s.bees);
    const left = { ...bees };
    delete left[id];
    set({ bees: left, pendingStarts: without(s.pendingStarts, (k) => k !== id) });
  },
  clearBeesForProject: (projectId) => {
    const s = get();
    const bees = applyWaiting(s.bees);
    const left = without(bees, (k) => bees[k]!.projectId !== projectId);
    if (left === bees) return storeApplied(bees, s.bees);
    set({ bees: left, pendingStarts: without(s.pendingStarts, (k) => k in left) });
  },
  beesForProject: (projectId) => Object.values(get().bees).filter((b) => b.projectId === projectId),
  requestStart: (id, kind) => get().requestStarts([[id, kind]]),
  requestStarts: (list) => {
    const s = get();
    let pending = s.pendingStarts;
    for (const [id, kind] of list) {
      if (!(id in s.bees)) continue;
      const next: StartKind = pending[id] === "restart" ? "restart" : kind;
      if (pending[id] === next) continue;
      if (pending === s.pendingStarts) pending = { ...pending };
      pending[id] = next;
    }
    if (pending !== s.pendingStarts) set({ pendingStarts: pending });
  },
  takeStart: (id) => get().takeStarts((k) => k === id)[0]?.[1] ?? null,
  takeStarts: (which) => {
    const s = get();
    const taken: [string, StartKind][] = [];
    const ids = new Set<string>();
    for (const [id, kind] of Object.entries(s.pendingStarts)) {
      if (!which(id)) continue;
      taken.push([id, kind]);
      ids.add(id);
    }
    if (taken.length > 0) set({ pendingStarts: without(s.pendingStarts, (k) => !ids.has(k)) });
    return taken;
  },
}));

/**
 * A status that a bee's pane reports, stored with the others that arrive
 * before the next frame in one update: while a project's bees start, each
 * frame draws the sidebar once for all of them. The reports keep their
 * order; any other change of the bees (a direct status update among them)
 * applies the waiting ones first.
 */
export function reportBeeStatus(id: string, status: BeeStatus, exitCode?: number | null): void {
  waiting.push({ id, status, exitCode, at: Date.now() });
  if (cancelFlush) return;
  cancelFlush = onNextFrame(
    () => {
      cancelFlush = null;
      flushBeeStatuses();
    },
    { fallbackMs: LATEST_MS },
  );
}

/** Stores the waiting status reports now, in one update. */
export function flushBeeStatuses(): void {
  if (waiting.length === 0) return;
  const before = useBeeStore.getState().bees;
  storeApplied(applyWaiting(before), before);
}

const isBeeStatus = (v: unknown): v is BeeStatus => v === "running" || v === "stopped" || v === "crashed";

/**
 * Takes the back end's bees (`list_bees`, at page start): each bee the page
 * shows already, or adds later, takes its status, exit code, pid and start
 * time from them. Replaces what an earlier call gave.
 */
export function takeBackendBees(list: unknown): void {
  found = new Map();
  if (!Array.isArray(list)) return;
  for (const info of list as ProcessInfo[]) {
    if (info && typeof info.id === "string" && isBeeStatus(info.status)) found.set(info.id, info);
  }
  const before = useBeeStore.getState().bees;
  let bees = before;
  for (const id of [...found.keys()]) {
    const bee = bees[id];
    if (!bee) continue;
    if (bees === before) bees = { ...before };
    bees[id] = withFound(bee);
  }
  if (bees !== before) useBeeStore.setState({ bees });
}

/** The back end's bees that the page has not shown yet, running ones only, in the back end's order. */
export function runningBackendBees(): ProcessInfo[] {
  return [...found.values()].filter((info) => info.status === "running");
}

/** Asks the back end for its bees and takes them (`takeBackendBees`); never rejects. */
export async function loadBackendBees(): Promise<void> {
  takeBackendBees(await invoke<unknown>("list_bees").catch(() => []));
}
