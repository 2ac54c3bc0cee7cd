import { useEffect, useMemo, useRef, useState } from "react";
import { Check, ChevronDown, FolderPlus, Monitor, Moon, Search, Settings, Sun } from "lucide-react";
import { useSettingsStore } from "../../stores/settingsStore";
import { useUIStore } from "../../stores/uiStore";
import { useProjectStore } from "../../stores/projectStore";
import type { Project } from "../../stores/projectStore";
import { addTerminal, chooseAndOpenProject, reorderWorkspacePaths, switchWorkspace } from "../../lib/projects";
import { useTranslation } from "../../i18n";
import { modKeyLabel } from "../../lib/shortcuts";
import { captionFor } from "../../hooks/useGlobalHotkeys";
import { useLayer } from "../../hooks/useLayer";
import { openContextMenu } from "../common/ContextMenu";
import { ProjectGroup } from "./ProjectGroup";

export const SIDEBAR_MIN_WIDTH = 240;
export const SIDEBAR_MAX_WIDTH = 480;

const clampWidth = (w: number) => Math.min(SIDEBAR_MAX_WIDTH, Math.max(SIDEBAR_MIN_WIDTH, w));

/**
 * Writes the sidebar order back to the settings: the open paths follow the
 * project order, and the active workspace lists its open projects in that
 * order, keeping the paths of projects that are not open in their places.
 */
function saveProjectOrder(): void {
  window.setTimeout(() => {
    const { projects, projectOrder } = useProjectStore.getState();
    const paths = projectOrder.map((id) => projects[id]?.configPath ?? "").filter((p) => p !== "");
    const settings = useSettingsStore.getState();
    settings.setOpenProjectPaths(paths);
    const active = settings.workspaces.find((w) => w.id === settings.activeWorkspaceId);
    if (active) settings.reorderProjectsInWorkspace(active.id, reorderWorkspacePaths(active.projectPaths, paths));
  }, 0);
}

/** Moves the project with id `fromId` to the index of `toId` in the project order. */
function moveProject(fromId: string, toId: string): void {
  const store = useProjectStore.getState();
  const from = store.projectOrder.indexOf(fromId);
  const to = store.projectOrder.indexOf(toId);
  if (from < 0 || to < 0) return;
  store.reorderProjects(from, to);
  saveProjectOrder();
}

export function Sidebar() {
  const { t } = useTranslation();
  const projects = useProjectStore((s) => s.projects);
  const projectOrder = useProjectStore((s) => s.projectOrder);
  const activeProjectId = useProjectStore((s) => s.activeProjectId);
  const workspaces = useSettingsStore((s) => s.workspaces);
  const activeWorkspaceId = useSettingsStore((s) => s.activeWorkspaceId);
  const showFilter = useSettingsStore((s) => s.showFilter);
  const showSettingsFooter = useSettingsStore((s) => s.showSettingsFooter);

  const [filter, setFilter] = useState("");
  const [width, setWidth] = useState(400);
  const [drag, setDrag] = useState<{ from: number; over: number } | null>(null);
  const itemRefs = useRef<(HTMLDivElement | null)[]>([]);

  const shown: Project[] = useMemo(() => {
    const workspace = workspaces.find((w) => w.id === activeWorkspaceId);
    const listed = workspace ? new Set(workspace.projectPaths) : null;
    return projectOrder
      .map((id) => projects[id])
      .filter((p): p is Project => !!p && (!listed || listed.has(p.configPath)));
  }, [projects, projectOrder, workspaces, activeWorkspaceId]);

  const addProject = chooseAndOpenProject;
  const openProjectCaption = captionFor("openProject", "O");

  const removeProject = (project: Project) => {
    useProjectStore.getState().removeProject(project.id);
    const settings = useSettingsStore.getState();
    settings.removeOpenProjectPath(project.configPath);
    if (settings.activeWorkspaceId && settings.workspaces.some((w) => w.id === settings.activeWorkspaceId)) {
      settings.removeProjectFromWorkspace(settings.activeWorkspaceId, project.configPath);
    }
  };

  // Dragging a project by its grip.
  const startDrag = (e: React.MouseEvent, index: number) => {
    if (!(e.target instanceof Element) || !e.target.closest("[data-drag-handle]")) return;
    e.preventDefault();
    let state = { from: index, over: index };
    setDrag(state);
    const onMove = (ev: MouseEvent) => {
      let best = state.over;
      let bestDistance = Infinity;
      itemRefs.current.slice(0, shown.length).forEach((el, i) => {
        if (!el) return;
        const r = el.getBoundingClientRect();
        const d = Math.abs(r.top + r.height / 2 - ev.clientY);
        if (d < bestDistance) {
          bestDistance = d;
          best = i;
        }
      });
      if (best !== state.over) {
        state = { ...state, over: best };
        setDrag(state);
      }
    };
    const onUp = () => {
      document.removeEventListener("mousemove", onMove);
      document.removeEventListener("mouseup", onUp);
      if (state.over !== state.from) {
        const fromProject = shown[state.from];
        const overProject = shown[state.over];
        if (fromProject && overProject) moveProject(fromProject.id, overProject.id);
      }
      setDrag(null);
    };
    document.addEventListener("mousemove", onMove);
    document.addEventListener("mouseup", onUp);
  };

  const startResize = (e: React.MouseEvent) => {
    e.preventDefault();
    const startX = e.clientX;
    const startWidth = width;
    const onMove = (ev: MouseEvent) => setWidth(clampWidth(startWidth + ev.clientX - startX));
    const onUp = () => {
      document.removeEventListener("mousemove", onMove);
      document.removeEventListener("mouseup", onUp);
      document.body.style.cursor = "";
    };
    document.body.style.cursor = "col-resize";
    document.addEventListener("mousemove", onMove);
    document.addEventListener("mouseup", onUp);
  };

  return (
    <aside
      className="relative flex h-full shrink-0 flex-col border-r border-yoll-border bg-yoll-surface"
      style={{ width }}
      data-sidebar
    >
      {workspaces.length > 0 && <WorkspaceSelector />}

      {showFilter && (
        <div className="px-3 pb-2 pt-3">
          <label className="flex items-center gap-2 rounded-md border border-yoll-border bg-yoll-bg px-2.5 py-1.5 transition-colors focus-within:border-yoll-accent">
            <Search className="h-3.5 w-3.5 shrink-0 text-yoll-text-faint" />
            <input
              value={filter}
              onChange={(e) => setFilter(e.target.value)}
              placeholder={t("sidebar.filter")}
              spellCheck={false}
              className="min-w-0 flex-1 bg-transparent text-[0.8125rem] text-yoll-text outline-none placeholder:text-yoll-text-faint"
              data-sidebar-filter
            />
          </label>
        </div>
      )}

      <div
        className="min-h-0 flex-1 overflow-y-auto overflow-x-hidden px-2 pb-3 pt-1"
        data-project-list
        onContextMenu={(e) => {
          e.preventDefault();
          e.stopPropagation();
          openContextMenu(e.clientX, e.clientY, [
            { label: t("sidebar.addProject"), action: () => void addProject() },
          ]);
        }}
      >
        {shown.length === 0 ? (
          <div className="px-3 py-8 text-center text-[0.8125rem] text-yoll-text-faint">{t("empty.noProjects")}</div>
        ) : (
          shown.map((project, index) => (
            <div
              key={project.id}
              ref={(el) => {
                itemRefs.current[index] = el;
              }}
              onMouseDown={(e) => startDrag(e, index)}
              className={`rounded-lg border border-transparent transition-opacity ${
                drag && drag.from === index ? "opacity-40" : ""
              } ${drag && drag.over === index && drag.from !== index ? "border-dashed !border-yoll-accent" : ""}`}
              data-project-item={project.id}
            >
              <ProjectGroup
                project={project}
                filter={filter}
                isActiveProject={project.id === activeProjectId}
                onSelectProject={() => useProjectStore.getState().setActiveProject(project.id)}
                onAddTerminal={() => {
                  addTerminal(project.id, project.path).catch(() => undefined);
                }}
                onRemoveProject={() => removeProject(project)}
                onMoveUp={index > 0 ? () => moveProject(project.id, shown[index - 1].id) : undefined}
                onMoveDown={
                  index < shown.length - 1 ? () => moveProject(project.id, shown[index + 1].id) : undefined
                }
              />
            </div>
          ))
        )}
      </div>

      <div className="border-t border-yoll-border px-3 pb-3 pt-2.5">
        <button
          type="button"
          className="flex w-full items-center gap-2 rounded-md border border-yoll-border px-3 py-1.5 text-[0.8125rem] text-yoll-text-muted transition-colors hover:border-yoll-border-hover hover:bg-yoll-surface-hover hover:text-yoll-text"
          onClick={() => void addProject()}
          data-add-project
        >
          <FolderPlus className="h-3.5 w-3.5" />
          <span>{t("sidebar.addProject")}</span>
          {openProjectCaption && (
            <span className="ml-auto font-mono text-[0.6875rem] text-yoll-text-faint">{openProjectCaption}</span>
          )}
        </button>
        {showSettingsFooter && (
          <div className="mt-2 flex items-center gap-1">
            <span className="min-w-0 flex-1 truncate pl-1 text-[0.6875rem] text-yoll-text-faint" data-palette-hint>
              {captionFor("palette", "K") && t("sidebar.commands", { mod: modKeyLabel })}
            </span>
            <ThemeToggle />
            <button
              type="button"
              title={t("settings.title")}
              className="rounded-md p-1.5 text-yoll-text-faint transition-colors hover:bg-yoll-surface-hover hover:text-yoll-text"
              onClick={() => useUIStore.getState().openSettings()}
              data-open-settings
            >
              <Settings className="h-3.5 w-3.5" />
            </button>
          </div>
        )}
      </div>

      <div
        className="absolute -right-1 top-0 z-10 h-full w-2 cursor-col-resize"
        onMouseDown={startResize}
        data-resize-handle
      />
    </aside>
  );
}

/** The active workspace's name with a drop-down to switch, create, rename or delete workspaces. */
export function WorkspaceSelector() {
  const { t } = useTranslation();
  const workspaces = useSettingsStore((s) => s.workspaces);
  const activeWorkspaceId = useSettingsStore((s) => s.activeWorkspaceId);
  const [open, setOpen] = useState(false);
  const ref = useRef<HTMLDivElement>(null);
  const active = workspaces.find((w) => w.id === activeWorkspaceId);
  // The open list is a layer over the page: Escape closes it, and keys typed
  // meanwhile reach no terminal.
  useLayer(ref, { modal: false, open, onEscape: () => setOpen(false) });

  useEffect(() => {
    if (!open) return;
    const onPress = (e: MouseEvent) => {
      if (ref.current && e.target instanceof Node && !ref.current.contains(e.target)) setOpen(false);
    };
    document.addEventListener("mousedown", onPress, true);
    return () => document.removeEventListener("mousedown", onPress, true);
  }, [open]);

  const manage = (mode: "create" | "rename" | "delete", id?: string) => {
    setOpen(false);
    useUIStore.getState().openWorkspaceManage(mode, id);
  };
  const entry =
    "flex w-full items-center gap-2 rounded-md px-2.5 py-1.5 text-left text-[0.8125rem] text-yoll-text-muted transition-colors hover:bg-yoll-surface-hover hover:text-yoll-text";

  return (
    <div ref={ref} className="relative border-b border-yoll-border px-3 py-2" data-workspace-selector>
      <button
        type="button"
        className="flex w-full items-center gap-2 rounded-md px-2 py-1.5 text-left transition-colors hover:bg-yoll-surface-hover"
        onClick={() => setOpen((o) => !o)}
      >
        <span className="min-w-0 flex-1 truncate text-[0.8125rem] font-semibold text-yoll-text" data-workspace-name>
          {active ? active.name : "Workspace"}
        </span>
        <ChevronDown
          className={`h-3.5 w-3.5 shrink-0 text-yoll-text-faint transition-transform ${open ? "rotate-180" : ""}`}
        />
      </button>
      {open && (
        <div
          className="absolute left-3 right-3 top-full z-50 mt-1 rounded-lg border border-yoll-border bg-yoll-surface p-1 shadow-xl shadow-black/30"
          role="menu"
          data-workspace-list
        >
          {workspaces.map((w) => (
            <button
              key={w.id}
              type="button"
              role="menuitem"
              className={entry}
              onClick={() => {
                setOpen(false);
                if (w.id !== activeWorkspaceId) void switchWorkspace(w.id);
              }}
              data-workspace-entry={w.id}
            >
              <span className="flex w-3.5 shrink-0 justify-center text-yoll-accent">
                {w.id === activeWorkspaceId && <Check className="h-3.5 w-3.5" />}
              </span>
              <span className="min-w-0 flex-1 truncate">{w.name}</span>
              <span className="font-mono text-[0.6875rem] text-yoll-text-faint">{w.projectPaths.length}</span>
            </button>
          ))}
          <div className="mx-1.5 my-1 h-px bg-yoll-border" />
          <button type="button" role="menuitem" className={entry} onClick={() => manage("create")}>
            <span className="flex-1">{t("workspace.selector.newWorkspace")}</span>
            <span className="font-mono text-[0.6875rem] text-yoll-text-faint">{captionFor("newWorkspace", "Shift+W")}</span>
          </button>
          <button
            type="button"
            role="menuitem"
            className={entry}
            onClick={() => manage("rename", activeWorkspaceId ?? undefined)}
          >
            <span className="flex-1">{t("workspace.selector.renameWorkspace")}</span>
          </button>
          {workspaces.length > 1 && (
            <button
              type="button"
              role="menuitem"
              className={`${entry} !text-yoll-error hover:!bg-yoll-error/10`}
              onClick={() => manage("delete", activeWorkspaceId ?? undefined)}
            >
              <span className="flex-1">{t("workspace.selector.deleteWorkspace")}</span>
            </button>
          )}
          <button
            type="button"
            role="menuitem"
            className={entry}
            onClick={() => {
              setOpen(false);
              useUIStore.getState().openSettings();
            }}
            data-workspace-settings
          >
            <span className="flex-1">{t("settings.title")}</span>
            <span className="font-mono text-[0.6875rem] text-yoll-text-faint">{captionFor("settings", ",")}</span>
          </button>
        </div>
      )}
    </div>
  );
}

const nextTheme: Record<string, string> = { dark: "light", light: "system", system: "dark" };

/** Steps the theme dark → light → system → dark. */
export function ThemeToggle() {
  const theme = useUIStore((s) => s.theme);
  const toggleTheme = useUIStore((s) => s.toggleTheme);
  const current = theme === "dark" || theme === "light" ? theme : "system";
  const Icon = current === "dark" ? Sun : current === "light" ? Moon : Monitor;
  return (
    <button
      type="button"
      title={`Theme: ${current} → ${nextTheme[current]}`}
      className="rounded-md p-1.5 text-yoll-text-faint transition-colors hover:bg-yoll-surface-hover hover:text-yoll-text"
      onClick={toggleTheme}
      data-theme-toggle={current}
    >
      <Icon className="h-3.5 w-3.5" />
    </button>
  );
}
