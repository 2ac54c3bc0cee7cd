// The search box's keys in the terminal.
import { isKeyDown, isModLetter, type KeyRule } from "../keys/keyMap";

export interface SearchKeyActions {
  isOpen: () => boolean;
  /** Opens the box and puts the focus in its input. */
  open: () => void;
  /** Hides the box and its highlights; the query stays for the next opening. */
  hide: () => void;
}

export function searchKeys(search: SearchKeyActions): KeyRule[] {
  return [
    {
      // Mod+F opens the search box.
      match: (e) => isModLetter(e, "f"),
      action: (e) => {
        e.preventDefault();
        search.open();
        return false;
      },
    },
    {
      // Escape hides an open box and still reaches the program.
      match: (e) => isKeyDown(e) && e.key === "Escape",
      action: () => {
        if (search.isOpen()) search.hide();
        return true;
      },
    },
  ];
}
