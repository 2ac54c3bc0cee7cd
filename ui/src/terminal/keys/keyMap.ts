// The pane's key map: every key event meets it before the emulator does. Each
// terminal feature brings its own rows (beside the feature, as `…Keys.ts`)
// and the pane lists them in one table; the first row that matches an event
// decides, and an event no row takes goes to the emulator.

/** One row of the key map. */
export interface KeyRule {
  /** Which key events the row takes. */
  match: (e: KeyboardEvent) => boolean;
  /**
   * What the row does with the event. It returns true to let the emulator act
   * on the key as well; anything else keeps the key from the emulator.
   */
  action: (e: KeyboardEvent) => boolean | void;
}

/** Whether the emulator still acts on the event after the key map had it. */
export function routeKey(rules: readonly KeyRule[], e: KeyboardEvent): boolean {
  for (const rule of rules) {
    if (rule.match(e)) return rule.action(e) === true;
  }
  return true;
}

/** The page runs on a Mac when the platform text, upper-cased, holds "MAC"; read once. */
export const isMacLike = (typeof navigator !== "undefined" ? navigator.platform || "" : "")
  .toUpperCase()
  .includes("MAC");

export const isKeyDown = (e: KeyboardEvent): boolean => e.type === "keydown";

/** Cmd or Ctrl. */
export const hasMod = (e: KeyboardEvent): boolean => e.metaKey || e.ctrlKey;

/** Key down of Mod and the letter, without Shift and Alt. */
export function isModLetter(e: KeyboardEvent, letter: string): boolean {
  return isKeyDown(e) && hasMod(e) && !e.shiftKey && !e.altKey && e.key.toLowerCase() === letter;
}
