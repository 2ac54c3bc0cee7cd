// The open projects, their sidebar order and the active one.
import { create } from "zustand";
import type { YollConfig } from "../lib/types";

export interface Project {
  id: string;
  name: string;
  path: string;
  configPath: string;
  /** The page's copy of the project's yoll.yml; null while it does not load. */
  config: YollConfig | null;
  /** Why the config did not load (the back end's text), shown with the project. */
  loadError?: string;
}

export interface ProjectState {
  projects: Record<string, Project>;
  projectOrder: string[];
  activeProjectId: string | null;

  addProject: (project: Project) => void;
  removeProject: (id: string) => void;
  setActiveProject: (id: string | null) => void;
  updateProjectConfig: (id: string, config: YollConfig) => void;
  reorderProjects: (from: number, to: number) => void;
  activeProject: () => Project | null;
}

/** The name a project goes by: its config's, else its folder's; empty without a project. */
export function projectDisplayName(project: Project | undefined): string {
  return project?.config?.name || project?.name || "";
}

export const QUEEN_PROJECT_ID = "queen";
export const QUEEN_PROJECT_NAME = "Zudar";

/** The orchestrator's catch-all project. */
export function makeQueenProject(): Project {
  return {
    id: QUEEN_PROJECT_ID,
    name: QUEEN_PROJECT_NAME,
    path: "",
    configPath: "",
    config: { name: QUEEN_PROJECT_NAME, icon: null, bees: {} },
  };
}

export const useProjectStore = create<ProjectState>()((set, get) => ({
  projects: {},
  projectOrder: [],
  activeProjectId: null,

  addProject: (project) =>
    set((s) => ({
      projects: { ...s.projects, [project.id]: project },
      projectOrder: s.projectOrder.includes(project.id) ? s.projectOrder : [...s.projectOrder, project.id],
      activeProjectId: s.activeProjectId == null ? project.id : s.activeProjectId,
    })),
  removeProject: (id) => {
    const s = get();
    if (!(id in s.projects) && !s.projectOrder.includes(id)) return;
    const projects = { ...s.projects };
    delete projects[id];
    const projectOrder = s.projectOrder.filter((p) => p !== id);
    set({
      projects,
      projectOrder,
      activeProjectId: s.activeProjectId === id ? (projectOrder[0] ?? null) : s.activeProjectId,
    });
  },
  setActiveProject: (id) => set({ activeProjectId: id }),
  updateProjectConfig: (id, config) => {
    const p = get().projects[id];
    if (!p) return;
    set((s) => ({ projects: { ...s.projects, [id]: { ...p, config } } }));
  },
  reorderProjects: (from, to) => {
    const order = [...get().projectOrder];
    if (from < 0 || from >= order.length || to < 0 || to >= order.length || from === to) return;
    const [moved] = order.splice(from, 1);
    order.splice(to, 0, moved!);
    set({ projectOrder: order });
  },
  activeProject: () => {
    const s = get();
    return s.activeProjectId != null ? (s.projects[s.activeProjectId] ?? null) : null;
  },
}));
