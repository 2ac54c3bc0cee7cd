// The order in which a project's bees are numbered: the tab bar's tabs and
// Mod+1 to Mod+9 follow it, as the sidebar's rows do.
import type { Bee } from "../stores/beeStore";

/** A project's bees: agents, then terminals, then commands, each in the bee map's order. */
export function numberedBees(bees: Record<string, Bee>, projectId: string | null): Bee[] {
  if (projectId === null) return [];
  const own = Object.values(bees).filter((b) => b.projectId === projectId);
  return [
    ...own.filter((b) => b.type === "agent"),
    ...own.filter((b) => b.type === "terminal"),
    ...own.filter((b) => b.type !== "agent" && b.type !== "terminal"),
  ];
}
