// Pure helpers of the terminal pane: colour themes, font families, the search
// counter, the terminal-title cleanup and the quoting of dropped paths.
import type { ITheme } from "@xterm/xterm";

export const terminalFontFamilies: Record<string, string> = {
  "System default": "ui-monospace, SFMono-Regular, 'SF Mono', Menlo, Consolas, 'Liberation Mono', monospace",
  "JetBrains Mono": "'JetBrains Mono', monospace",
  "Fira Code": "'Fira Code', monospace",
  "Dank Mono": "'Dank Mono', monospace",
  "Cascadia Code": "'Cascadia Code', monospace",
  "SF Mono": "'SF Mono', SFMono-Regular, monospace",
};

export function terminalFontFamily(setting: string): string {
  return Object.prototype.hasOwnProperty.call(terminalFontFamilies, setting)
    ? terminalFontFamilies[setting]
    : terminalFontFamilies["System default"];
}

export const darkTerminalTheme: ITheme = {
  background: "#0C0A06",
  foreground: "#F8F4ED",
  cursor: "#F0A52E",
  cursorAccent: "#0C0A06",
  selectionBackground: "#332A1C",
  selectionForeground: "#F8F4ED",
  black: "#0C0A06",
  red: "#F25555",
  green: "#34D26E",
  yellow: "#F0A52E",
  blue: "#5294F8",
  magenta: "#B47CF8",
  cyan: "#14C8E0",
  white: "#F8F4ED",
  brightBlack: "#857B6C",
  brightRed: "#F87171",
  brightGreen: "#4ADE80",
  brightYellow: "#FAC775",
  brightBlue: "#6BA5FA",
  brightMagenta: "#C894FC",
  brightCyan: "#30DCF0",
  brightWhite: "#FFFFFF",
};

export const lightTerminalTheme: ITheme = {
  background: "#FEFCF8",
  foreground: "#1A1508",
  cursor: "#BA7517",
  cursorAccent: "#FEFCF8",
  selectionBackground: "#EDE6D8",
  selectionForeground: "#1A1508",
  black: "#1A1508",
  red: "#DC2626",
  green: "#16A34A",
  yellow: "#D97706",
  blue: "#2563EB",
  magenta: "#9333EA",
  cyan: "#0891B2",
  white: "#F5F0E8",
  brightBlack: "#A89E8C",
  brightRed: "#EF4444",
  brightGreen: "#22C55E",
  brightYellow: "#EF9F27",
  brightBlue: "#3B82F6",
  brightMagenta: "#A855F7",
  brightCyan: "#06B6D4",
  brightWhite: "#FEFCF8",
};

export function terminalTheme(resolved: string): ITheme {
  return resolved === "light" ? lightTerminalTheme : darkTerminalTheme;
}

/**
 * Occurrences of `query` in the lines, ignoring letter case, without overlaps;
 * 0 for an empty query.
 */
export function countMatches(lines: string[], query: string): number {
  if (!query) return 0;
  const needle = query.toLowerCase();
  let total = 0;
  for (const line of lines) {
    const hay = line.toLowerCase();
    let from = 0;
    for (;;) {
      const at = hay.indexOf(needle, from);
      if (at < 0) break;
      total += 1;
      from = at + needle.length;
    }
  }
  return total;
}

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

const imageExtension = /\.(png|jpe?g|gif|webp|bmp|svg)$/i;

export function isImagePath(path: string): boolean {
  return imageExtension.test(path);
}

// Characters that a shell never treats specially anywhere in a word.
const plainPath = /^[A-Za-z0-9_./+,:@%-]+$/;

/**
 * A path as it is typed into a shell: unchanged when it holds only plain
 * characters, otherwise inside single quotes, so that no character of the name
 * ($, backquotes, ;, |, &, globs, blanks …) can be taken as shell syntax. A
 * single quote is written as '\'' and a control character (line breaks
 * included) as a $'\xNN' piece, so that the text holds no raw line break that
 * would end the command line early.
 */
export function quotePathForShell(path: string): string {
  if (path !== "" && plainPath.test(path)) return path;
  let out = "";
  let inQuotes = false;
  const openQuotes = () => {
    if (!inQuotes) {
      out += "'";
      inQuotes = true;
    }
  };
  const closeQuotes = () => {
    if (inQuotes) {
      out += "'";
      inQuotes = false;
    }
  };
  for (const ch of path) {
    const code = ch.codePointAt(0)!;
    if (ch === "'") {
      closeQuotes();
      out += "\\'";
    } else if (code < 0x20 || code === 0x7f) {
      closeQuotes();
      out += `$'\\x${code.toString(16).padStart(2, "0")}'`;
    } else {
      openQuotes();
      out += ch;
    }
  }
  closeQuotes();
  return out === "" ? "''" : out;
}
