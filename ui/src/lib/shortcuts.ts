// Keyboard shortcut captions. Only for display: which keys act is decided by
// the global shortcut handler.

function platformText(): string {
  if (typeof navigator === "undefined") return "";
  return navigator.platform || "";
}

/** True when the machine's platform text begins with "Mac"; worked out once at load. */
export const isMacPlatform: boolean = platformText().startsWith("Mac");

/** "⌘" on a Mac, "Ctrl+" elsewhere. */
export const modKeyLabel: string = isMacPlatform ? "⌘" : "Ctrl+";

/** The modifier label followed by the key text; on a Mac the first "Shift+" becomes "⇧". */
export function formatShortcut(key: string): string {
  return modKeyLabel + (isMacPlatform ? key.replace("Shift+", "⇧") : key);
}
