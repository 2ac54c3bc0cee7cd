import { useEffect, useMemo, useRef, useState } from "react";
import {
  Bot,
  ChevronRight,
  FileCode,
  Folder,
  GripVertical,
  Play,
  Square,
  SquareTerminal,
  Zap,
} from "lucide-react";
import { invoke, message } from "../../lib/shell";
import { saveConfigEdit } from "../../lib/projectConfig";
import { useBeeStore, type Bee } from "../../stores/beeStore";
import { projectDisplayName, useProjectStore, type Project } from "../../stores/projectStore";
import { useSettingsStore } from "../../stores/settingsStore";
import { selectActiveBeeId, useUIStore } from "../../stores/uiStore";
import { useMetricsStore } from "../../stores/metricsStore";
import { formatBytes, formatPercent } from "../../lib/format";
import { makeUserBeeId, uniqueId } from "../../lib/ids";
import { toolCommandLine } from "../../lib/agentTools";
import { configEntryKeyOf } from "../../lib/projects";
import { serializeConfigCompact } from "../../writers/yamlWriters";
import { useTranslation } from "../../i18n";
import { openContextMenu, type ContextMenuItem } from "../common/ContextMenu";
import { ProjectStatusHex } from "../common/StatusDot";
import { BeeSection } from "./BeeSection";
import { numberedBees } from "../../lib/beeOrder";
import { captionFor } from "../../hooks/useGlobalHotkeys";
import { passesThreshold } from "./BeeRow";
import { confirmRemoval, requestRestart, requestStart, requestStarts, stopBee, stopBees } from "../../lib/beeActions";

export interface ProjectGroupProps {
  project: Project;
  filter: string;
  isActiveProject: boolean;
  onSelectProject: () => void;
  onAddTerminal: () => void;
  onRemoveProject: () => void;
  onMoveUp?: () => void;
  onMoveDown?: () => void;
}

/**
 * Asks, then drops the entry the bee stands for from the project's config
 * file, and stops and removes the bee. When the file cannot be changed the
 * bee stays, and a message says why.
 */
async function removeBeeWithConfirm(beeId: string): Promise<void> {
  const bee = useBeeStore.getState().bees[beeId];
  if (!bee || !(await confirmRemoval(bee))) return;
  const project = useProjectStore.getState().projects[bee.projectId];
  const key = configEntryKeyOf(bee, project);
  if (project?.config && key !== null) {
    const saved = await saveConfigEdit(project.id, { kind: "remove", key }, serializeConfigCompact);
    if (!saved.ok) {
      message(saved.error, { title: "Quorvala", kind: "error" }).catch(() => undefined);
      return;
    }
  }
  stopBee(beeId);
  useBeeStore.getState().removeBee(beeId);
}

/** CPU · memory · running/total over all of the project's bees. */
function ProjectMetricsSummary({ beeIds, running, total }: { beeIds: string[]; running: number; total: number }) {
  const cpuSetting = useSettingsStore((s) => s.projectCpuThreshold);
  const memSetting = useSettingsStore((s) => s.projectMemThreshold);
  // One text of the two rounded sums, so the header redraws only when they change.
  const sums = useMetricsStore((s) => {
    let cpu = 0;
    let mem = 0;
    for (const id of beeIds) {
      const m = s.metrics[id];
      if (!m) continue;
      cpu += typeof m.cpuPercent === "number" && Number.isFinite(m.cpuPercent) ? m.cpuPercent : 0;
      mem += m.memoryBytes ?? 0;
    }
    return `${Math.round(cpu * 10)}:${Math.round(mem / 1024)}`;
  });
  const [cpuTenths, memKiB] = sums.split(":").map(Number);
  const cpu = cpuTenths / 10;
  const memBytes = memKiB * 1024;
  const showCpu = passesThreshold(cpuSetting, cpu);
  const showMem = passesThreshold(memSetting, memBytes / 1048576);
  let text = "";
  if (showCpu && cpu > 0) text += `${formatPercent(cpu)} · `;
  if (showMem && memBytes > 0) text += `${formatBytes(memBytes)} · `;
  text += running > 0 ? `${running}/${total}` : `${total}`;
  return (
    <span className="shrink-0 font-mono text-[0.6875rem] text-yoll-text-faint" data-project-summary>
      {text}
    </span>
  );
}

/** The project's icon from its config, else its status hexagon. */
function ProjectIcon({ project, running }: { project: Project; running: boolean }) {
  const icon = project.config?.icon;
  const [src, setSrc] = useState<string | null>(null);
  useEffect(() => {
    setSrc(null);
    if (!icon) return;
    let live = true;
    const path = icon.startsWith("/") ? icon : `${project.path}/${icon}`;
    invoke<string>("read_image_base64", { path })
      .then((url) => {
        if (live) setSrc(url);
      })
      .catch(() => undefined);
    return () => {
      live = false;
    };
  }, [icon, project.path]);
  if (src) return <img src={src} alt="" className="h-3.5 w-3.5 shrink-0 rounded-sm object-contain" draggable={false} />;
  return <ProjectStatusHex status={running ? "running" : "stopped"} size={12} />;
}

/** Shows the bee and starts it when it does not run. */
function startBee(id: string): void {
  useUIStore.getState().setActiveBee(id);
  const bee = useBeeStore.getState().bees[id];
  if (bee && bee.status !== "running") requestStart(id);
}

export function ProjectGroup({
  project,
  filter,
  isActiveProject,
  onSelectProject,
  onAddTerminal,
  onRemoveProject,
  onMoveUp,
  onMoveDown,
}: ProjectGroupProps) {
  const { t } = useTranslation();
  const bees = useBeeStore((s) => s.bees);
  const activeBeeId = useUIStore(selectActiveBeeId);
  const agentTools = useSettingsStore((s) => s.agentTools);
  const showOpenInEditor = useSettingsStore((s) => s.showOpenInEditor);
  const showOpenInTerminal = useSettingsStore((s) => s.showOpenInTerminal);
  const showRevealInFinder = useSettingsStore((s) => s.showRevealInFinder);
  const [collapsed, setCollapsed] = useState(false);

  // The rows' actions are the same functions at every drawing (they read the
  // newest properties when used), so that a row is drawn again only when its
  // own bee changes.
  const latestSelect = useRef(onSelectProject);
  latestSelect.current = onSelectProject;
  const rowActions = useMemo(
    () => ({
      onSelectBee: (id: string) => {
        useUIStore.getState().setActiveBee(id);
        latestSelect.current();
      },
      onStartBee: startBee,
      onStopBee: stopBee,
      onRestartBee: (id: string) => requestRestart(id),
      onRemoveBee: (id: string) => void removeBeeWithConfirm(id),
      onRenameBee: (id: string, name: string) => useBeeStore.getState().renameBee(id, name, true),
    }),
    [],
  );

  const projectBees = useMemo(() => Object.values(bees).filter((b) => b.projectId === project.id), [bees, project.id]);
  // The rows' captions name the key that selects each bee, also while the filter hides some.
  const numberOf = useMemo(
    () => new Map(numberedBees(bees, project.id).map((b, i) => [b.id, i + 1] as const)),
    [bees, project.id],
  );
  const needle = filter.toLowerCase();
  const shownBees = useMemo(
    () =>
      needle
        ? projectBees.filter((b) => b.name.toLowerCase().includes(needle) || b.command.toLowerCase().includes(needle))
        : projectBees,
    [projectBees, needle],
  );
  const displayName = projectDisplayName(project);
  if (needle && shownBees.length === 0 && !displayName.toLowerCase().includes(needle)) return null;

  const agents = shownBees.filter((b) => b.type === "agent");
  const terminals = shownBees.filter((b) => b.type === "terminal");
  const commands = shownBees.filter((b) => b.type === "command");
  const runningCount = projectBees.filter((b) => b.status === "running").length;
  const anyRunning = runningCount > 0;

  const current = () => Object.values(useBeeStore.getState().bees).filter((b) => b.projectId === project.id);
  // All are started at once, and the last one is shown.
  const startAll = () => {
    const ids = current()
      .filter((b) => b.status !== "running")
      .map((b) => b.id);
    if (ids.length === 0) return;
    useUIStore.getState().setActiveBee(ids[ids.length - 1]);
    requestStarts(ids, "start");
  };
  const stopAll = () =>
    stopBees(
      current()
        .filter((b) => b.status === "running")
        .map((b) => b.id),
    );

  const quickAdd = (tool: { name: string; command: string; defaultArgs?: string }) => {
    const id = uniqueId(makeUserBeeId(project.id, tool.name), (candidate) => candidate in useBeeStore.getState().bees);
    const command = toolCommandLine(tool);
    useBeeStore.getState().addBee({
      id,
      name: tool.name,
      origin: "local",
      configKey: tool.name,
      command,
      workingDir: project.path,
      status: "stopped",
      exitCode: null,
      pid: null,
      group: null,
      type: "agent",
      projectId: project.id,
      startedAt: null,
    });
    useUIStore.getState().setActiveBee(id);
    onSelectProject();
    requestStart(id);
  };

  const openAdd = (type: "agent" | "command") => useUIStore.getState().openAddCommand(project.id, type);
  // The project becomes the active one, and its settings cover the main area.
  const openProjectSettings = () => {
    if (!isActiveProject) onSelectProject();
    useUIStore.getState().setShowProjectSettings(true);
  };

  const openMenu = (e: React.MouseEvent) => {
    e.preventDefault();
    e.stopPropagation();
    const all = current();
    const runningNow = all.filter((b) => b.status === "running");
    const enabledTools = agentTools.filter((tool) => tool.enabled);
    const items: ContextMenuItem[] = [
      { label: t("menu.startAll"), action: startAll, disabled: all.every((b) => b.status === "running") },
      { label: t("menu.stopAll"), action: stopAll, disabled: runningNow.length === 0 },
      {
        label: t("menu.restartAll"),
        action: () => requestStarts(all.map((b) => b.id), "restart"),
        disabled: all.length === 0,
      },
      {
        label: t("menu.restartRunning"),
        action: () => requestStarts(runningNow.map((b) => b.id), "restart"),
        disabled: runningNow.length === 0,
      },
      { label: "", action: () => undefined, separator: true },
    ];
    // "Add agent..." opens the dialog; its submenu quick-adds one of the enabled agent tools.
    const addAgent: ContextMenuItem = {
      label: t("menu.addAgent"),
      shortcut: captionFor("newAgent", "E"),
      action: () => openAdd("agent"),
    };
    if (enabledTools.length > 0) {
      addAgent.children = enabledTools.map((tool) => ({ label: tool.name, action: () => quickAdd(tool) }));
    }
    items.push(addAgent);
    items.push({ label: t("menu.addTerminal"), shortcut: captionFor("newTerminal", "T"), action: onAddTerminal });
    items.push({ label: t("menu.addCommand"), shortcut: captionFor("newCommand", "D"), action: () => openAdd("command") });
    items.push({ label: "", action: () => undefined, separator: true });
    items.push({ label: t("menu.projectSettings"), action: openProjectSettings });
    if (onMoveUp) items.push({ label: t("menu.moveUp"), action: onMoveUp });
    if (onMoveDown) items.push({ label: t("menu.moveDown"), action: onMoveDown });
    items.push({ label: "", action: () => undefined, separator: true });
    items.push({ label: t("menu.removeProject"), action: onRemoveProject, danger: true });
    openContextMenu(e.clientX, e.clientY, items);
  };

  const headerButton =
    "flex h-5 w-5 items-center justify-center rounded text-yoll-text-faint transition-colors hover:bg-yoll-border hover:text-yoll-text";

  const sectionProps = { activeBeeId, ...rowActions };

  return (
    <div className="py-0.5" onContextMenu={openMenu} data-project-group={project.id}>
      <div
        className={`group/header flex h-8 items-center gap-1.5 rounded-md px-1 transition-colors ${
          isActiveProject ? "bg-yoll-accent/10" : "hover:bg-yoll-surface-hover"
        }`}
        onDoubleClick={(e) => {
          if (e.target instanceof Element && e.target.closest("button")) return;
          setCollapsed((c) => !c);
        }}
        data-project-header
        data-active={isActiveProject || undefined}
      >
        <button
          type="button"
          className="flex h-5 w-5 shrink-0 items-center justify-center rounded text-yoll-text-faint hover:text-yoll-text"
          onClick={() => setCollapsed((c) => !c)}
          aria-expanded={!collapsed}
          data-collapse
        >
          <ChevronRight className={`h-3.5 w-3.5 transition-transform ${collapsed ? "" : "rotate-90"}`} />
        </button>
        <ProjectIcon project={project} running={anyRunning} />
        <button
          type="button"
          className={`min-w-0 flex-1 truncate text-left text-[0.8125rem] font-semibold ${
            isActiveProject ? "text-yoll-accent" : "text-yoll-text"
          }`}
          title={project.path}
          onClick={() => {
            if (!isActiveProject) onSelectProject();
            else useUIStore.getState().setShowProjectSettings(true);
          }}
          data-project-name
        >
          {displayName}
        </button>
        <span className="flex shrink-0 items-center group-hover/header:hidden">
          <ProjectMetricsSummary beeIds={projectBees.map((b) => b.id)} running={runningCount} total={projectBees.length} />
        </span>
        <span className="hidden shrink-0 items-center gap-0.5 group-hover/header:flex" data-header-actions>
          {anyRunning ? (
            <button type="button" title={t("menu.stopAll")} className={headerButton} onClick={stopAll} data-action="stop-all">
              <Square className="h-2.5 w-2.5 fill-current" />
            </button>
          ) : (
            <button type="button" title={t("menu.startAll")} className={headerButton} onClick={startAll} data-action="start-all">
              <Play className="h-3 w-3 fill-current" />
            </button>
          )}
          {showOpenInTerminal && (
            <button
              type="button"
              title={t("sidebarSettings.openInTerminal")}
              className={headerButton}
              onClick={onAddTerminal}
              data-action="open-terminal"
            >
              <SquareTerminal className="h-3 w-3" />
            </button>
          )}
          {showRevealInFinder && (
            <button
              type="button"
              title={t("project.revealInFinder")}
              className={headerButton}
              onClick={() => invoke("reveal_in_finder", { path: project.path }).catch(() => undefined)}
              data-action="reveal"
            >
              <Folder className="h-3 w-3" />
            </button>
          )}
          {showOpenInEditor && (
            <button
              type="button"
              title={t("project.openInEditor")}
              className={headerButton}
              onClick={() => invoke("open_in_editor", { path: project.path, editor: "Cursor" }).catch(() => undefined)}
              data-action="open-editor"
            >
              <FileCode className="h-3 w-3" />
            </button>
          )}
          <span className={`${headerButton} cursor-grab`} data-drag-handle>
            <GripVertical className="h-3 w-3" />
          </span>
        </span>
      </div>

      {!collapsed && project.loadError !== undefined && (
        // The back end's text, as a spawn error is shown over a stopped terminal.
        <div
          className="mx-1 mb-1 mt-0.5 whitespace-pre-wrap break-words rounded-md border border-yoll-error/40 bg-yoll-error/10 px-2 py-1.5 font-mono text-[0.6875rem] text-yoll-error"
          data-load-error
        >
          {project.loadError}
        </div>
      )}
      {!collapsed && (
        <div className="pb-1 pl-2.5">
          <BeeSection
            name={t("sidebar.agents")}
            icon={Bot}
            bees={agents}
            numberOf={numberOf}
            onAdd={() => openAdd("agent")}
            addLabel={t("sidebar.addAgent")}
            {...sectionProps}
          />
          <BeeSection
            name={t("sidebar.terminals")}
            icon={SquareTerminal}
            bees={terminals}
            numberOf={numberOf}
            onAdd={onAddTerminal}
            addLabel={t("sidebar.addTerminal")}
            {...sectionProps}
          />
          <BeeSection
            name={t("sidebar.commands_section")}
            icon={Zap}
            bees={commands}
            numberOf={numberOf}
            onAdd={() => openAdd("command")}
            addLabel={t("sidebar.addCommand")}
            {...sectionProps}
          />
        </div>
      )}
    </div>
  );
}
