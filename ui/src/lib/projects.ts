// Opening projects from their yoll.yml, shell terminals, workspaces, and the
// stores kept in step with the back end's config and orchestrator events.
import { invoke, listen, type UnlistenFn } from "./shell";
import { makeIdSafe, projectIdFromConfig, projectPathFromConfig, resolveWorkingDir, uniqueId } from "./ids";
import type { BeeConfig, BeeStatus, YollConfig } from "./types";
import { useBeeStore, type Bee } from "../stores/beeStore";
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
 * The configuration a pane runs a project bee with: its entry (under its
 * config key, else its name) with a relative `working_dir` taken from the
 * project folder, or, without an entry, the bee's own command and folder.
 */
export function paneConfigFor(bee: Bee, project: Project | null | undefined): BeeConfig | null {
  if (bee.type === "terminal") {
    const c: BeeConfig = { command: bee.command, auto_start: false, auto_restart: false, env: {} };
    if (bee.workingDir != null) c.working_dir = bee.workingDir;
    return c;
  }
  if (!project) return null;
  const entry = project.config?.bees?.[bee.configKey ?? bee.name];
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

/** Opens (or re-opens) a project; the project id, or null when its config does not load. */
export async function loadProject(configPath: string): Promise<string | null> {
  const path = projectPathFromConfig(configPath);
  const id = makeIdSafe(path);
  let config: YollConfig;
  try {
    config = await invoke<YollConfig>("load_yoll_config", { path: configPath });
    if (!config || typeof config !== "object") return null;
  } catch {
    return null;
  }
  const bees = config.bees && typeof config.bees === "object" ? config.bees : {};
  config = { ...config, bees };

  useProjectStore.getState().addProject({ id, name: config.name, path, configPath, config });
  useBeeStore.getState().clearBeesForProject(id);

  const settings = useSettingsStore.getState();
  if (settings.activeWorkspaceId != null) settings.addProjectToWorkspace(settings.activeWorkspaceId, configPath);
  useSettingsStore.getState().addOpenProjectPath(configPath);

  const addBee = useBeeStore.getState().addBee;
  for (const bee of beesFromConfig(id, path, config)) addBee(bee);
  return id;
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

/** Switches the active workspace and opens its projects one after another. */
export async function switchWorkspace(workspaceId: string): Promise<void> {
  const ws = useSettingsStore.getState().workspaces.find((w) => w.id === workspaceId);
  if (!ws) return;
  useSettingsStore.getState().setActiveWorkspaceId(workspaceId);
  useUIStore.getState().clearActiveBee();
  useProjectStore.setState({ activeProjectId: null });
  const open = useProjectStore.getState().projects;
  for (const configPath of ws.projectPaths) {
    if (projectIdFromConfig(configPath) in open) continue;
    const id = await loadProject(configPath);
    if (id === null) useSettingsStore.getState().removeProjectFromWorkspace(workspaceId, configPath);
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
 * project has that name, so one project's file never lands in another.
 */
export function handleConfigReloaded(config: YollConfig): void {
  if (!config || typeof config.name !== "string") return;
  const matches = Object.values(useProjectStore.getState().projects).filter((p) => p.config?.name === config.name);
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
