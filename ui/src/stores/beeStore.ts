// The bees the page shows, started or not, and the starts asked for them.
// Which one is active is part of the UI store's view; stores/wiring.ts keeps
// it among these bees.
import { create } from "zustand";
import type { BeeStatus, BeeType } from "../lib/types";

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
  updateBeeStatus: (id: string, status: BeeStatus, exitCode?: number | null) => void;
  renameBee: (id: string, name: string, manual?: boolean) => void;
  /** The command the bee is shown with and, without a config entry of its own, started with. */
  setBeeCommand: (id: string, command: string) => void;
  removeBee: (id: string) => void;
  clearBeesForProject: (projectId: string) => void;
  beesForProject: (projectId: string) => Bee[];
  /** Records a start for a known bee; a restart asked for stays a restart. */
  requestStart: (id: string, kind: StartKind) => void;
  /** Takes the bee's pending start, if any, so that it is carried out once. */
  takeStart: (id: string) => StartKind | null;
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

export const useBeeStore = create<BeeState>()((set, get) => ({
  bees: {},
  pendingStarts: {},

  addBee: (bee) =>
    // Assigning an existing key keeps its place in the insertion order.
    set((s) => ({ bees: { ...s.bees, [bee.id]: bee } })),
  updateBeeStatus: (id, status, exitCode) => {
    const bee = get().bees[id];
    if (!bee) return;
    const startedAt = status === "running" ? (bee.startedAt ?? Date.now()) : null;
    set((s) => ({ bees: { ...s.bees, [id]: { ...bee, status, exitCode: exitCode ?? null, startedAt } } }));
  },
  renameBee: (id, name, manual = true) => {
    const bee = get().bees[id];
    if (!bee) return;
    const next: Bee = { ...bee, name };
    if (manual) next.renamedManually = true;
    set((s) => ({ bees: { ...s.bees, [id]: next } }));
  },
  setBeeCommand: (id, command) => {
    const bee = get().bees[id];
    if (!bee || bee.command === command) return;
    set((s) => ({ bees: { ...s.bees, [id]: { ...bee, command } } }));
  },
  removeBee: (id) => {
    const s = get();
    if (!(id in s.bees)) return;
    const bees = { ...s.bees };
    delete bees[id];
    set({ bees, pendingStarts: without(s.pendingStarts, (k) => k !== id) });
  },
  clearBeesForProject: (projectId) => {
    const s = get();
    const bees = without(s.bees, (k) => s.bees[k]!.projectId !== projectId);
    if (bees !== s.bees) set({ bees, pendingStarts: without(s.pendingStarts, (k) => k in bees) });
  },
  beesForProject: (projectId) => Object.values(get().bees).filter((b) => b.projectId === projectId),
  requestStart: (id, kind) => {
    const s = get();
    if (!(id in s.bees)) return;
    const next: StartKind = s.pendingStarts[id] === "restart" ? "restart" : kind;
    if (s.pendingStarts[id] === next) return;
    set({ pendingStarts: { ...s.pendingStarts, [id]: next } });
  },
  takeStart: (id) => {
    const s = get();
    const kind = s.pendingStarts[id];
    if (!kind) return null;
    set({ pendingStarts: without(s.pendingStarts, (k) => k !== id) });
    return kind;
  },
}));
