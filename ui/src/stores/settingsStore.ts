// Everything the page keeps across runs, saved whole to ~/.quorvala/settings.json
// through `save_settings`, 500 ms after the last change of a burst.
import { create } from "zustand";
import { errorText, invoke } from "../lib/shell";
import {
  FONT_SIZES,
  FONT_WEIGHTS,
  LETTER_SPACINGS,
  LINE_HEIGHTS,
  PROCESS_CPU_THRESHOLDS,
  PROCESS_MEM_THRESHOLDS,
  PROJECT_CPU_THRESHOLDS,
  PROJECT_MEM_THRESHOLDS,
} from "../components/settings/choices";

export interface Workspace {
  id: string;
  name: string;
  projectPaths: string[];
}

export type AgentKind = "claude" | "codex" | "gemini" | "opencode" | "amp" | "aider" | "cline";

export interface AgentTool {
  name: string;
  command: string;
  defaultArgs: string;
  enabled: boolean;
  detectedType: string;
}

export type TokenDisplayMode = "always" | "cost" | "never";

/** The document's fields, in the order they are written. */
export interface SettingsData {
  workspaces: Workspace[];
  activeWorkspaceId: string | null;
  agentTools: AgentTool[];
  tokenTrackingEnabled: boolean;
  tokenDisplayMode: TokenDisplayMode;
  queenMcpPort: number;
  openProjectPaths: string[];
  interfaceFontSize: number;
  focusOnClick: boolean;
  terminalFont: string;
  fontWeight: number;
  boldFontWeight: number;
  terminalFontSize: number;
  lineHeight: number;
  letterSpacing: number;
  notifyOnCrash: boolean;
  notifyOnAgentComplete: boolean;
  notifyOnBell: boolean;
  notifyOnHook: boolean;
  notifyOnlyWhenHidden: boolean;
  notifySound: boolean;
  showFilter: boolean;
  hideEmptySections: boolean;
  projectCpuThreshold: string;
  projectMemThreshold: string;
  showOpenInEditor: boolean;
  showOpenInTerminal: boolean;
  showRevealInFinder: boolean;
  processCpuThreshold: string;
  processMemThreshold: string;
  showSettingsFooter: boolean;
  showTabBar: boolean;
}

export interface SettingsActions {
  setWorkspaces: (list: Workspace[]) => void;
  setActiveWorkspaceId: (id: string | null) => void;
  addWorkspace: (ws: Workspace) => void;
  renameWorkspace: (id: string, name: string) => void;
  deleteWorkspace: (id: string) => void;
  addProjectToWorkspace: (id: string, path: string) => void;
  removeProjectFromWorkspace: (id: string, path: string) => void;
  reorderProjectsInWorkspace: (id: string, paths: string[]) => void;
  setAgentTools: (list: AgentTool[]) => void;
  setTokenTrackingEnabled: (on: boolean) => void;
  setTokenDisplayMode: (mode: TokenDisplayMode) => void;
  setQueenMcpPort: (port: number) => void;
  setOpenProjectPaths: (list: string[]) => void;
  addOpenProjectPath: (path: string) => void;
  removeOpenProjectPath: (path: string) => void;
  setInterfaceFontSize: (v: number) => void;
  setFocusOnClick: (v: boolean) => void;
  setTerminalFont: (v: string) => void;
  setFontWeight: (v: number) => void;
  setBoldFontWeight: (v: number) => void;
  setTerminalFontSize: (v: number) => void;
  setLineHeight: (v: number) => void;
  setLetterSpacing: (v: number) => void;
  setNotifyOnCrash: (v: boolean) => void;
  setNotifyOnAgentComplete: (v: boolean) => void;
  setNotifyOnBell: (v: boolean) => void;
  setNotifyOnHook: (v: boolean) => void;
  setNotifyOnlyWhenHidden: (v: boolean) => void;
  setNotifySound: (v: boolean) => void;
  setShowFilter: (v: boolean) => void;
  setHideEmptySections: (v: boolean) => void;
  setProjectCpuThreshold: (v: string) => void;
  setProjectMemThreshold: (v: string) => void;
  setShowOpenInEditor: (v: boolean) => void;
  setShowOpenInTerminal: (v: boolean) => void;
  setShowRevealInFinder: (v: boolean) => void;
  setProcessCpuThreshold: (v: string) => void;
  setProcessMemThreshold: (v: string) => void;
  setShowSettingsFooter: (v: boolean) => void;
  setShowTabBar: (v: boolean) => void;
}

export type SettingsState = SettingsData & SettingsActions;

export const DEFAULT_AGENT_TOOLS: readonly AgentTool[] = Object.freeze(
  (
    [
      ["Claude", "claude", "claude"],
      ["Codex", "codex", "codex"],
      ["Gemini", "gemini", "gemini"],
      ["OpenCode", "opencode", "opencode"],
      ["Amp", "amp", "amp"],
      ["Cline", "cline", "cline"],
    ] as const
  ).map(([name, command, detectedType]) => Object.freeze({ name, command, defaultArgs: "", enabled: true, detectedType })),
);

export const TERMINAL_FONTS = [
  "System default",
  "JetBrains Mono",
  "Fira Code",
  "Dank Mono",
  "Cascadia Code",
  "SF Mono",
] as const;

export function defaultSettings(): SettingsData {
  return {
    workspaces: [],
    activeWorkspaceId: null,
    agentTools: DEFAULT_AGENT_TOOLS.map((t) => ({ ...t })),
    tokenTrackingEnabled: true,
    tokenDisplayMode: "always",
    queenMcpPort: 0,
    openProjectPaths: [],
    interfaceFontSize: 15,
    focusOnClick: true,
    terminalFont: "System default",
    fontWeight: 400,
    boldFontWeight: 600,
    terminalFontSize: 13,
    lineHeight: 1,
    letterSpacing: 0,
    notifyOnCrash: true,
    notifyOnAgentComplete: true,
    notifyOnBell: false,
    notifyOnHook: true,
    notifyOnlyWhenHidden: true,
    notifySound: false,
    showFilter: true,
    hideEmptySections: false,
    projectCpuThreshold: "always",
    projectMemThreshold: "always",
    showOpenInEditor: true,
    showOpenInTerminal: true,
    showRevealInFinder: false,
    processCpuThreshold: "always",
    processMemThreshold: "always",
    showSettingsFooter: true,
    showTabBar: true,
  };
}

/** The data keys in document order. */
export const SETTINGS_KEYS = Object.keys(defaultSettings()) as (keyof SettingsData)[];

function setter<K extends keyof SettingsData>(set: (p: Partial<SettingsData>) => void, key: K) {
  return (v: SettingsData[K]) => set({ [key]: v } as Partial<SettingsData>);
}

export const useSettingsStore = create<SettingsState>()((set, get) => ({
  ...defaultSettings(),

  setWorkspaces: (list) => set({ workspaces: list }),
  setActiveWorkspaceId: (id) => set({ activeWorkspaceId: id }),
  addWorkspace: (ws) =>
    set((s) => ({
      workspaces: [...s.workspaces, ws],
      activeWorkspaceId: s.activeWorkspaceId == null ? ws.id : s.activeWorkspaceId,
    })),
  renameWorkspace: (id, name) =>
    set((s) => ({ workspaces: s.workspaces.map((w) => (w.id === id ? { ...w, name } : w)) })),
  deleteWorkspace: (id) => {
    const s = get();
    if (s.workspaces.length <= 1) return;
    const rest = s.workspaces.filter((w) => w.id !== id);
    if (rest.length === s.workspaces.length) return;
    set({
      workspaces: rest,
      activeWorkspaceId: s.activeWorkspaceId === id ? rest[0]!.id : s.activeWorkspaceId,
    });
  },
  addProjectToWorkspace: (id, path) => {
    const s = get();
    const ws = s.workspaces.find((w) => w.id === id);
    if (!ws || ws.projectPaths.includes(path)) return;
    set({
      workspaces: s.workspaces.map((w) => (w.id === id ? { ...w, projectPaths: [...w.projectPaths, path] } : w)),
    });
  },
  removeProjectFromWorkspace: (id, path) => {
    const s = get();
    const ws = s.workspaces.find((w) => w.id === id);
    if (!ws || !ws.projectPaths.includes(path)) return;
    set({
      workspaces: s.workspaces.map((w) =>
        w.id === id ? { ...w, projectPaths: w.projectPaths.filter((p) => p !== path) } : w,
      ),
    });
  },
  reorderProjectsInWorkspace: (id, paths) =>
    set((s) => ({ workspaces: s.workspaces.map((w) => (w.id === id ? { ...w, projectPaths: [...paths] } : w)) })),
  setAgentTools: (list) => set({ agentTools: list }),
  setTokenTrackingEnabled: (on) => set({ tokenTrackingEnabled: on }),
  setTokenDisplayMode: (mode) => set({ tokenDisplayMode: mode }),
  setQueenMcpPort: (port) => set({ queenMcpPort: port }),
  setOpenProjectPaths: (list) => set({ openProjectPaths: list }),
  addOpenProjectPath: (path) => {
    if (get().openProjectPaths.includes(path)) return;
    set((s) => ({ openProjectPaths: [...s.openProjectPaths, path] }));
  },
  removeOpenProjectPath: (path) => {
    if (!get().openProjectPaths.includes(path)) return;
    set((s) => ({ openProjectPaths: s.openProjectPaths.filter((p) => p !== path) }));
  },
  setInterfaceFontSize: setter(set, "interfaceFontSize"),
  setFocusOnClick: setter(set, "focusOnClick"),
  setTerminalFont: setter(set, "terminalFont"),
  setFontWeight: setter(set, "fontWeight"),
  setBoldFontWeight: setter(set, "boldFontWeight"),
  setTerminalFontSize: setter(set, "terminalFontSize"),
  setLineHeight: setter(set, "lineHeight"),
  setLetterSpacing: setter(set, "letterSpacing"),
  setNotifyOnCrash: setter(set, "notifyOnCrash"),
  setNotifyOnAgentComplete: setter(set, "notifyOnAgentComplete"),
  setNotifyOnBell: setter(set, "notifyOnBell"),
  setNotifyOnHook: setter(set, "notifyOnHook"),
  setNotifyOnlyWhenHidden: setter(set, "notifyOnlyWhenHidden"),
  setNotifySound: setter(set, "notifySound"),
  setShowFilter: setter(set, "showFilter"),
  setHideEmptySections: setter(set, "hideEmptySections"),
  setProjectCpuThreshold: setter(set, "projectCpuThreshold"),
  setProjectMemThreshold: setter(set, "projectMemThreshold"),
  setShowOpenInEditor: setter(set, "showOpenInEditor"),
  setShowOpenInTerminal: setter(set, "showOpenInTerminal"),
  setShowRevealInFinder: setter(set, "showRevealInFinder"),
  setProcessCpuThreshold: setter(set, "processCpuThreshold"),
  setProcessMemThreshold: setter(set, "processMemThreshold"),
  setShowSettingsFooter: setter(set, "showSettingsFooter"),
  setShowTabBar: setter(set, "showTabBar"),
}));

// ---- the document ----

/** The document's keys that belong to other stores: the UI store's theme and the locale store's language. */
export interface ExtraSettings {
  theme?: string;
  locale?: string;
}

let extras: ExtraSettings = {};

export const SAVE_DELAY_MS = 500;

/** The document text for a state: data fields in table order, then theme and locale. */
export function buildSettingsDocument(state: SettingsData, extra: ExtraSettings = extras): string {
  const doc: Record<string, unknown> = {};
  for (const key of SETTINGS_KEYS) doc[key] = state[key];
  if (extra.theme !== undefined) doc.theme = extra.theme;
  if (extra.locale !== undefined) doc.locale = extra.locale;
  return JSON.stringify(doc, null, 2);
}

// ---- what went wrong with the document ----

/**
 * What the store has to say about the document: it is there but could not be
 * read ("unreadable"), or read but not understood ("unparsable"), or saving
 * it fails ("saveFailed"); each with the error's text.
 */
export interface SettingsProblem {
  kind: "unreadable" | "unparsable" | "saveFailed";
  error: string;
}
/** `problem` null: what was said under `topic` is over (a save went through again). */
export type SettingsProblemListener = (topic: "load" | "save", problem: SettingsProblem | null) => void;

const problemListeners = new Set<SettingsProblemListener>();

/** Calls `listener` with every problem from now on; returns the stop. */
export function onSettingsProblem(listener: SettingsProblemListener): () => void {
  problemListeners.add(listener);
  return () => problemListeners.delete(listener);
}

function tell(topic: "load" | "save", problem: SettingsProblem | null): void {
  for (const listener of [...problemListeners]) listener(topic, problem);
}

// Set when a document is there but could not be read: what this page holds
// is not the user's settings, so nothing is saved over the file while the
// page lives (a page started once the file can be read loads it).
let heldBack = false;
// Set while saves fail, so that a run of failed saves is said once.
let saveFailing = false;

/** True when this page saves nothing, because the document could not be read. */
export function savesHeldBack(): boolean {
  return heldBack;
}

/** Forgets what the last load found (for tests). */
export function resetDocumentState(): void {
  heldBack = false;
  saveFailing = false;
}

function save(text: string): void {
  if (heldBack) return;
  invoke("save_settings", { json: text }).then(
    () => {
      if (!saveFailing) return;
      saveFailing = false;
      tell("save", null);
    },
    (e: unknown) => {
      if (saveFailing) return;
      saveFailing = true;
      tell("save", { kind: "saveFailed", error: errorText(e) });
    },
  );
}

let saveTimer: ReturnType<typeof setTimeout> | null = null;

useSettingsStore.subscribe(() => {
  if (saveTimer !== null) clearTimeout(saveTimer);
  saveTimer = setTimeout(() => {
    saveTimer = null;
    save(buildSettingsDocument(useSettingsStore.getState()));
  }, SAVE_DELAY_MS);
});

/** Records the theme and/or locale and saves the whole document at once (stores/persistence.ts calls it). */
export function persistExtraSettings(values: ExtraSettings): void {
  if (values.theme !== undefined) extras = { ...extras, theme: values.theme };
  if (values.locale !== undefined) extras = { ...extras, locale: values.locale };
  save(buildSettingsDocument(useSettingsStore.getState()));
}

/** The extra keys as last loaded or given (for tests and diagnostics). */
export function getExtraSettings(): ExtraSettings {
  return { ...extras };
}

// ---- loading ----

const isObject = (v: unknown): v is Record<string, unknown> =>
  typeof v === "object" && v !== null && !Array.isArray(v);
const isString = (v: unknown): v is string => typeof v === "string";
const isStringArray = (v: unknown): v is string[] => Array.isArray(v) && v.every(isString);
const isFiniteNumber = (v: unknown): v is number => typeof v === "number" && Number.isFinite(v);

function readWorkspaces(v: unknown): Workspace[] | undefined {
  if (!Array.isArray(v)) return undefined;
  const out: Workspace[] = [];
  for (const w of v) {
    if (!isObject(w) || !isString(w.id) || !isString(w.name)) continue;
    const paths = Array.isArray(w.projectPaths) ? w.projectPaths.filter(isString) : [];
    out.push({ id: w.id, name: w.name, projectPaths: [...new Set(paths)] });
  }
  return out;
}

function readAgentTools(v: unknown): AgentTool[] | undefined {
  if (!Array.isArray(v)) return undefined;
  const out: AgentTool[] = [];
  for (const t of v) {
    if (!isObject(t) || !isString(t.name)) continue;
    out.push({
      name: t.name,
      command: isString(t.command) ? t.command : "",
      defaultArgs: isString(t.defaultArgs) ? t.defaultArgs : "",
      enabled: typeof t.enabled === "boolean" ? t.enabled : true,
      detectedType: isString(t.detectedType) ? t.detectedType : "",
    });
  }
  return out;
}

/** The choice nearest to `v`; the lower one of two equally near. */
function nearest(choices: readonly number[], v: number): number {
  let best = choices[0]!;
  for (const c of choices) if (Math.abs(c - v) < Math.abs(best - v)) best = c;
  return best;
}

/**
 * The MCP port as the document may hold it: 0 (a free port each start) or a
 * whole number from 1024 to 65535; any other number is held to the nearest
 * of those. The back end reads the saved port by the same rule.
 */
export function holdPort(v: number): number {
  if (v <= 512) return 0;
  return Math.min(65535, Math.max(1024, Math.round(v)));
}

/** The number fields and the choices each may hold; a number between or beyond them takes the nearest. */
const NUMBER_CHOICES: Partial<Record<keyof SettingsData, readonly number[]>> = {
  interfaceFontSize: FONT_SIZES,
  terminalFontSize: FONT_SIZES,
  fontWeight: FONT_WEIGHTS,
  boldFontWeight: FONT_WEIGHTS,
  lineHeight: LINE_HEIGHTS,
  letterSpacing: LETTER_SPACINGS,
};

/** The threshold fields: "always", "never", or one of their numbers, written as text. */
const THRESHOLD_CHOICES: Partial<Record<keyof SettingsData, readonly { value: string }[]>> = {
  projectCpuThreshold: PROJECT_CPU_THRESHOLDS,
  projectMemThreshold: PROJECT_MEM_THRESHOLDS,
  processCpuThreshold: PROCESS_CPU_THRESHOLDS,
  processMemThreshold: PROCESS_MEM_THRESHOLDS,
};

/** A threshold as read: a word of its list stays, a number takes the nearest of its numbers, other text is absent. */
function holdThreshold(choices: readonly { value: string }[], v: string): string | undefined {
  if (choices.some((c) => c.value === v)) return v;
  const n = v.trim() === "" ? NaN : Number(v);
  if (!Number.isFinite(n)) return undefined;
  const numbers = choices.map((c) => Number(c.value)).filter(Number.isFinite);
  return String(nearest(numbers, n));
}

function holdNumber(key: keyof SettingsData, v: number): number {
  if (key === "queenMcpPort") return holdPort(v);
  const choices = NUMBER_CHOICES[key];
  return choices ? nearest(choices, v) : v;
}

/**
 * The document's data fields that have the right type. A value of the wrong
 * type (a hand edit, an older version) counts as absent, so the default stays;
 * a number outside what its control offers is held to the nearest choice, so a
 * hand-edited 150 px interface never locks the user out of the settings.
 */
export function readSettingsFields(doc: Record<string, unknown>): Partial<SettingsData> {
  const defaults = defaultSettings();
  const out: Partial<SettingsData> = {};
  const put = <K extends keyof SettingsData>(k: K, v: SettingsData[K] | undefined) => {
    if (v !== undefined) out[k] = v;
  };
  for (const key of SETTINGS_KEYS) {
    if (!Object.prototype.hasOwnProperty.call(doc, key)) continue;
    const v = doc[key];
    switch (key) {
      case "workspaces":
        put(key, readWorkspaces(v));
        break;
      case "agentTools":
        put(key, readAgentTools(v));
        break;
      case "activeWorkspaceId":
        if (v === null || isString(v)) put(key, v);
        break;
      case "openProjectPaths":
        if (Array.isArray(v)) put(key, [...new Set(v.filter(isString))]);
        break;
      default: {
        const d = defaults[key];
        if (typeof d === "boolean" && typeof v === "boolean") put(key, v as never);
        else if (typeof d === "number" && isFiniteNumber(v)) put(key, holdNumber(key, v) as never);
        else if (typeof d === "string" && isString(v)) {
          const thresholds = THRESHOLD_CHOICES[key];
          put(key, (thresholds ? holdThreshold(thresholds, v) : v) as never);
        }
      }
    }
  }
  return out;
}

// How `load_settings` ends when there is no document yet (the first start).
const NO_DOCUMENT = /\(os error 2\)$/;

/**
 * Reads the settings document into this store and keeps its theme and locale
 * as the extra keys. Resolves with those two (for stores/persistence.ts to put
 * into effect), or with null when there is no readable document; never rejects.
 * A document that is there but cannot be read holds every save back, and is
 * said (as one that cannot be understood is: the back end keeps that one as
 * settings.json.bak before the next save replaces it).
 */
export async function readPersistedSettings(): Promise<ExtraSettings | null> {
  let text: string;
  try {
    text = await invoke<string>("load_settings");
  } catch (e) {
    const error = errorText(e);
    if (!NO_DOCUMENT.test(error)) {
      heldBack = true;
      tell("load", { kind: "unreadable", error });
    }
    return null;
  }
  let doc: Record<string, unknown>;
  try {
    const parsed: unknown = JSON.parse(text);
    if (!isObject(parsed)) {
      tell("load", { kind: "unparsable", error: "not a JSON object" });
      return null;
    }
    doc = parsed;
  } catch (e) {
    tell("load", { kind: "unparsable", error: e instanceof Error ? e.message : String(e) });
    return null;
  }
  const theme = isString(doc.theme) ? doc.theme : undefined;
  const locale = isString(doc.locale) ? doc.locale : undefined;
  try {
    if (theme !== undefined) extras = { ...extras, theme };
    if (locale !== undefined) extras = { ...extras, locale };

    const fields = readSettingsFields(doc);
    if (fields.agentTools) {
      const names = new Set(fields.agentTools.map((t) => t.name));
      const missing = DEFAULT_AGENT_TOOLS.filter((t) => !names.has(t.name)).map((t) => ({ ...t }));
      fields.agentTools = [...fields.agentTools, ...missing];
    }
    useSettingsStore.setState(fields);

    const s = useSettingsStore.getState();
    if (s.workspaces.length === 0 && Array.isArray(fields.openProjectPaths) && fields.openProjectPaths.length > 0) {
      useSettingsStore.setState({
        workspaces: [{ id: "default", name: "Default", projectPaths: [...fields.openProjectPaths] }],
        activeWorkspaceId: "default",
      });
    }
  } catch (e) {
    console.error("Failed to apply settings:", e);
    return null;
  }
  return { theme, locale };
}
