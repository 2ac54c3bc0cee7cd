// The status bar's short texts: the token figure, the token dialog's cache
// hit rate, and a failed branch switch as git said it.
import { formatCost, formatTokens } from "../../lib/format";
import type { TokenUsage } from "../../stores/tokenStore";

/** Input, cache reads and cache writes: everything the model read. */
export function inputSide(t: TokenUsage): number {
  return t.inputTokens + t.cacheReadTokens + t.cacheCreationTokens;
}

/**
 * The token text of a running bee's status bar, or null when none is shown:
 * tracking off, the mode "never", no entry, or nothing counted yet. The words
 * are fixed, never translated.
 */
export function tokenText(
  usage: TokenUsage | undefined,
  mode: string,
  trackingEnabled: boolean,
): string | null {
  if (!trackingEnabled || mode === "never" || !usage) return null;
  if (!(usage.inputTokens > 0 || usage.outputTokens > 0)) return null;
  const cost = usage.totalCostUsd > 0 ? formatCost(usage.totalCostUsd) : "";
  if (mode === "cost" && cost) return cost;
  const counts = `In ${formatTokens(inputSide(usage))} Out ${formatTokens(usage.outputTokens)}`;
  return cost ? `${counts} · ${cost}` : counts;
}

/** Cache reads as a share of the input side, "96%"; null while nothing was read. */
export function cacheHitRate(usage: TokenUsage): string | null {
  const side = inputSide(usage);
  if (!(side > 0)) return null;
  return `${Math.round((usage.cacheReadTokens / side) * 100)}%`;
}

/**
 * git's own message of a failed switch: the back end's "PTY error:" and
 * "Failed to switch branch:" go, then git's "error:", each with the blanks
 * after it, letter case ignored.
 */
export function cleanSwitchError(text: string): string {
  return text.replace(/^\s*PTY error:\s*/i, "").replace(/^Failed to switch branch:\s*/i, "").replace(/^error:\s*/i, "");
}
