// Latest CPU and memory figures per bee, from `metrics:update`.
import { create } from "zustand";
import { listen } from "../lib/shell";

export interface ProcessMetrics {
  beeId: string;
  pid: number;
  cpuPercent: number | null;
  memoryBytes: number;
}

export interface MetricsState {
  metrics: Record<string, ProcessMetrics>;
}

export const useMetricsStore = create<MetricsState>()(() => ({ metrics: {} }));

/** Stores every entry of one `metrics:update` payload, in one update. */
export function applyMetricsUpdate(payload: unknown): void {
  const list = (payload as { processes?: unknown } | null)?.processes;
  if (!Array.isArray(list)) return;
  // An entry whose figures did not change stays the same object, and the
  // store is not updated when none changed: a row re-renders only for its
  // own figures.
  const current = useMetricsStore.getState().metrics;
  const next = { ...current };
  let changed = false;
  for (const e of list as ProcessMetrics[]) {
    if (!e || typeof e.beeId !== "string") continue;
    const entry: ProcessMetrics = {
      beeId: e.beeId,
      pid: e.pid,
      cpuPercent: typeof e.cpuPercent === "number" && Number.isFinite(e.cpuPercent) ? e.cpuPercent : null,
      memoryBytes: typeof e.memoryBytes === "number" ? e.memoryBytes : 0,
    };
    const was = current[e.beeId];
    if (was && was.pid === entry.pid && was.cpuPercent === entry.cpuPercent && was.memoryBytes === entry.memoryBytes) continue;
    next[e.beeId] = entry;
    changed = true;
  }
  if (changed) useMetricsStore.setState({ metrics: next });
}

let metricsListening = false;

/** Subscribes to `metrics:update` once for the life of the page. */
export function startMetricsListener(): void {
  if (metricsListening) return;
  metricsListening = true;
  listen("metrics:update", (e) => applyMetricsUpdate(e.payload)).catch(() => {
    metricsListening = false;
  });
}

export { formatBytes, formatPercent, formatTokens, formatCost } from "../lib/format";
