// Latest token usage per agent bee, from `tokens:update` (running totals).
import { create } from "zustand";
import { listen } from "../lib/shell";

export interface TokenUsage {
  inputTokens: number;
  outputTokens: number;
  cacheReadTokens: number;
  cacheCreationTokens: number;
  totalCostUsd: number;
}

export interface TokenState {
  tokens: Record<string, TokenUsage>;
}

export const useTokenStore = create<TokenState>()(() => ({ tokens: {} }));

const num = (v: unknown): number => (typeof v === "number" && Number.isFinite(v) ? v : 0);

/** Stores every entry of one `tokens:update` payload, in one update. */
export function applyTokensUpdate(payload: unknown): void {
  const list = (payload as { tokens?: unknown } | null)?.tokens;
  if (!Array.isArray(list)) return;
  // Unchanged entries stay the same objects (a row re-renders only for its
  // own figures), and the store is not updated when none changed.
  const current = useTokenStore.getState().tokens;
  const next = { ...current };
  let changed = false;
  for (const e of list as (TokenUsage & { beeId: string })[]) {
    if (!e || typeof e.beeId !== "string") continue;
    const entry: TokenUsage = {
      inputTokens: num(e.inputTokens),
      outputTokens: num(e.outputTokens),
      cacheReadTokens: num(e.cacheReadTokens),
      cacheCreationTokens: num(e.cacheCreationTokens),
      totalCostUsd: num(e.totalCostUsd),
    };
    const was = current[e.beeId];
    if (was && (Object.keys(entry) as (keyof TokenUsage)[]).every((k) => was[k] === entry[k])) continue;
    next[e.beeId] = entry;
    changed = true;
  }
  if (changed) useTokenStore.setState({ tokens: next });
}

let tokensListening = false;

/** Subscribes to `tokens:update` once for the life of the page. */
export function startTokensListener(): void {
  if (tokensListening) return;
  tokensListening = true;
  listen("tokens:update", (e) => applyTokensUpdate(e.payload)).catch(() => {
    tokensListening = false;
  });
}
