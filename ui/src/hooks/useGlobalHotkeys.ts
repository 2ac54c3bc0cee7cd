// The page's global keyboard shortcuts: one table of rows and one key handler
// on the document in the capture phase, so that it sees a key press before
// the focused element (a terminal, a text field) does. The settings view's
// Hotkeys tab lists the rows of this table.
import { useEffect } from "react";
import { useUIStore } from "../stores/uiStore";
import { hasMod, isKeyDown } from "../terminal/keys/keyMap";

export interface GlobalShortcut {
  /** The shortcut's name, as the Hotkeys tab knows it. */
  id: string;
  match: (e: KeyboardEvent) => boolean;
  /** Runs when the row matches; the key press is consumed (its default action prevented). */
  action: (e: KeyboardEvent) => void;
}

export const globalShortcuts: readonly GlobalShortcut[] = [
  {
    id: "settings",
    match: (e) => isKeyDown(e) && hasMod(e) && e.key === ",",
    action: () => useUIStore.getState().openSettings(),
  },
];

/** The names of the shortcuts that act. */
export const boundShortcuts: ReadonlySet<string> = new Set(globalShortcuts.map((s) => s.id));

/** Tries the rows in order; the first that matches acts and consumes the key. True when one did. */
export function handleGlobalKey(e: KeyboardEvent): boolean {
  for (const shortcut of globalShortcuts) {
    if (!shortcut.match(e)) continue;
    e.preventDefault();
    shortcut.action(e);
    return true;
  }
  return false;
}

/** Installs the handler for the life of the calling component (the App root). */
export function useGlobalHotkeys(): void {
  useEffect(() => {
    const onKey = (e: KeyboardEvent) => void handleGlobalKey(e);
    document.addEventListener("keydown", onKey, true);
    return () => document.removeEventListener("keydown", onKey, true);
  }, []);
}
