// The bees the page shows (started or not) and the active one.
import { create } from "zustand";
import type { BeeStatus, BeeType } from "../lib/types";
import { useUIStore } from "./uiStore";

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
  activeBeeId: string | null;
  showProjectSettings: boolean;

  setActiveBee: (id: string | null) => void;
  setShowProjectSettings: (on: boolean) => void;
  addBee: (bee: Bee) => void;
  updateBeeStatus: (id: string, status: BeeStatus, exitCode?: number | null) => void;
  renameBee: (id: string, name: string, manual?: boolean) => void;
  removeBee: (id: string) => void;
  clearBeesForProject: (projectId: string) => void;
  beesForProject: (projectId: string) => Bee[];
}

function firstKey(map: Record<string, unknown>): string | null {
  for (const k in map) return k;
  return null;
}

export const useBeeStore = create<BeeState>()((set, get) => ({
  bees: {},
  activeBeeId: null,
  showProjectSettings: false,

  setActiveBee: (id) => {
    set({ activeBeeId: id, showProjectSettings: false });
    useUIStore.getState().closeSettings();
  },
  setShowProjectSettings: (on) => {
    if (on) {
      set({ showProjectSettings: true, activeBeeId: null });
      useUIStore.getState().closeSettings();
    } else {
      set({ showProjectSettings: false });
    }
  },
  addBee: (bee) =>
    set((s) => ({
      // Assigning an existing key keeps its place in the insertion order.
      bees: { ...s.bees, [bee.id]: bee },
      activeBeeId: s.activeBeeId == null ? bee.id : s.activeBeeId,
    })),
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
    set({ bees, activeBeeId: s.activeBeeId === id ? firstKey(bees) : s.activeBeeId });
  },
  clearBeesForProject: (projectId) => {
    const s = get();
    const bees: Record<string, Bee> = {};
    let removed = false;
    for (const [k, b] of Object.entries(s.bees)) {
      if (b.projectId === projectId) removed = true;
      else bees[k] = b;
    }
    if (!removed) return;
    const activeGone = s.activeBeeId != null && !(s.activeBeeId in bees);
    set({ bees, activeBeeId: activeGone ? firstKey(bees) : s.activeBeeId });
  },
  beesForProject: (projectId) => Object.values(get().bees).filter((b) => b.projectId === projectId),
}));
