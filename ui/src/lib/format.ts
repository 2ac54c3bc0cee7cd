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

/**
 * How long a bee has run, from its start time (ms since 1970): "59s",
 * "2m 5s", "1h 2m", "3d 4h", the smaller unit left out when it is 0; no text
 * without a start time or for one in the future.
 */
export function formatUptime(startedAt: number | null | undefined, now: number = Date.now()): string {
  if (startedAt == null || !Number.isFinite(startedAt)) return "";
  const s = Math.floor((now - startedAt) / 1000);
  if (s < 0) return "";
  const pair = (big: number, bigUnit: string, small: number, smallUnit: string) =>
    small === 0 ? `${big}${bigUnit}` : `${big}${bigUnit} ${small}${smallUnit}`;
  if (s < 60) return `${s}s`;
  if (s < 3600) return pair(Math.floor(s / 60), "m", s % 60, "s");
  if (s < 86400) return pair(Math.floor(s / 3600), "h", Math.floor((s % 3600) / 60), "m");
  return pair(Math.floor(s / 86400), "d", Math.floor((s % 86400) / 3600), "h");
}
