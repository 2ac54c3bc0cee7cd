// The emulator's two colour themes, by the page's resolved theme. Their
// background and foreground are also what the PTY bridge reports to colour
// queries.
import type { ITheme } from "@xterm/xterm";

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
