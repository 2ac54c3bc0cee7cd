// The fixed choices of the settings view's controls. Number choices are
// written out one by one, never made by adding steps: a stored 1.2 must equal
// its choice exactly and be saved back as 1.2.
import type { TranslationKey } from "../../i18n";

export const FONT_SIZES: readonly number[] = [10, 11, 12, 13, 14, 15, 16, 17, 18];
export const FONT_WEIGHTS: readonly number[] = [100, 200, 300, 400, 500, 600, 700, 800, 900];
export const LINE_HEIGHTS: readonly number[] = [1, 1.1, 1.2, 1.3, 1.4, 1.5, 1.6, 1.7, 1.8];
// Nothing between 0 and 0.5 pixels.
export const LETTER_SPACINGS: readonly number[] = [0, 0.5, 0.6, 0.7, 0.8, 0.9, 1, 1.1, 1.2, 1.3];

/** A number choice as shown: its shortest decimal text ("1", "1.1", "0.5"). */
export function choiceText(n: number): string {
  return String(n);
}

/** A choice shown by a label (a dictionary key, or the text itself) and stored as `value`. */
export interface LabelledChoice<T> {
  label: string;
  labelKey?: TranslationKey;
  value: T;
}

const always: LabelledChoice<string> = { label: "Always", labelKey: "sidebarSettings.always", value: "always" };
const never: LabelledChoice<string> = { label: "Never", labelKey: "sidebarSettings.never", value: "never" };
const plain = (label: string, value: string): LabelledChoice<string> => ({ label, value });

export const PROJECT_CPU_THRESHOLDS = [always, plain("25%", "25"), plain("50%", "50"), plain("100%", "100"), plain("200%", "200"), never];
export const PROJECT_MEM_THRESHOLDS = [always, plain("500MB", "500"), plain("1GB", "1000"), plain("2GB", "2000"), plain("8GB", "8000"), never];
export const PROCESS_CPU_THRESHOLDS = [always, plain("10%", "10"), plain("30%", "30"), plain("60%", "60"), plain("90%", "90"), never];
export const PROCESS_MEM_THRESHOLDS = [always, plain("100MB", "100"), plain("500MB", "500"), plain("1GB", "1000"), plain("2GB", "2000"), never];
export const TOKEN_DISPLAY_MODES: LabelledChoice<string>[] = [
  { label: "All", labelKey: "sidebarSettings.tokenAll", value: "always" },
  { label: "Cost only", labelKey: "sidebarSettings.tokenCost", value: "cost" },
  never,
];

/** One line of the Hotkeys tab: the shortcut it names (an id of the global shortcut table) and its key text. */
export interface HotkeyLine {
  shortcut: string;
  labelKey: TranslationKey;
  key: string;
  n?: number;
}

export interface HotkeyGroup {
  titleKey: TranslationKey;
  lines: HotkeyLine[];
}

export const HOTKEY_GROUPS: readonly HotkeyGroup[] = [
  {
    titleKey: "hotkeys.general",
    lines: [
      { shortcut: "palette", labelKey: "hotkeys.commandPalette", key: "K" },
      { shortcut: "settings", labelKey: "hotkeys.settings", key: "," },
      { shortcut: "sidebar", labelKey: "hotkeys.toggleSidebar", key: "\\" },
      { shortcut: "openProject", labelKey: "hotkeys.openProject", key: "O" },
      { shortcut: "newWorkspace", labelKey: "hotkeys.newWorkspace", key: "Shift+W" },
    ],
  },
  {
    titleKey: "hotkeys.tabs",
    lines: [
      { shortcut: "newTerminal", labelKey: "hotkeys.newTerminal", key: "T" },
      { shortcut: "newAgent", labelKey: "hotkeys.newAgent", key: "E" },
      { shortcut: "newCommand", labelKey: "hotkeys.newCommand", key: "D" },
      { shortcut: "closeTab", labelKey: "hotkeys.closeTab", key: "W" },
    ],
  },
  {
    titleKey: "hotkeys.git",
    lines: [
      { shortcut: "viewChanges", labelKey: "hotkeys.viewChanges", key: "Shift+D" },
      { shortcut: "openGithub", labelKey: "hotkeys.openGithub", key: "Shift+G" },
    ],
  },
  {
    titleKey: "hotkeys.navigation",
    lines: [1, 2, 3, 4, 5, 6, 7, 8, 9].map((n) => ({
      shortcut: "jumpToBee",
      labelKey: "hotkeys.jumpToBee" as TranslationKey,
      key: String(n),
      n,
    })),
  },
];
