// The page's transient view state: theme, sidebar, palette and which dialog or
// overlay is open. Only the theme is saved (as the settings document's `theme`).
import { create } from "zustand";
import { inAppWindow, setTheme as setWindowTheme } from "../lib/shell";
import { persistExtraSettings } from "./settingsStore";
import { useBeeStore } from "./beeStore";

export type Theme = "system" | "light" | "dark";
export type ResolvedTheme = "light" | "dark";

export interface AddCommandModal {
  projectId: string;
  type: "agent" | "command";
}

export interface WorkspaceManageModal {
  mode: "create" | "rename" | "delete";
  workspaceId?: string;
}

export interface UIState {
  theme: Theme;
  sidebarOpen: boolean;
  paletteOpen: boolean;
  addCommandModal: AddCommandModal | null;
  setupProjectDir: string | null;
  settingsOpen: boolean;
  changesPanelBeeId: string | null;
  workspaceOnboardingOpen: boolean;
  workspaceManageModal: WorkspaceManageModal | null;

  setTheme: (theme: Theme) => void;
  toggleTheme: () => void;
  toggleSidebar: () => void;
  togglePalette: () => void;
  setPaletteOpen: (open: boolean) => void;
  openAddCommand: (projectId: string, type: "agent" | "command") => void;
  closeAddCommand: () => void;
  openSetupProject: (dir: string) => void;
  closeSetupProject: () => void;
  openSettings: () => void;
  closeSettings: () => void;
  toggleChangesPanel: (beeId: string) => void;
  closeChangesPanel: () => void;
  openWorkspaceOnboarding: () => void;
  closeWorkspaceOnboarding: () => void;
  openWorkspaceManage: (mode: WorkspaceManageModal["mode"], workspaceId?: string) => void;
  closeWorkspaceManage: () => void;
}

/** "system" follows the web view's colour-scheme preference at this moment. */
export function getResolvedTheme(theme: string): string {
  if (theme !== "system") return theme;
  try {
    if (typeof window !== "undefined" && typeof window.matchMedia === "function") {
      return window.matchMedia("(prefers-color-scheme: light)").matches ? "light" : "dark";
    }
  } catch {
    // no preference query: dark
  }
  return "dark";
}

/** Puts a theme into effect on the page and on the native window. */
export function applyTheme(theme: string): void {
  const resolved = getResolvedTheme(theme);
  if (typeof document !== "undefined") {
    if (resolved === "light") document.documentElement.setAttribute("data-theme", "light");
    else document.documentElement.removeAttribute("data-theme");
  }
  if (inAppWindow()) {
    setWindowTheme(resolved === "light" ? "light" : "dark").catch(() => {});
  }
}

function nextTheme(theme: string): Theme {
  if (theme === "dark") return "light";
  if (theme === "light") return "system";
  return "dark";
}

export const useUIStore = create<UIState>()((set, get) => ({
  theme: "system",
  sidebarOpen: true,
  paletteOpen: false,
  addCommandModal: null,
  setupProjectDir: null,
  settingsOpen: false,
  changesPanelBeeId: null,
  workspaceOnboardingOpen: false,
  workspaceManageModal: null,

  setTheme: (theme) => {
    applyTheme(theme);
    set({ theme });
    persistExtraSettings({ theme });
  },
  toggleTheme: () => get().setTheme(nextTheme(get().theme)),
  toggleSidebar: () => set((s) => ({ sidebarOpen: !s.sidebarOpen })),
  togglePalette: () => set((s) => ({ paletteOpen: !s.paletteOpen })),
  setPaletteOpen: (open) => set({ paletteOpen: open }),
  openAddCommand: (projectId, type) => set({ addCommandModal: { projectId, type } }),
  closeAddCommand: () => set({ addCommandModal: null }),
  openSetupProject: (dir) => set({ setupProjectDir: dir }),
  closeSetupProject: () => set({ setupProjectDir: null }),
  openSettings: () => {
    set({ settingsOpen: true });
    useBeeStore.setState({ activeBeeId: null, showProjectSettings: false });
  },
  closeSettings: () => set({ settingsOpen: false }),
  toggleChangesPanel: (beeId) => set((s) => ({ changesPanelBeeId: s.changesPanelBeeId === beeId ? null : beeId })),
  closeChangesPanel: () => set({ changesPanelBeeId: null }),
  openWorkspaceOnboarding: () => set({ workspaceOnboardingOpen: true }),
  closeWorkspaceOnboarding: () => set({ workspaceOnboardingOpen: false }),
  openWorkspaceManage: (mode, workspaceId) => set({ workspaceManageModal: { mode, workspaceId } }),
  closeWorkspaceManage: () => set({ workspaceManageModal: null }),
}));

/** The page's theme at this moment, "system" resolved. */
export function currentResolvedTheme(): ResolvedTheme {
  return getResolvedTheme(useUIStore.getState().theme) === "light" ? "light" : "dark";
}

// Before any setting is known the page follows the system.
applyTheme("system");
