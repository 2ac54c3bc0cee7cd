// Starts that failed away from the bee's pane (the tab strip's Start, a
// project's `auto_start` bees: the bee has no pane, terminal/pty/earlyStarts.ts,
// or its pane is out of view, TerminalPane.tsx) are said at once in a
// notice that names the bee and gives the back end's text. Bees whose starts
// fail with the same text share one notice, which names the first few and
// counts the others: a project whose every bee cannot start (its shell is
// gone) says so once, not once a bee. A bee that runs, or fails otherwise,
// leaves the notice, which goes with its last bee.
import { useBeeStore } from "../stores/beeStore";
import { useNoticeStore } from "../stores/noticeStore";
import { projectDisplayName, useProjectStore } from "../stores/projectStore";

/** How many bees a notice names; the others it counts. */
export const NAMED_BEES = 5;

interface Failed {
  id: string;
  /** The bee as the notice names it, as it was named when its start failed. */
  name: string;
}

// The bees of each notice, by the back end's text, in the order their starts failed.
const notices = new Map<string, Failed[]>();

const keyOf = (error: string) => `start-failed:${error}`;
const isShown = (error: string) => useNoticeStore.getState().notices.some((n) => n.key === keyOf(error));

function nameOf(beeId: string): string {
  const bee = useBeeStore.getState().bees[beeId];
  if (!bee) return beeId;
  const projectName = projectDisplayName(useProjectStore.getState().projects[bee.projectId]);
  return projectName ? `${bee.name} (${projectName})` : bee.name;
}

function say(error: string, bees: Failed[]): void {
  if (bees.length === 0) {
    notices.delete(error);
    useNoticeStore.getState().dismiss(keyOf(error));
    return;
  }
  notices.set(error, bees);
  const names = bees
    .slice(0, NAMED_BEES)
    .map((b) => b.name)
    .join(", ");
  const more = bees.length - NAMED_BEES;
  useNoticeStore
    .getState()
    .show(
      keyOf(error),
      more > 0
        ? { id: "notice.beesStartFailed", values: { names, count: more, error } }
        : { id: "notice.beeStartFailed", values: { name: names, error } },
    );
}

/** Takes the bee out of the notices that name it; one the user closed is forgotten. */
function leave(beeId: string): void {
  for (const [error, bees] of [...notices]) {
    if (!bees.some((b) => b.id === beeId)) continue;
    if (isShown(error)) say(error, bees.filter((b) => b.id !== beeId));
    else notices.delete(error);
  }
}

/** Says that the bee's start failed with the back end's `error`. */
export function sayStartFailed(beeId: string, error: string): void {
  leave(beeId);
  // A notice the user closed starts afresh.
  const before = isShown(error) ? (notices.get(error) ?? []) : [];
  say(error, [...before, { id: beeId, name: nameOf(beeId) }]);
}

/** The bee runs: no notice says any more that it could not start. */
export function startSucceeded(beeId: string): void {
  leave(beeId);
}

/** For tests: forget every failure (the notices themselves are the notice store's). */
export function resetStartFailures(): void {
  notices.clear();
}
