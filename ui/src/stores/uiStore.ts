// The page's transient view state: what the main area shows, the theme, the
// sidebar, the palette and which dialog is open. Only the theme is saved, as
// the settings document's `theme` (stores/persistence.ts carries it there).
import { create } from "zustand";
import { desktopTheme, inAppWindow, onDesktopThemeChanged, setTheme as setWindowTheme } from "../lib/shell";

export type Theme = "system" | "light" | "dark";
export type ResolvedTheme = "light" | "dark";

/** A view that covers the main area in front of the active bee's terminal. */
export type Cover = "projectSettings" | "settings";

/**
 * What the main area shows: the active bee's terminal (the empty area while no
 * bee is active), unless the active project's settings or the settings view
 * cover it. One value, so that exactly one of them is in front.
 */
export interface View {
  activeBeeId: string | null;
  cover: Cover | null;
}

export interface AddCommandModal {
  projectId: string;
  type: "agent" | "command";
}

export interface WorkspaceManageModal {
  mode: "create" | "rename" | "delete";
  workspaceId?: string;
}

export interface UIState {
  view: View;
  theme: Theme;
  /** The desktop's colour preference as the window shell reports it; null until it has. */
  desktopTheme: ResolvedTheme | null;
  sidebarOpen: boolean;
  paletteOpen: boolean;
  addCommandModal: AddCommandModal | null;
  setupProjectDir: string | null;
  changesPanelBeeId: string | null;
  workspaceOnboardingOpen: boolean;
  workspaceManageModal: WorkspaceManageModal | null;

  /** Shows a bee's terminal (null: the empty area); closes any cover. */
  setActiveBee: (id: string | null) => void;
  /** On: the active project's settings, no bee active. Off: closes them, nothing else. */
  setShowProjectSettings: (on: boolean) => void;
  /** The settings view, no bee active. */
  openSettings: () => void;
  /** Closes the settings view, nothing else. */
  closeSettings: () => void;
  /** No bee active and the project settings closed (another workspace); the settings view stays. */
  clearActiveBee: () => void;
  /** The active bee as the bee map dictates (stores/wiring.ts); a cover stays. */
  followActiveBee: (id: string | null) => void;
  setTheme: (theme: Theme) => void;
  toggleTheme: () => void;
  toggleSidebar: () => void;
  togglePalette: () => void;
  setPaletteOpen: (open: boolean) => void;
  openAddCommand: (projectId: string, type: "agent" | "command") => void;
  closeAddCommand: () => void;
  openSetupProject: (dir: string) => void;
  closeSetupProject: () => void;
  toggleChangesPanel: (beeId: string) => void;
  closeChangesPanel: () => void;
  openWorkspaceOnboarding: () => void;
  closeWorkspaceOnboarding: () => void;
  openWorkspaceManage: (mode: WorkspaceManageModal["mode"], workspaceId?: string) => void;
  closeWorkspaceManage: () => void;
}

/**
 * "system" follows the desktop's colour preference that the window shell
 * reports, or, before it has (or outside the application's window), the web
 * view's colour-scheme preference at this moment.
 */
export function getResolvedTheme(theme: string, desktop: ResolvedTheme | null = useUIStore.getState().desktopTheme): string {
  if (theme !== "system") return theme;
  if (desktop) return desktop;
  try {
    if (typeof window !== "undefined" && typeof window.matchMedia === "function") {
      return window.matchMedia("(prefers-color-scheme: light)").matches ? "light" : "dark";
    }
  } catch {
    // no preference query: dark
  }
  return "dark";
}

/** The theme the native window is given: none for "system", so that it follows the desktop. */
export function windowThemeFor(theme: string): ResolvedTheme | null {
  if (theme === "system") return null;
  return theme === "light" ? "light" : "dark";
}

function applyPageTheme(theme: string): void {
  if (typeof document === "undefined") return;
  if (getResolvedTheme(theme) === "light") document.documentElement.setAttribute("data-theme", "light");
  else document.documentElement.removeAttribute("data-theme");
}

/** Puts a theme into effect on the page and on the native window. */
export function applyTheme(theme: string): void {
  applyPageTheme(theme);
  if (inAppWindow()) {
    setWindowTheme(windowThemeFor(theme)).catch(() => {});
  }
}

function nextTheme(theme: string): Theme {
  if (theme === "dark") return "light";
  if (theme === "light") return "system";
  return "dark";
}

export const useUIStore = create<UIState>()((set, get) => ({
  view: { activeBeeId: null, cover: null },
  theme: "system",
  desktopTheme: null,
  sidebarOpen: true,
  paletteOpen: false,
  addCommandModal: null,
  setupProjectDir: null,
  changesPanelBeeId: null,
  workspaceOnboardingOpen: false,
  workspaceManageModal: null,

  setActiveBee: (id) => set({ view: { activeBeeId: id, cover: null } }),
  setShowProjectSettings: (on) =>
    set((s) => {
      if (on) return { view: { activeBeeId: null, cover: "projectSettings" } };
      return s.view.cover === "projectSettings" ? { view: { ...s.view, cover: null } } : s;
    }),
  openSettings: () => set({ view: { activeBeeId: null, cover: "settings" } }),
  closeSettings: () => set((s) => (s.view.cover === "settings" ? { view: { ...s.view, cover: null } } : s)),
  clearActiveBee: () =>
    set((s) => ({ view: { activeBeeId: null, cover: s.view.cover === "settings" ? "settings" : null } })),
  followActiveBee: (id) => set((s) => (s.view.activeBeeId === id ? s : { view: { ...s.view, activeBeeId: id } })),

  setTheme: (theme) => {
    applyTheme(theme);
    set({ theme });
  },
  toggleTheme: () => get().setTheme(nextTheme(get().theme)),
  toggleSidebar: () => set((s) => ({ sidebarOpen: !s.sidebarOpen })),
  togglePalette: () => set((s) => ({ paletteOpen: !s.paletteOpen })),
  setPaletteOpen: (open) => set({ paletteOpen: open }),
  openAddCommand: (projectId, type) => set({ addCommandModal: { projectId, type } }),
  closeAddCommand: () => set({ addCommandModal: null }),
  openSetupProject: (dir) => set({ setupProjectDir: dir }),
  closeSetupProject: () => set({ setupProjectDir: null }),
  toggleChangesPanel: (beeId) => set((s) => ({ changesPanelBeeId: s.changesPanelBeeId === beeId ? null : beeId })),
  closeChangesPanel: () => set({ changesPanelBeeId: null }),
  openWorkspaceOnboarding: () => set({ workspaceOnboardingOpen: true }),
  closeWorkspaceOnboarding: () => set({ workspaceOnboardingOpen: false }),
  openWorkspaceManage: (mode, workspaceId) => set({ workspaceManageModal: { mode, workspaceId } }),
  closeWorkspaceManage: () => set({ workspaceManageModal: null }),
}));

/** The bee whose terminal is shown, or would be without a cover. */
export const selectActiveBeeId = (s: UIState): string | null => s.view.activeBeeId;
/** The active project's settings are in front. */
export const selectShowProjectSettings = (s: UIState): boolean => s.view.cover === "projectSettings";
/** The settings view is in front. */
export const selectSettingsOpen = (s: UIState): boolean => s.view.cover === "settings";

/** The theme in effect, "system" resolved: subscribers follow the desktop too. */
export const selectResolvedTheme = (s: UIState): ResolvedTheme =>
  getResolvedTheme(s.theme, s.desktopTheme) === "light" ? "light" : "dark";

/** The page's theme at this moment, "system" resolved. */
export function currentResolvedTheme(): ResolvedTheme {
  return selectResolvedTheme(useUIStore.getState());
}

/**
 * Follows the desktop's colour preference: asks the window shell once and
 * hears its changes; while the theme is "system" the page changes with it
 * (the window, given no theme of its own, follows the desktop by itself).
 * Returns the stop.
 */
export function followDesktopTheme(): () => void {
  let stopped = false;
  let unlisten: (() => void) | null = null;
  const take = (theme: unknown) => {
    if (stopped || (theme !== "light" && theme !== "dark")) return;
    if (useUIStore.getState().desktopTheme === theme) return;
    useUIStore.setState({ desktopTheme: theme });
    if (useUIStore.getState().theme === "system") applyPageTheme("system");
  };
  onDesktopThemeChanged((e) => take(e.payload))
    .then((u) => {
      if (stopped) u();
      else unlisten = u;
    })
    .catch(() => {});
  desktopTheme()
    .then(take)
    .catch(() => {});
  return () => {
    stopped = true;
    unlisten?.();
  };
}

// Before any setting is known the page follows the system.
applyTheme("system");
