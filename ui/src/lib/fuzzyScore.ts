// How the command palette ranks its entries against what the user typed.

/**
 * A left-to-right subsequence match of `query` in `text`, ignoring letter
 * case; 0 when some query character finds no place. Each matched character
 * scores 1, more in a run of adjacent matches, 5 more at the start of a word
 * (the text's start, after a blank, "-" or ":", or a capital after a small
 * letter), and up to 3 more the nearer it lies to the start. Greedy: each
 * query character takes the first fitting position after the previous one.
 */
export function fuzzyScore(query: string, text: string): number {
  let j = 0;
  let score = 0;
  let run = 0;
  let last = -2;
  for (let k = 0; k < text.length && j < query.length; k++) {
    // Lower case one code unit at a time, so positions in the text and in
    // its lower-case form stay the same.
    const c = text[k]!;
    if (c.toLowerCase() !== query[j]!.toLowerCase()) continue;
    score += 1;
    if (k === last + 1) {
      run += 1;
      score += 2 * run;
    } else {
      run = 0;
    }
    const before = k > 0 ? text[k - 1]! : "";
    if (k === 0 || before === " " || before === "-" || before === ":") score += 5;
    else if (before === before.toLowerCase() && c === c.toUpperCase()) score += 5;
    score += Math.max(0, 3 - 0.1 * k);
    last = k;
    j += 1;
  }
  return j === query.length ? score : 0;
}

export interface Rankable {
  label: string;
  description?: string;
}

/**
 * The entries shown for a query: all of them, in order, for an empty query;
 * otherwise those that match their label, or their description at 0.6 of its
 * score, best first, equal scores in list order.
 */
export function rankEntries<T extends Rankable>(entries: readonly T[], query: string): T[] {
  if (query === "") return [...entries];
  return entries
    .map((entry, index) => ({
      entry,
      index,
      score: Math.max(fuzzyScore(query, entry.label), entry.description ? 0.6 * fuzzyScore(query, entry.description) : 0),
    }))
    .filter((s) => s.score > 0)
    .sort((a, b) => b.score - a.score || a.index - b.index)
    .map((s) => s.entry);
}

/**
 * Whether the query asks for stopping: its first word is at least the first
 * two letters of a stop word ("st", "sto", "stop"), or it begins with a whole
 * stop word ("stop dev", "stopdev"). Letter case is ignored.
 */
export function asksToStop(query: string, stopWords: readonly string[]): boolean {
  const q = query.trimStart().toLowerCase();
  const first = q.split(/\s/, 1)[0] ?? "";
  return stopWords.some((w) => {
    const word = w.toLowerCase();
    return word !== "" && (q.startsWith(word) || (first.length >= 2 && word.startsWith(first)));
  });
}

export interface PaletteRankable extends Rankable {
  id: string;
  /** The entry this one stands for the stopping of: it never comes first unless the query asks to stop. */
  stops?: string;
}

/**
 * The palette's ranking: `rankEntries`, except that an entry that stops a
 * bee comes right after the entry that brings the same bee to the front,
 * unless the query asks for stopping (`asksToStop`). Typing a running bee's
 * name and pressing Enter shows it; it never ends it.
 */
export function rankPaletteEntries<T extends PaletteRankable>(
  entries: readonly T[],
  query: string,
  stopWords: readonly string[],
): T[] {
  const ranked = rankEntries(entries, query);
  if (query === "" || asksToStop(query, stopWords)) return ranked;
  const shown = new Set(ranked.map((e) => e.id));
  const placed = new Set<string>();
  const waiting = new Map<string, T[]>();
  const out: T[] = [];
  for (const entry of ranked) {
    const leader = entry.stops;
    if (leader !== undefined && shown.has(leader) && !placed.has(leader)) {
      waiting.set(leader, [...(waiting.get(leader) ?? []), entry]);
      continue;
    }
    out.push(entry, ...(waiting.get(entry.id) ?? []));
    placed.add(entry.id);
  }
  return out;
}
