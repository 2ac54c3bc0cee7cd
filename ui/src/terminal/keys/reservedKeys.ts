// Keys that belong to the page's global shortcuts: the emulator never acts on
// them, whether or not a shortcut is bound to them yet.
import { hasMod, isKeyDown, type KeyRule } from "./keyMap";

export const reservedKeys: readonly KeyRule[] = [
  {
    // Mod+Shift with the physical D or G key.
    match: (e) => isKeyDown(e) && hasMod(e) && e.shiftKey && (e.code === "KeyD" || e.code === "KeyG"),
    action: () => false,
  },
];
