// Keys the program gets as a sequence the emulator would not send itself.
import { isKeyDown, type KeyRule } from "../keys/keyMap";

/** Shift+Enter (with any other modifier) reaches the program as ESC [13;2u, never as a carriage return. */
export function inputKeys(write: (text: string) => void): KeyRule[] {
  return [
    {
      match: (e) => e.key === "Enter" && e.shiftKey,
      action: (e) => {
        if (!isKeyDown(e)) return false;
        e.preventDefault();
        write("\x1b[13;2u");
        return false;
      },
    },
  ];
}
