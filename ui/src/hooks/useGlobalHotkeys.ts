// The page's global keyboard shortcuts: one table of rows and one key handler
// on the document in the capture phase, so that it sees a key press before
// the focused element (a terminal, a text field) does. The settings view's
// Hotkeys tab lists the rows of this table, and every caption of a shortcut
// on the page is shown only while its row is here.
//
// Adding a key: one row below, with the `id` its line in the Hotkeys tab
// names (components/settings/choices.ts). The terminal never acts on a key
// press a row consumed (terminal/keys/reservedKeys.ts).
//
// While a layer is open over the page (lib/layers.ts: the palette, the
// changes panel, a dialog, a menu), only the rows marked `overLayers` act;
// Escape closes the top layer alone, Tab stays inside a modal one, and a key
// press outside the top layer goes nowhere, so that nothing behind it (a
// terminal above all) gets it. A key typed inside the layer is the layer's.
import { useEffect } from "react";
import { useUIStore } from "../stores/uiStore";
import { useBeeStore } from "../stores/beeStore";
import { numberedBees } from "../lib/beeOrder";
import { useProjectStore } from "../stores/projectStore";
import { addTerminal, addToActiveProject, chooseAndOpenProject } from "../lib/projects";
import { closeBee } from "../lib/beeActions";
import { formatShortcut } from "../lib/shortcuts";
import { openRemote } from "../lib/git";
import { hasMod, isKeyDown } from "../terminal/keys/keyMap";
import { focusVisibleTerminal, keepTabInside, topLayer, type Layer } from "../lib/layers";

export interface GlobalShortcut {
  /** The shortcut's name, as the Hotkeys tab knows it. */
  id: string;
  match: (e: KeyboardEvent) => boolean;
  /**
   * Runs when the row matches; the key press is consumed (its default action
   * prevented) unless it returns false, which leaves it to its default handling.
   */
  action: (e: KeyboardEvent) => boolean | void;
  /** A consumed key press is also kept from the page's other handlers. */
  exclusive?: boolean;
  /** The row acts also while a layer is open over the page. */
  overLayers?: boolean;
}

/**
 * Mod and a letter, without Shift: the key's character in lower case, or,
 * on a keyboard layout without Latin letters, the physical key.
 */
function shortcutLetter(e: KeyboardEvent, letter: string): boolean {
  if (!isKeyDown(e) || !hasMod(e) || e.shiftKey) return false;
  const key = e.key.toLowerCase();
  if (key === letter) return true;
  return !/^[\x20-\x7e]$/.test(key) && e.code === `Key${letter.toUpperCase()}`;
}

/** Mod+Shift and the physical key of a letter. */
function isModShiftLetter(e: KeyboardEvent, letter: string): boolean {
  return isKeyDown(e) && hasMod(e) && e.shiftKey && e.code === `Key${letter.toUpperCase()}`;
}

/** The digit 1 to 9 of Mod+digit (the top row or the keypad), else 0. */
export function modDigit(e: KeyboardEvent): number {
  if (!isKeyDown(e) || !hasMod(e) || e.altKey) return 0;
  if (/^[1-9]$/.test(e.key)) return Number(e.key);
  // Layouts whose digit row gives other characters without Shift.
  const m = /^Digit([1-9])$/.exec(e.code);
  return m && !e.shiftKey ? Number(m[1]) : 0;
}

const activeProject = () => useProjectStore.getState().activeProject();
const activeBeeId = () => useUIStore.getState().view.activeBeeId;

/** The folder of the active bee's project, when there is one. */
function activeBeeFolder(): string | null {
  const id = activeBeeId();
  const bee = id ? useBeeStore.getState().bees[id] : undefined;
  return (bee && useProjectStore.getState().projects[bee.projectId]?.path) || null;
}

export const globalShortcuts: readonly GlobalShortcut[] = [
  {
    id: "palette",
    match: (e) => shortcutLetter(e, "k"),
    action: () => useUIStore.getState().togglePalette(),
    overLayers: true,
  },
  {
    id: "settings",
    match: (e) => isKeyDown(e) && hasMod(e) && e.key === ",",
    action: () => useUIStore.getState().openSettings(),
  },
  {
    id: "sidebar",
    match: (e) => isKeyDown(e) && hasMod(e) && e.key === "\\",
    action: () => useUIStore.getState().toggleSidebar(),
  },
  {
    id: "openProject",
    match: (e) => shortcutLetter(e, "o"),
    action: () => void chooseAndOpenProject(),
  },
  // A new terminal, agent or command: consumed also without an active project.
  {
    id: "newTerminal",
    match: (e) => shortcutLetter(e, "t"),
    action: () => {
      const project = activeProject();
      if (project) addTerminal(project.id, project.path).catch(() => undefined);
    },
  },
  {
    id: "newAgent",
    match: (e) => shortcutLetter(e, "e"),
    action: () => addToActiveProject("agent"),
  },
  {
    id: "newCommand",
    match: (e) => shortcutLetter(e, "d"),
    action: () => addToActiveProject("command"),
  },
  {
    id: "closeTab",
    match: (e) => shortcutLetter(e, "w"),
    action: () => {
      const id = activeBeeId();
      if (id === null) return false;
      void closeBee(id);
    },
  },
  {
    id: "newWorkspace",
    match: (e) => isModShiftLetter(e, "w"),
    action: () => useUIStore.getState().openWorkspaceManage("create"),
    exclusive: true,
  },
  // The next two act on the active bee; without one (or, for the remote,
  // without its project's folder) the key press is consumed all the same.
  {
    id: "viewChanges",
    match: (e) => isModShiftLetter(e, "d"),
    action: () => {
      const id = activeBeeId();
      if (id !== null) useUIStore.getState().toggleChangesPanel(id);
    },
    exclusive: true,
  },
  {
    id: "openGithub",
    match: (e) => isModShiftLetter(e, "g"),
    action: () => {
      const folder = activeBeeFolder();
      if (folder !== null) void openRemote(folder);
    },
    exclusive: true,
  },
  {
    id: "jumpToBee",
    match: (e) => modDigit(e) > 0,
    action: (e) => {
      const bee = numberedBees(useBeeStore.getState().bees, useProjectStore.getState().activeProjectId)[modDigit(e) - 1];
      if (!bee) return;
      // The bee already shown: back to typing in its terminal.
      if (bee.id === activeBeeId()) focusVisibleTerminal();
      else useUIStore.getState().setActiveBee(bee.id);
    },
  },
];

/** The names of the shortcuts that act. */
export const boundShortcuts: ReadonlySet<string> = new Set(globalShortcuts.map((s) => s.id));

/** The caption of a shortcut (`formatShortcut` of its key text) while the table binds it; none otherwise. */
export function captionFor(id: string, key: string): string | undefined {
  return boundShortcuts.has(id) ? formatShortcut(key) : undefined;
}

/**
 * Tries the rows in order; the first that matches acts and ends the handling.
 * True when it consumed the key press.
 */
export function handleGlobalKey(e: KeyboardEvent): boolean {
  const layer = topLayer();
  for (const shortcut of globalShortcuts) {
    if (layer && !shortcut.overLayers) continue;
    if (!shortcut.match(e)) continue;
    // A held key repeats its press: consumed, acted on once.
    if (e.repeat) {
      e.preventDefault();
      return true;
    }
    if (shortcut.action(e) === false) return false;
    e.preventDefault();
    if (shortcut.exclusive) e.stopImmediatePropagation();
    return true;
  }
  return layer !== undefined && isKeyDown(e) && handleLayerKey(layer, e);
}

/** A key press that is kept from every other handler and has no default action. */
function swallow(e: KeyboardEvent): true {
  e.preventDefault();
  e.stopImmediatePropagation();
  return true;
}

/** A key press while a layer is open: true when it was taken here. */
function handleLayerKey(layer: Layer, e: KeyboardEvent): boolean {
  if (e.isComposing) return false;
  if (e.key === "Escape") {
    swallow(e);
    if (!e.repeat) layer.onEscape();
    return true;
  }
  // Tab inside a modal layer moves on as usual, but never out of it.
  if (e.key === "Tab" && layer.modal && !hasMod(e) && !e.altKey) return keepTabInside(layer, e) && swallow(e);
  const box = layer.element();
  if (box && e.target instanceof Node && box.contains(e.target)) return false;
  return swallow(e);
}

/** Installs the handler for the life of the calling component (the App root). */
export function useGlobalHotkeys(): void {
  useEffect(() => {
    const onKey = (e: KeyboardEvent) => void handleGlobalKey(e);
    document.addEventListener("keydown", onKey, true);
    return () => document.removeEventListener("keydown", onKey, true);
  }, []);
}
