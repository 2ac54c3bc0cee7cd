// The order in which a project's bees are numbered: the tab bar's tabs and
// Mod+1 to Mod+9 follow it, as the sidebar's rows do.
import type { Bee } from "../stores/beeStore";

/** A bee the orchestrator started: the sidebar draws it under its section's own bees. */
const isSubAgent = (bee: Bee): boolean => bee.id.startsWith("queen/");

/**
 * A project's bees: agents, then terminals, then commands; within each kind
 * the user's own bees, then the orchestrator's, each in the bee map's order.
 */
export function numberedBees(bees: Record<string, Bee>, projectId: string | null): Bee[] {
  if (projectId === null) return [];
  const own = Object.values(bees).filter((b) => b.projectId === projectId);
  const kinds = [
    own.filter((b) => b.type === "agent"),
    own.filter((b) => b.type === "terminal"),
    own.filter((b) => b.type !== "agent" && b.type !== "terminal"),
  ];
  return kinds.flatMap((kind) => [...kind.filter((b) => !isSubAgent(b)), ...kind.filter(isSubAgent)]);
}
