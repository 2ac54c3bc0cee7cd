// An agent takes the title its program gives the terminal as its name, until
// the user renames it by hand.
import { useEffect, useRef } from "react";
import type { Terminal } from "@xterm/xterm";
import { useBeeStore } from "../../stores/beeStore";

const titleMarks = ["*", "✱", "✳", "※", "⁎"];

/** A terminal title without one leading status mark and the blanks after it; null when empty. */
export function cleanTerminalTitle(title: string): string | null {
  let text = title;
  for (const mark of titleMarks) {
    if (text.startsWith(mark)) {
      text = text.slice(mark.length).replace(/^\s+/, "");
      break;
    }
  }
  text = text.trim();
  return text === "" ? null : text;
}

export function useTitleRename(terminal: Terminal | null, beeId: string): void {
  const beeIdRef = useRef(beeId);
  beeIdRef.current = beeId;
  useEffect(() => {
    if (!terminal) return;
    const sub = terminal.onTitleChange((raw) => {
      const title = cleanTerminalTitle(raw);
      if (!title) return;
      const store = useBeeStore.getState();
      const bee = store.bees[beeIdRef.current];
      if (bee && bee.type === "agent" && !bee.renamedManually && bee.name !== title) {
        store.renameBee(bee.id, title, false);
      }
    });
    return () => sub.dispose();
  }, [terminal]);
}
