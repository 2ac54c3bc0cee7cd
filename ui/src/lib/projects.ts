// Opening projects from their yoll.yml, shell terminals, workspaces, and the
// stores kept in step with the back end's config and orchestrator events.
import { errorText, invoke, listen, message, openDialogLazy, type UnlistenFn } from "./shell";
import { translate } from "../i18n";
import { makeIdSafe, projectIdFromConfig, projectPathFromConfig, resolveWorkingDir, uniqueId } from "./ids";
import type { BeeConfig, BeeStatus, YollConfig } from "./types";
import { runningBackendBees, useBeeStore, type Bee, type StartKind } from "../stores/beeStore";
import { makeQueenProject, QUEEN_PROJECT_ID, useProjectStore, type Project } from "../stores/projectStore";
import { useSettingsStore } from "../stores/settingsStore";
import { useUIStore } from "../stores/uiStore";

// ---- page-wide state ----

let terminalCounter = 0;
let userShell: string | null = null;

/** For tests: forget the terminal counter and the kept shell. */
export function resetProjectLoaderState(): void {
  terminalCounter = 0;
  userShell = null;
}

// ---- records ----

/** The command of a shell terminal: the shell with " -l", except PowerShell and cmd. */
export function terminalCommand(shell: string): string {
  return /powershell|pwsh|cmd/.test(shell) ? shell : `${shell} -l`;
}

/**
 * Bee records of a config's entries, in the order the entries arrive. Two
 * keys that map to the same id (for example "a b" and "a_b") keep apart: the
 * later one gets a "-2", "-3", ... suffix.
 */
export function beesFromConfig(projectId: string, projectPath: string, config: YollConfig): Bee[] {
  const out: Bee[] = [];
  const ids = new Set<string>();
  for (const [key, entry] of Object.entries(config.bees ?? {})) {
    const e = (entry ?? {}) as Partial<BeeConfig>;
    const id = uniqueId(`${projectId}/${makeIdSafe(key)}`, (c) => ids.has(c));
    ids.add(id);
    out.push({
      id,
      name: key,
      origin: "config",
      configKey: key,
      command: typeof e.command === "string" ? e.command : "",
      workingDir: resolveWorkingDir(typeof e.working_dir === "string" ? e.working_dir : null, projectPath),
      status: "stopped",
      exitCode: null,
      pid: null,
      group: typeof e.group === "string" ? e.group : null,
      type: e.type === "agent" ? "agent" : "command",
      projectId,
      startedAt: null,
    });
  }
  return out;
}

/**
 * The key of the yoll.yml entry a bee stands for, or null. Only a bee that
 * came from the config has one, under its own key, and only while the
 * project's config still holds that key; bees of the page and of the
 * orchestrator never stand for an entry, whatever their name.
 */
export function configEntryKeyOf(bee: Bee, project: Project | null | undefined): string | null {
  if (bee.origin !== "config" || !project?.config) return null;
  const key = bee.configKey ?? bee.name;
  return Object.prototype.hasOwnProperty.call(project.config.bees ?? {}, key) ? key : null;
}

/**
 * The configuration a pane runs a project bee with: the entry it stands for
 * with a relative `working_dir` taken from the project folder, or, without
 * one, the bee's own command and folder.
 */
export function paneConfigFor(bee: Bee, project: Project | null | undefined): BeeConfig | null {
  if (bee.type === "terminal") {
    const c: BeeConfig = { command: bee.command, auto_start: false, auto_restart: false, env: {} };
    if (bee.workingDir != null) c.working_dir = bee.workingDir;
    return c;
  }
  if (!project) return null;
  const key = configEntryKeyOf(bee, project);
  const entry = key !== null ? project.config!.bees[key] : undefined;
  if (entry) {
    const wd = resolveWorkingDir(entry.working_dir, project.path);
    const c: BeeConfig = { ...entry };
    if (wd != null) c.working_dir = wd;
    else delete c.working_dir;
    return c;
  }
  const c: BeeConfig = { command: bee.command, auto_start: false, auto_restart: false, env: {} };
  const wd = bee.workingDir ?? (project.path !== "" ? project.path : null);
  if (wd != null) c.working_dir = wd;
  return c;
}

// ---- operations ----

/** What opening a project came to. */
export type ProjectLoad =
  | { ok: true; id: string }
  /**
   * The config did not load. `missing`: its file no longer exists in a folder
   * that does (so the project is gone); the project was left out. Otherwise
   * (invalid YAML, unreadable, or a folder that is not there, as on a disk
   * that is not mounted) the project is open, shown with `error`.
   */
  | { ok: false; id: string; missing: boolean; error: string };

const MISSING_FILE = /No such file or directory \(os error 2\)|Not a directory \(os error 20\)$/;

/** Whether a failed load means the project's file is gone from a folder that is still there. */
async function configIsGone(error: string, projectPath: string): Promise<boolean> {
  if (!MISSING_FILE.test(error)) return false;
  try {
    return (await invoke<boolean>("path_exists", { path: projectPath })) === true;
  } catch {
    return false;
  }
}

function folderName(path: string): string {
  const parts = path.split("/").filter((p) => p !== "");
  return parts.at(-1) ?? path;
}

/**
 * Opens (or re-opens) a project. Its bees arrive stopped, except that a bee
 * already shown under the same id keeps what the page knows of its process
 * (status, exit code, start time, pid), so a running bee stays running and
 * its pane stays attached. Newly added bees whose entry has `auto_start` are
 * asked to start. A config that does not load leaves the project open with
 * its error (see `ProjectLoad`); its bees stay as they were.
 */
export async function openProject(configPath: string): Promise<ProjectLoad> {
  const path = projectPathFromConfig(configPath);
  const id = makeIdSafe(path);
  let config: YollConfig;
  try {
    config = await invoke<YollConfig>("load_yoll_config", { path: configPath });
    if (!config || typeof config !== "object") throw "Config error: the config is not a document";
  } catch (e) {
    const error = errorText(e);
    if (await configIsGone(error, path)) {
      const open = useProjectStore.getState().projects[id];
      if (open?.loadError !== undefined) useProjectStore.getState().removeProject(id);
      return { ok: false, id, missing: true, error };
    }
    const open = useProjectStore.getState().projects[id];
    if (open && open.loadError === undefined) {
      // It was open and loaded: keep what it had, show why it does not load now.
      useProjectStore.getState().addProject({ ...open, loadError: error });
    } else {
      useProjectStore.getState().addProject({ id, name: folderName(path), path, configPath, config: null, loadError: error });
    }
    rememberPath(configPath);
    return { ok: false, id, missing: false, error };
  }
  const bees = config.bees && typeof config.bees === "object" ? config.bees : {};
  config = { ...config, bees };

  useProjectStore.getState().addProject({ id, name: config.name, path, configPath, config });
  const store = useBeeStore.getState();
  const { bees: before, pendingStarts } = store;
  store.clearBeesForProject(id);
  rememberPath(configPath);

  const added = beesFromConfig(id, path, config).map((bee) => {
    const known = before[bee.id];
    if (known?.projectId !== id) return { bee, known: false };
    const { status, exitCode, startedAt, pid } = known;
    return { bee: { ...bee, status, exitCode, startedAt, pid }, known: true };
  });
  // In one change each: a project of hundreds of bees is drawn once, and its starts go out together.
  useBeeStore.getState().addBees(added.map(({ bee }) => bee));
  const starts: [string, StartKind][] = [];
  for (const { bee, known } of added) {
    if (known && pendingStarts[bee.id]) starts.push([bee.id, pendingStarts[bee.id]!]);
    else if (!known && bees[bee.configKey!]?.auto_start === true) starts.push([bee.id, "start"]);
  }
  useBeeStore.getState().requestStarts(starts);
  return { ok: true, id };
}

/** The project joins the active workspace and the open projects (a path listed already stays where it is). */
function rememberPath(configPath: string): void {
  const settings = useSettingsStore.getState();
  if (settings.activeWorkspaceId != null) settings.addProjectToWorkspace(settings.activeWorkspaceId, configPath);
  useSettingsStore.getState().addOpenProjectPath(configPath);
}

/** `openProject` for callers that need only the id: null when the config did not load. */
export async function loadProject(configPath: string): Promise<string | null> {
  const r = await openProject(configPath);
  return r.ok ? r.id : null;
}

/** Adds a shell terminal to a project and makes it active; rejects only when the shell is unknown. */
export async function addTerminal(projectId: string, dir: string): Promise<string> {
  if (userShell === null) userShell = await invoke<string>("get_user_shell");
  terminalCounter += 1;
  const n = terminalCounter;
  const id = `${projectId}/terminal-${n}`;
  useBeeStore.getState().addBee({
    id,
    name: `Terminal ${n}`,
    origin: "local",
    command: terminalCommand(userShell),
    workingDir: dir,
    status: "stopped",
    exitCode: null,
    pid: null,
    group: null,
    type: "terminal",
    projectId,
    startedAt: null,
  });
  useProjectStore.getState().setActiveProject(projectId);
  useUIStore.getState().setActiveBee(id);
  return id;
}

/**
 * Switches the active workspace and opens its projects one after another
 * (those open already are kept, those that did not load are tried again);
 * a path whose file is gone leaves the workspace.
 */
export async function switchWorkspace(workspaceId: string): Promise<void> {
  const ws = useSettingsStore.getState().workspaces.find((w) => w.id === workspaceId);
  if (!ws) return;
  useSettingsStore.getState().setActiveWorkspaceId(workspaceId);
  useUIStore.getState().clearActiveBee();
  useProjectStore.setState({ activeProjectId: null });
  const open = useProjectStore.getState().projects;
  for (const configPath of ws.projectPaths) {
    const known = open[projectIdFromConfig(configPath)];
    if (known && known.loadError === undefined) continue;
    const r = await openProject(configPath);
    if (!r.ok && r.missing) useSettingsStore.getState().removeProjectFromWorkspace(workspaceId, configPath);
  }
}

/** What Add project did with a folder. */
export type AddProjectResult = "opened" | "setup" | "listed";

/**
 * Add project with the folder the user chose: a folder some workspace lists
 * already is only named (`listed`, the caller warns), unless it is open with
 * a config that did not load, which is tried again. A folder whose yoll.yml
 * does not load goes to the setup dialog (`setup`): without a yoll.yml it
 * starts there; with one that does not load, the project is open with its
 * error as well, and the dialog shows why and replaces the file only when
 * the user confirms, keeping it as yoll.yml.bak.
 */
export async function addProjectFolder(folder: string): Promise<{ result: AddProjectResult; workspace?: string }> {
  const configPath = `${folder}/yoll.yml`;
  const holder = useSettingsStore
    .getState()
    .workspaces.find((w) => w.projectPaths.some((p) => p === configPath || projectPathFromConfig(p) === folder));
  if (holder) {
    const open = Object.values(useProjectStore.getState().projects).find(
      (p) => p.configPath === configPath && p.loadError !== undefined,
    );
    if (!open) return { result: "listed", workspace: holder.name };
  }
  const r = await openProject(configPath);
  if (r.ok) return { result: "opened" };
  useUIStore.getState().openSetupProject(folder);
  return { result: "setup" };
}

/** Opens the add-command dialog for the active project; nothing without one. */
export function addToActiveProject(type: "agent" | "command"): void {
  const project = useProjectStore.getState().activeProject();
  if (project) useUIStore.getState().openAddCommand(project.id, type);
}

/**
 * Open project, wherever the user asks for it (the sidebar, Mod+O, the
 * palette): the folder chooser "Open Yoll Project", then `addProjectFolder`
 * with the folder chosen; a folder another workspace lists already is named
 * in a warning. A cancelled choice does nothing.
 */
export async function chooseAndOpenProject(): Promise<void> {
  let chosen: string | string[] | null = null;
  try {
    chosen = await openDialogLazy({ directory: true, title: translate("dialog.openProject") });
  } catch {
    return;
  }
  const folder = Array.isArray(chosen) ? chosen[0] : chosen;
  if (!folder) return;
  const { result, workspace } = await addProjectFolder(folder);
  if (result === "listed") {
    message(translate("workspace.alreadyInWorkspace", { name: workspace ?? "" }), { title: "Quorvala", kind: "warning" }).catch(
      () => undefined,
    );
  }
}

/**
 * A workspace's paths after the open projects were reordered: the open ones
 * take the new order among themselves, in the slots they held, and the paths
 * of projects that are not open stay where they were.
 */
export function reorderWorkspacePaths(workspacePaths: string[], openOrder: string[]): string[] {
  const openSet = new Set(openOrder);
  const listed = new Set(workspacePaths);
  const reordered = openOrder.filter((p) => listed.has(p));
  let next = 0;
  return workspacePaths.map((p) => (openSet.has(p) ? reordered[next++]! : p));
}

// ---- back-end events ----

interface SpawnedPayload {
  beeId: string;
  name: string;
  command: string;
  workingDir?: string | null;
  status?: BeeStatus;
  pid?: number | null;
  type?: string;
  projectId?: string;
  parentBeeId?: string | null;
}

/**
 * `config:reloaded` carries no path: it applies only when exactly one open
 * project has that name, so one project's file never lands in another. A
 * config file changed on disk is also the moment to try again the projects
 * whose config did not load.
 */
export function handleConfigReloaded(config: YollConfig): void {
  const projects = Object.values(useProjectStore.getState().projects);
  for (const p of projects) if (p.loadError !== undefined) void openProject(p.configPath);
  if (!config || typeof config.name !== "string") return;
  const matches = projects.filter((p) => p.loadError === undefined && p.config?.name === config.name);
  if (matches.length !== 1) return;
  useProjectStore.getState().updateProjectConfig(matches[0]!.id, { ...config, bees: config.bees ?? {} });
}

/** The project an orchestrator bee joins. */
export function projectForSpawned(payload: SpawnedPayload): string {
  const bees = useBeeStore.getState().bees;
  if (payload.parentBeeId && bees[payload.parentBeeId]) return bees[payload.parentBeeId]!.projectId;
  if (payload.workingDir) {
    let best: Project | null = null;
    for (const p of Object.values(useProjectStore.getState().projects)) {
      if (p.path === "" || !payload.workingDir.startsWith(p.path)) continue;
      if (!best || p.path.length > best.path.length) best = p;
    }
    if (best) return best.id;
  }
  return QUEEN_PROJECT_ID;
}

export function handleBeeSpawned(payload: SpawnedPayload): void {
  if (!payload || typeof payload.beeId !== "string") return;
  const projectId = projectForSpawned(payload);
  if (projectId === QUEEN_PROJECT_ID && !(QUEEN_PROJECT_ID in useProjectStore.getState().projects)) {
    useProjectStore.getState().addProject(makeQueenProject());
  }
  const bee: Bee = {
    id: payload.beeId,
    name: payload.name,
    origin: "orchestrator",
    command: payload.command,
    workingDir: payload.workingDir ?? null,
    status: payload.status ?? "running",
    exitCode: null,
    pid: payload.pid ?? null,
    group: null,
    type: payload.type === "agent" ? "agent" : "command",
    projectId,
    startedAt: Date.now(),
  };
  if (payload.parentBeeId) bee.parentBeeId = payload.parentBeeId;
  useBeeStore.getState().addBee(bee);
}

/**
 * After a page start: shows the bees that run in the back end but that no
 * open project's config lists (shell terminals, agents and commands added in
 * the page, bees the orchestration server started), in their project as the
 * page first added them, so that they can be seen, attached and stopped.
 * A bee whose project is not open stays unshown.
 */
export function adoptRunningBees(): void {
  const projects = Object.values(useProjectStore.getState().projects);
  const agentCommands = new Set(useSettingsStore.getState().agentTools.map((t) => t.command).filter(Boolean));
  for (const info of runningBackendBees()) {
    if (info.id in useBeeStore.getState().bees) continue;
    const type = agentCommands.has(info.command.trim().split(/\s+/)[0] ?? "") ? "agent" : "command";
    if (info.id.startsWith(`${QUEEN_PROJECT_ID}/`)) {
      handleBeeSpawned({ beeId: info.id, name: info.name, command: info.command, workingDir: info.workingDir, type });
      continue;
    }
    let project: Project | null = null;
    for (const p of projects) {
      if (info.id.startsWith(`${p.id}/`) && (!project || p.id.length > project.id.length)) project = p;
    }
    if (!project) continue;
    const terminal = /\/terminal-(\d+)$/.exec(info.id);
    if (terminal) terminalCounter = Math.max(terminalCounter, Number(terminal[1]));
    useBeeStore.getState().addBee({
      id: info.id,
      name: info.name,
      origin: "local",
      command: info.command,
      workingDir: info.workingDir ?? null,
      status: "stopped",
      exitCode: null,
      pid: null,
      group: info.group ?? null,
      type: terminal ? "terminal" : type,
      projectId: project.id,
      startedAt: null,
    });
  }
}

export function handlePromoteOrchestrator(payload: { beeId: string }): void {
  const bee = payload && useBeeStore.getState().bees[payload.beeId];
  if (!bee || bee.name.includes("Orchestrator")) return;
  useBeeStore.getState().renameBee(bee.id, `${bee.name} (Orchestrator)`, true);
}

export function handleBeeKilled(payload: { beeId: string }): void {
  if (payload && typeof payload.beeId === "string") useBeeStore.getState().removeBee(payload.beeId);
}

/** Subscribes to the four events; resolves with the function that ends them. */
export async function subscribeProjectEvents(): Promise<UnlistenFn> {
  const subs = await Promise.all([
    listen<YollConfig>("config:reloaded", (e) => handleConfigReloaded(e.payload)),
    listen<SpawnedPayload>("queen:bee-spawned", (e) => handleBeeSpawned(e.payload)),
    listen<{ beeId: string }>("queen:promote-orchestrator", (e) => handlePromoteOrchestrator(e.payload)),
    listen<{ beeId: string }>("queen:bee-killed", (e) => handleBeeKilled(e.payload)),
  ]);
  return () => subs.forEach((u) => u());
}
