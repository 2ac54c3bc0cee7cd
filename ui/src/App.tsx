import { memo, useEffect, useRef, useState } from "react";
import { invoke, setTheme, setTitle } from "./lib/shell";
import { onNextFrame } from "./lib/frame";
import { savesHeldBack, useSettingsStore } from "./stores/settingsStore";
import { followBackendNotices } from "./stores/noticeStore";
import { loadPersistedSettings } from "./stores/persistence";
import {
  followDesktopTheme,
  useUIStore,
  selectActiveBeeId,
  selectSettingsOpen,
  selectShowProjectSettings,
  windowThemeFor,
} from "./stores/uiStore";
import { loadBackendBees, reportBeeStatus, useBeeStore, type Bee } from "./stores/beeStore";
import { projectDisplayName, useProjectStore, type Project } from "./stores/projectStore";
import { startMetricsListener } from "./stores/metricsStore";
import { startTokensListener } from "./stores/tokenStore";
import { initNotifications, notifyAgentComplete, notifyCrash } from "./lib/notifications";
import { adoptRunningBees, openProject, paneConfigFor } from "./lib/projects";
import { sayStartFailed, startSucceeded } from "./lib/startFailures";
import { scheduleUpdateCheck } from "./lib/updateCheck";
import { useProjectEvents } from "./hooks/useProjectEvents";
import { useGlobalHotkeys } from "./hooks/useGlobalHotkeys";
import type { BeeConfig } from "./lib/types";
import { translate, useTranslation } from "./i18n";
import { TitleBar } from "./components/titlebar/TitleBar";
import { Notices } from "./components/common/Notices";
import { Sidebar } from "./components/sidebar/Sidebar";
import { ContextMenu } from "./components/common/ContextMenu";
import { TerminalPane, type StatusReport } from "./terminal/TerminalPane";
import { startEarlyStarts, type StartTarget } from "./terminal/pty/earlyStarts";
import { WorkspaceManageModal, WorkspaceOnboardingModal } from "./components/dialogs/WorkspaceModals";
import { hexagonPoints } from "./components/common/StatusDot";
import { SettingsView } from "./components/settings/SettingsView";
import { TabBar } from "./components/tabs/TabBar";
import { CommandPalette } from "./components/palette/CommandPalette";
import { modKeyLabel } from "./lib/shortcuts";
import { ChangesPanel } from "./changes/ChangesPanel";
import { ProjectSettingsView } from "./components/projectSettings/ProjectSettingsView";
import { AddCommandModal } from "./components/dialogs/AddCommandModal";
import { SetupProjectHost } from "./components/dialogs/SetupProjectModal";

// A hidden pane keeps its size and layout but lies outside the main area,
// which clips it: its emulator sees itself out of view and draws nothing
// until it is shown again (it still parses its output, and answers the
// queries programs send), then redraws once.
// (An offset, not a transform: a transformed layer would be composited.)
// A pane never shown yet has no emulator on the page: it is left out of the
// page's layout altogether, so that the hundreds of panes of a large project
// cost nothing when styles change (an emulator opening adds its own).
const HIDDEN_LAYER = { left: "-300%", right: "300%" } as const;
const NEVER_SHOWN_LAYER = { display: "none" } as const;

// How long the panes that join at one turn may take, built and drawn, and
// how many join at most. A terminal costs a few milliseconds on a quick
// machine and many more on a slow or busy one: each turn takes as many as
// the turns before say fit, so the window draws and answers between two.
const TURN_BUDGET_MS = 50;
const MAX_PANES_PER_TURN = 8;
// A window that should draw but draws no frame goes on after this long.
const FRAME_FALLBACK_MS = 1000;

/**
 * Runs `fn` once the next frame is drawn, or at once in a hidden window
 * (which draws none); returns the cancel. Waiting for a drawn frame paces
 * the work: the window draws, and answers its input, between two pieces.
 */
function afterNextFrame(fn: () => void): () => void {
  const fallbackMs = document.visibilityState === "hidden" ? 0 : FRAME_FALLBACK_MS;
  return onNextFrame(fn, { fallbackMs, afterDrawing: true });
}

interface PaneLayerProps {
  beeId: string;
  name: string;
  config: BeeConfig;
  type: Bee["type"];
  visible: boolean;
  onStatusChange: (report: StatusReport) => void;
}

/**
 * One bee's pane in its layer of the main area, drawn again only when what
 * it is given changes (a status change of another bee leaves it alone).
 */
const PaneLayer = memo(function PaneLayer({ beeId, name, config, type, visible, onStatusChange }: PaneLayerProps) {
  const [shown, setShown] = useState(visible);
  if (visible && !shown) setShown(true);
  return (
    <div
      className={`absolute inset-0 ${visible ? "z-10" : "invisible z-0"}`}
      style={visible ? undefined : shown ? HIDDEN_LAYER : NEVER_SHOWN_LAYER}
      data-pane-layer={beeId}
      data-visible={visible || undefined}
    >
      <TerminalPane
        beeId={beeId}
        name={name}
        config={config}
        isEphemeral={type === "terminal"}
        isVisible={visible}
        autoSpawn={type === "terminal" || type === "agent"}
        onStatusChange={onStatusChange}
      />
    </div>
  );
});

/** Status reports of the bees (from their panes, or their starts before a pane) go to the store and to notifications. */
function onStatusChange({ beeId, status, exitCode }: StatusReport): void {
  reportBeeStatus(beeId, status as Bee["status"], exitCode);
  if (status === "running") startSucceeded(beeId);
  if (status !== "crashed" && status !== "stopped") return;
  const bee = useBeeStore.getState().bees[beeId];
  if (!bee) return;
  const project = useProjectStore.getState().projects[bee.projectId];
  const projectName = projectDisplayName(project);
  if (status === "crashed" && exitCode !== null && exitCode !== undefined && exitCode !== 0) {
    notifyCrash(bee.name, exitCode, projectName);
  } else if (status === "stopped" && exitCode === 0 && bee.type === "agent") {
    notifyAgentComplete(bee.name, projectName);
  }
}

/** What a bee without a pane is started with: what its pane would start it with. */
function startTarget(beeId: string): StartTarget | null {
  const bee = useBeeStore.getState().bees[beeId];
  if (!bee) return null;
  const config = paneConfigFor(bee, useProjectStore.getState().projects[bee.projectId]);
  return config ? { name: bee.name, config, interactive: bee.type === "terminal" } : null;
}

let startedUp = false;

export default function App() {
  const { t } = useTranslation();
  useGlobalHotkeys();
  useProjectEvents();
  const bees = useBeeStore((s) => s.bees);
  const activeBeeId = useUIStore(selectActiveBeeId);
  const showProjectSettings = useUIStore(selectShowProjectSettings);
  const settingsOpen = useUIStore(selectSettingsOpen);
  const projects = useProjectStore((s) => s.projects);
  const activeProjectId = useProjectStore((s) => s.activeProjectId);
  const theme = useUIStore((s) => s.theme);
  const sidebarOpen = useUIStore((s) => s.sidebarOpen);
  const interfaceFontSize = useSettingsStore((s) => s.interfaceFontSize);
  const showTabBar = useSettingsStore((s) => s.showTabBar);
  const changesPanelBeeId = useUIStore((s) => s.changesPanelBeeId);

  // Start-up, once per page.
  useEffect(() => {
    if (startedUp) return;
    startedUp = true;
    // Starts asked for bees without a pane are carried out at once; their panes join later.
    startEarlyStarts({ target: startTarget, onStatusChange, onStartFailed: sayStartFailed });
    startMetricsListener();
    startTokensListener();
    followDesktopTheme();
    void followBackendNotices();
    void initNotifications({ settings: () => useSettingsStore.getState(), translate });
    scheduleUpdateCheck();
    void (async () => {
      // The bees that run already (the page was reloaded) show as they are
      // from their first drawing on.
      await Promise.all([loadPersistedSettings(), loadBackendBees()]);
      const settings = useSettingsStore.getState();
      // The back end reads session logs from its start; a user who turned that off keeps it off.
      invoke("set_token_tracking_enabled", { enabled: settings.tokenTrackingEnabled }).catch(() => undefined);
      // A settings file that could not be read is said in a notice; it is
      // no first start, so no first workspace is asked for over the notice.
      if (settings.workspaces.length === 0) {
        if (!savesHeldBack()) useUIStore.getState().openWorkspaceOnboarding();
        adoptRunningBees();
        return;
      }
      const workspace = settings.workspaces.find((w) => w.id === settings.activeWorkspaceId);
      const paths = [...(workspace ? workspace.projectPaths : settings.openProjectPaths)];
      for (const path of paths) {
        // Only a project whose file is gone leaves; one that does not load stays, with its error.
        const r = await openProject(path);
        if (!r.ok && r.missing) {
          const current = useSettingsStore.getState();
          if (workspace) current.removeProjectFromWorkspace(workspace.id, path);
          current.removeOpenProjectPath(path);
        }
      }
      adoptRunningBees();
    })();
    // The page's own menus replace the web view's context menu everywhere.
    document.addEventListener("contextmenu", (e) => e.preventDefault());
  }, []);

  // Window title.
  const activeBee = activeBeeId ? bees[activeBeeId] : undefined;
  const activeProject = activeProjectId ? projects[activeProjectId] : undefined;
  let title = "Quorvala";
  if (showProjectSettings && activeProject) {
    title = `${projectDisplayName(activeProject)} · Quorvala`;
  } else if (activeBee) {
    title = `${activeBee.name} · Quorvala`;
  }
  useEffect(() => {
    setTitle(title).catch(() => undefined);
    // The title is set again whenever the active bee's record, the active project or the view changes.
  }, [activeBee, activeProject, showProjectSettings]);

  // Native window theme ("system": none forced) and the page's base font size.
  useEffect(() => {
    setTheme(windowThemeFor(theme)).catch(() => undefined);
  }, [theme]);
  useEffect(() => {
    document.documentElement.style.fontSize = `${interfaceFontSize}px`;
  }, [interfaceFontSize]);

  // The panes that exist: the active bee's and running bees' (a bee starts
  // without its pane, terminal/pty/earlyStarts.ts, and its pane takes over
  // what it printed meanwhile). Once created, a pane stays until its bee is
  // removed. The active bee's pane comes at once; the others join a few at
  // a time, a drawn frame apart, so that a project of hundreds of bees does
  // not hold the page while they mount. The very first panes wait until the
  // page has been drawn with its rows: opening a terminal measures its font,
  // which lays out the page, and that costs little once the rows are laid
  // out already.
  const mounted = useRef<string[]>([]);
  const [turn, setTurn] = useState(0);
  const [drawn, setDrawn] = useState(false);
  let hasBees = false;
  for (const _ in bees) {
    hasBees = true;
    break;
  }
  useEffect(() => {
    if (drawn || !hasBees) return;
    return afterNextFrame(() => setDrawn(true));
  }, [drawn, hasBees]);
  // The turn whose panes joined already: other drawings in the same turn add none.
  const joinedAt = useRef(-1);
  // What one pane has cost to build lately, and the turn being measured.
  const paneCostMs = useRef(TURN_BUDGET_MS / 2);
  const measuring = useRef<{ from: number; panes: number } | null>(null);
  const panesPerTurn = Math.max(1, Math.min(MAX_PANES_PER_TURN, Math.floor(TURN_BUDGET_MS / paneCostMs.current)));
  const ids = mounted.current.filter((id) => id in bees);
  let left = 0;
  if (drawn) {
    const present = new Set(ids);
    if (activeBeeId && activeBeeId in bees && !present.has(activeBeeId)) {
      ids.push(activeBeeId);
      present.add(activeBeeId);
    }
    const mayJoin = joinedAt.current !== turn;
    let joined = 0;
    for (const bee of Object.values(bees)) {
      if (present.has(bee.id) || bee.status !== "running") continue;
      if (mayJoin && joined < panesPerTurn) {
        ids.push(bee.id);
        joined++;
      } else left++;
    }
    if (joined > 0) {
      joinedAt.current = turn;
      measuring.current = { from: performance.now(), panes: joined };
    }
  }
  mounted.current = ids;
  const more = left > 0;
  useEffect(() => {
    if (!more) return;
    return afterNextFrame(() => {
      // What the turn cost, until its frame was drawn: building the
      // terminals, and laying out and drawing the page with them.
      const m = measuring.current;
      measuring.current = null;
      if (m) paneCostMs.current = (paneCostMs.current + (performance.now() - m.from) / m.panes) / 2;
      setTurn((n) => n + 1);
    });
  }, [more, turn]);

  // Keep each pane's configuration object while its content stays the same
  // (worked out again only when the bee's record or its project changed).
  type CachedConfig = { bee: Bee; project: Project | undefined; key: string; config: BeeConfig };
  const configCache = useRef(new Map<string, CachedConfig>());
  for (const id of configCache.current.keys()) if (!(id in bees)) configCache.current.delete(id);
  const configOf = (bee: Bee): BeeConfig | null => {
    const project = projects[bee.projectId];
    const cached = configCache.current.get(bee.id);
    if (cached && cached.bee === bee && cached.project === project) return cached.config;
    const config = paneConfigFor(bee, project);
    if (!config) {
      configCache.current.delete(bee.id);
      return null;
    }
    const key = JSON.stringify(config);
    const kept = cached && cached.key === key ? cached.config : config;
    configCache.current.set(bee.id, { bee, project, key, config: kept });
    return kept;
  };

  return (
    <div className="flex h-full w-full flex-col bg-yoll-bg text-yoll-text">
      <TitleBar title={title} />
      <Notices />
      <div className="flex min-h-0 flex-1">
        {sidebarOpen && <Sidebar />}
        <div className="flex min-w-0 flex-1 flex-col">
          {showTabBar && <TabBar />}
          <main className="relative min-h-0 flex-1 overflow-hidden" data-main-area>
            {settingsOpen && <SettingsView />}
            {showProjectSettings && activeProject && <ProjectSettingsView project={activeProject} />}
            {ids.map((id) => {
              const bee = bees[id];
              const config = bee ? configOf(bee) : null;
              if (!bee || !config) return null;
              const visible = id === activeBeeId && !showProjectSettings;
              return (
                <PaneLayer
                  key={id}
                  beeId={id}
                  name={bee.name}
                  config={config}
                  type={bee.type}
                  visible={visible}
                  onStatusChange={onStatusChange}
                />
              );
            })}
            {!activeBeeId && (
              <div className="absolute inset-0 flex flex-col items-center justify-center gap-2 text-center" data-empty-state>
                <EmptyMark />
                <div className="mt-3 text-sm font-medium text-yoll-text-muted">
                  {activeProjectId ? t("empty.selectBee") : t("empty.noProjects")}
                </div>
                <div className="text-xs text-yoll-text-faint">{t("empty.openProject", { mod: modKeyLabel })}</div>
              </div>
            )}
          </main>
        </div>
      </div>
      <CommandPalette />
      {changesPanelBeeId && changesPanelBeeId in bees && <ChangesPanel key={changesPanelBeeId} beeId={changesPanelBeeId} />}
      <ContextMenu />
      <WorkspaceOnboardingModal />
      <WorkspaceManageModal />
      <AddCommandModal />
      <SetupProjectHost />
    </div>
  );
}

/** The logo mark, quiet, over the empty main area. */
function EmptyMark() {
  const hex = hexagonPoints(0, 0, 58.9, 68);
  const cells: [number, number, number][] = [
    [0, 0, 1],
    [0, -138, 0.75],
    [120, -69, 0.6],
    [120, 69, 0.45],
    [0, 138, 0.35],
    [-120, 69, 0.5],
    [-120, -69, 0.65],
  ];
  return (
    <svg width={56} height={56} viewBox="-256 -256 512 512" className="opacity-30" aria-hidden>
      {cells.map(([x, y, o], i) => (
        <polygon key={i} points={hex} transform={`translate(${x} ${y})`} fill="#EF9F27" opacity={o} />
      ))}
      <polygon points={hexagonPoints(0, 0, 29.4, 34)} className="fill-yoll-bg" />
    </svg>
  );
}
