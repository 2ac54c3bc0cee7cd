// Short texts for the figures that rows, headers and the status bar show.

/** Rounds halves upwards, as the figures are shown. */
function roundHalfUp(n: number): number {
  return Math.floor(n + 0.5);
}

/** Fixed decimals, nearest value, halves upwards; keeps trailing zeros. */
function fixed(n: number, digits: number): string {
  const f = 10 ** digits;
  // A small relative nudge keeps 0.005 → 0.01 despite binary fractions.
  const scaled = Math.floor(n * f + 0.5 + 1e-9 * Math.max(1, Math.abs(n * f)));
  return (scaled / f).toFixed(digits);
}

export function formatBytes(bytes: number): string {
  if (bytes < 1048576) return `${roundHalfUp(bytes / 1024)}KB`;
  if (bytes < 1073741824) return `${roundHalfUp(bytes / 1048576)}MB`;
  return `${fixed(bytes / 1073741824, 1)}GB`;
}

/** CPU percentage; a missing figure (null, not finite) shows as "—". */
export function formatPercent(percent: number | null | undefined): string {
  if (percent == null || !Number.isFinite(percent)) return "—";
  if (percent < 10) return `${fixed(percent, 1)}%`;
  return `${roundHalfUp(percent)}%`;
}

export function formatTokens(count: number): string {
  if (count < 1000) return `${count}`;
  if (count < 1000000) return `${fixed(count / 1000, 1)}K`;
  return `${fixed(count / 1000000, 1)}M`;
}

export function formatCost(usd: number): string {
  if (usd === 0) return "";
  if (usd < 0.01) return `$${fixed(usd, 4)}`;
  return `$${fixed(usd, 2)}`;
}
