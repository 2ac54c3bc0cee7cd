// The bees the page shows, started or not. Which one is active is part of the
// UI store's view; stores/wiring.ts keeps it among these bees.
import { create } from "zustand";
import type { BeeStatus, BeeType } from "../lib/types";

export interface Bee {
  id: string;
  name: string;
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

  addBee: (bee: Bee) => void;
  updateBeeStatus: (id: string, status: BeeStatus, exitCode?: number | null) => void;
  renameBee: (id: string, name: string, manual?: boolean) => void;
  removeBee: (id: string) => void;
  clearBeesForProject: (projectId: string) => void;
  beesForProject: (projectId: string) => Bee[];
}

export const useBeeStore = create<BeeState>()((set, get) => ({
  bees: {},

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
  removeBee: (id) => {
    const s = get();
    if (!(id in s.bees)) return;
    const bees = { ...s.bees };
    delete bees[id];
    set({ bees });
  },
  clearBeesForProject: (projectId) => {
    const s = get();
    const bees: Record<string, Bee> = {};
    let removed = false;
    for (const [k, b] of Object.entries(s.bees)) {
      if (b.projectId === projectId) removed = true;
      else bees[k] = b;
    }
    if (removed) set({ bees });
  },
  beesForProject: (projectId) => Object.values(get().bees).filter((b) => b.projectId === projectId),
}));
