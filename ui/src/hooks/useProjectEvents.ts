// The back end's config and orchestrator events, turned into store changes
// while the App root is mounted.
import { useEffect } from "react";
import type { UnlistenFn } from "../lib/shell";
import { subscribeProjectEvents } from "../lib/projects";

export function useProjectEvents(): void {
  useEffect(() => {
    let stop: UnlistenFn | null = null;
    let gone = false;
    subscribeProjectEvents()
      .then((u) => {
        if (gone) u();
        else stop = u;
      })
      .catch(() => {});
    return () => {
      gone = true;
      stop?.();
    };
  }, []);
}
