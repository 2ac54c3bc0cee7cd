// One file's part of the whole diff that get_git_changes answers, its lines
// by kind, and the search's counting over them.

export type DiffLineType = "header" | "hunk" | "addition" | "deletion" | "context";

export interface DiffLine {
  type: DiffLineType;
  content: string;
}

/**
 * The file's section of the whole diff: from its header line
 * "diff --git a/{path} b/{path}" up to the line break before the next
 * section's header, or to the end. The back end writes every header in that
 * form with the file's real name (blanks, quotes, non-ASCII and the new name
 * of a rename as they are), so the lookup is by the exact name, and only a
 * whole header line counts: a diff line that merely holds such text (a patch
 * file's own content), or the header of a longer name, is no match. Null when
 * the file has no section.
 */
export function extractFileDiff(path: string, diff: string): string | null {
  const header = `diff --git a/${path} b/${path}`;
  for (let from = 0; ; ) {
    const at = diff.indexOf(header, from);
    if (at < 0) return null;
    const end = at + header.length;
    const wholeLine = (at === 0 || diff[at - 1] === "\n") && (end === diff.length || diff[end] === "\n");
    if (wholeLine) {
      const next = diff.indexOf("\ndiff --git ", at + 1);
      return next < 0 ? diff.slice(at) : diff.slice(at, next);
    }
    from = at + 1;
  }
}

/** The section's lines by kind; its "diff --git" line is left out. */
export function parseDiffLines(section: string | null): DiffLine[] {
  if (section === null) return [];
  const lines: DiffLine[] = [];
  for (const content of section.split("\n")) {
    if (content.startsWith("diff --git")) continue;
    let type: DiffLineType = "context";
    if (content.startsWith("+++") || content.startsWith("---")) type = "header";
    else if (content.startsWith("@@")) type = "hunk";
    else if (content.startsWith("+")) type = "addition";
    else if (content.startsWith("-")) type = "deletion";
    lines.push({ type, content });
  }
  return lines;
}

/**
 * Where the query occurs in a text, ignoring letter case, each search going
 * on after the previous match (no overlaps): the start of each occurrence.
 */
export function matchStarts(text: string, query: string): number[] {
  if (!query) return [];
  // A case-blind expression keeps the positions those of `text` itself,
  // whatever lower-casing would do to its length.
  const re = new RegExp(query.replace(/[.*+?^${}()|[\]\\]/g, "\\$&"), "gi");
  const starts: number[] = [];
  for (let m = re.exec(text); m !== null; m = re.exec(text)) starts.push(m.index);
  return starts;
}

export interface SearchCounts {
  /** The number of matches of all lines. */
  total: number;
  /** Per line, the number (0-based) of its first match: the matches of the lines before it. */
  firstMatch: number[];
}

export function countLineMatches(lines: readonly DiffLine[], query: string): SearchCounts {
  const firstMatch: number[] = [];
  let total = 0;
  for (const line of lines) {
    firstMatch.push(total);
    total += matchStarts(line.content, query).length;
  }
  return { total, firstMatch };
}

/** The line holding match n (1-based): the first whose running count exceeds n − 1; -1 for none. */
export function lineOfMatch(counts: SearchCounts, n: number): number {
  const { firstMatch, total } = counts;
  for (let i = 0; i < firstMatch.length; i++) {
    const runningCount = i + 1 < firstMatch.length ? firstMatch[i + 1]! : total;
    if (runningCount > n - 1) return i;
  }
  return -1;
}

/** The next active match after `active` (wraps to 1), or the one before it (wraps to the last). */
export function stepMatch(active: number, total: number, direction: 1 | -1): number {
  if (total <= 0) return active;
  if (direction === 1) return active >= total ? 1 : active + 1;
  return active <= 1 ? total : active - 1;
}
