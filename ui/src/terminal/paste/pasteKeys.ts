// Copy and paste keys in the terminal.
import { isKeyDown, isMacLike, isModLetter, type KeyRule } from "../keys/keyMap";

export interface PasteKeyActions {
  /** The emulator's selected text, null without a selection. */
  selection: () => string | null;
  clearSelection: () => void;
  /** Puts text on the system clipboard. */
  copy: (text: string) => void;
  /** Pastes the clipboard's image path or text into the emulator. */
  paste: () => void;
  /** The pane's bee is an agent. */
  isAgent: () => boolean;
}

export function pasteKeys(actions: PasteKeyActions, isMac: boolean = isMacLike): KeyRule[] {
  return [
    {
      // Mod+C copies a selection. Without one it is the program's interrupt,
      // except in an agent's pane outside a Mac, where Ctrl+C does nothing.
      match: (e) => isModLetter(e, "c"),
      action: (e) => {
        const text = actions.selection();
        if (text !== null) {
          actions.copy(text);
          actions.clearSelection();
          e.preventDefault();
          return false;
        }
        return isMac || !actions.isAgent();
      },
    },
    {
      // Ctrl+V pastes outside a Mac (there Cmd+V is the web view's own paste).
      match: (e) => !isMac && isKeyDown(e) && e.ctrlKey && e.key.toLowerCase() === "v",
      action: (e) => {
        // Keep the browser's own paste event from pasting a second time.
        e.preventDefault();
        actions.paste();
        return false;
      },
    },
  ];
}
