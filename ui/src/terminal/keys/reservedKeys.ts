// Keys that belong to the page's global shortcuts (hooks/useGlobalHotkeys.ts):
// the emulator never acts on them. Their handler sees every key press first,
// in the capture phase, and prevents the default of each one it consumes.
import { hasMod, isKeyDown, type KeyRule } from "./keyMap";

export const reservedKeys: readonly KeyRule[] = [
  {
    // A key press a global shortcut consumed.
    match: (e) => e.defaultPrevented,
    action: () => false,
  },
  {
    // Mod+Shift with the physical D or G key, whether or not a shortcut acts on it.
    match: (e) => isKeyDown(e) && hasMod(e) && e.shiftKey && (e.code === "KeyD" || e.code === "KeyG"),
    action: () => false,
  },
];
