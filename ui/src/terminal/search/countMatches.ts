// The search box's own count of the matches in the scrollback.

/**
 * Occurrences of `query` in the lines, ignoring letter case, without overlaps;
 * 0 for an empty query.
 */
export function countMatches(lines: string[], query: string): number {
  if (!query) return 0;
  const needle = query.toLowerCase();
  let total = 0;
  for (const line of lines) {
    const hay = line.toLowerCase();
    let from = 0;
    for (;;) {
      const at = hay.indexOf(needle, from);
      if (at < 0) break;
      total += 1;
      from = at + needle.length;
    }
  }
  return total;
}
