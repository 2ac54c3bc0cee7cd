import type { ReactNode } from "react";
import { matchStarts, type DiffLine as Line, type DiffLineType } from "./diff";

const lineLook: Record<DiffLineType, string> = {
  addition: "bg-yoll-success/10 text-yoll-success",
  deletion: "bg-yoll-error/10 text-yoll-error",
  hunk: "mt-1 border-y border-yoll-border bg-blue-500/5 font-medium text-blue-500",
  header: "text-yoll-text-faint opacity-50",
  context: "text-yoll-text-muted",
};

/**
 * A line's text with each occurrence of the query marked; the occurrence
 * numbered `activeIndex` (0-based over the whole file, this line's first
 * being `matchStartIndex`) is the active one.
 */
export function HighlightedText({
  text,
  query,
  matchStartIndex,
  activeIndex,
}: {
  text: string;
  query: string;
  matchStartIndex: number;
  activeIndex: number;
}) {
  if (!text) return <>{"\u00a0"}</>;
  const starts = query ? matchStarts(text, query) : [];
  if (starts.length === 0) return <>{text}</>;
  const parts: ReactNode[] = [];
  let from = 0;
  starts.forEach((at, i) => {
    if (at > from) parts.push(text.slice(from, at));
    const active = matchStartIndex + i === activeIndex;
    parts.push(
      <mark
        key={at}
        className={`rounded-sm text-inherit ${active ? "bg-yoll-accent/60 outline outline-1 outline-yoll-accent" : "bg-yoll-accent/20"}`}
        data-match-active={active || undefined}
      >
        {text.slice(at, at + query.length)}
      </mark>,
    );
    from = at + query.length;
  });
  if (from < text.length) parts.push(text.slice(from));
  return <>{parts}</>;
}

/** One line of the diff: 20 px high, never wrapped, coloured by its kind. */
export function DiffLine({
  line,
  searchQuery,
  matchStartIndex,
  activeIndex,
}: {
  line: Line;
  searchQuery: string;
  matchStartIndex: number;
  activeIndex: number;
}) {
  return (
    <div className={`h-5 whitespace-pre px-4 leading-5 ${lineLook[line.type]}`} data-diff-line={line.type}>
      <HighlightedText text={line.content} query={searchQuery} matchStartIndex={matchStartIndex} activeIndex={activeIndex} />
    </div>
  );
}
