// The terminal's bell becomes a desktop notification (behind its switch).
import { useEffect, useRef } from "react";
import type { Terminal } from "@xterm/xterm";
import { useBeeStore } from "../../stores/beeStore";
import { projectDisplayName, useProjectStore } from "../../stores/projectStore";
import { notifyBell } from "../../lib/notifications";

export function useBellNotification(terminal: Terminal | null, beeId: string): void {
  const beeIdRef = useRef(beeId);
  beeIdRef.current = beeId;
  useEffect(() => {
    if (!terminal) return;
    const sub = terminal.onBell(() => {
      const bee = useBeeStore.getState().bees[beeIdRef.current];
      if (!bee) return;
      const project = useProjectStore.getState().projects[bee.projectId];
      notifyBell(bee.name, projectDisplayName(project));
    });
    return () => sub.dispose();
  }, [terminal]);
}
