// Answers to the terminal colour queries that programs send (OSC 10 and 11):
// the page's terminal foreground and background.

const BG_QUERY = [27, 93, 49, 49, 59, 63]; // ESC ]11;?
const FG_QUERY = [27, 93, 49, 48, 59, 63]; // ESC ]10;?

const COLOURS = {
  dark: { bg: "#0C0A06", fg: "#F8F4ED" },
  light: { bg: "#FEFCF8", fg: "#1A1508" },
} as const;

function matchesAt(bytes: Uint8Array, at: number, seq: number[]): boolean {
  for (let i = 0; i < seq.length; i++) if (bytes[at + i] !== seq[i]) return false;
  const next = bytes[at + seq.length];
  return next === 7 || next === 27;
}

/** Which colour query a chunk holds first, if any (one answer per chunk). */
export function findColourQuery(bytes: Uint8Array): "bg" | "fg" | null {
  // From one ESC to the next: most output has few, and the search for them is the browser's own.
  for (let i = bytes.indexOf(27); i >= 0 && i + 7 <= bytes.length; i = bytes.indexOf(27, i + 1)) {
    if (matchesAt(bytes, i, BG_QUERY)) return "bg";
    if (matchesAt(bytes, i, FG_QUERY)) return "fg";
  }
  return null;
}

/** The reply to a colour query in the given theme: ESC ]1x;rgb:rrrr/gggg/bbbb ESC \ */
export function colourReply(kind: "bg" | "fg", theme: "light" | "dark"): string {
  const hex = COLOURS[theme][kind].slice(1);
  const parts = [0, 2, 4].map((i) => {
    const v = parseInt(hex.slice(i, i + 2), 16);
    return (v * 257).toString(16).padStart(4, "0");
  });
  return `\x1b]${kind === "bg" ? "11" : "10"};rgb:${parts.join("/")}\x1b\\`;
}
