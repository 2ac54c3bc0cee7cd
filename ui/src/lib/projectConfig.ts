// Changes to a project's yoll.yml made from the page: the project settings
// view's edits, the add-command dialog's new bee, a bee's removal, and the
// rules they follow. Each is one change made to the file as it is on disk
// now (writers/yamlEdit), written only over the text it was made on; the
// project store then holds what the back end read from the new file. A write
// that fails changes nothing in the page and says why.
import { errorText, invoke } from "./shell";
import { makeUserBeeId, numberedName, resolveWorkingDir, uniqueId } from "./ids";
import { beesFromConfig } from "./projects";
import type { BeeConfig, YollConfig } from "./types";
import { useBeeStore, type Bee } from "../stores/beeStore";
import { useProjectStore, type Project } from "../stores/projectStore";
import { beeKeysOf, editConfigText, ConfigEditError, type ConfigEdit } from "../writers/yamlEdit";

export type { ConfigEdit } from "../writers/yamlEdit";

/** What saving a change came to: the change as made and the config read back, or the reason it failed. */
export type ConfigSave = { ok: true; edit: ConfigEdit; config: YollConfig } | { ok: false; error: string };

/** The back end's answer when the file changed between reading it and writing it. */
const CHANGED_MEANWHILE = / changed on disk while it was being edited$/;

/** How often a change is made again on a file that keeps changing under it. */
const ATTEMPTS = 3;

/**
 * Makes one change to a project's yoll.yml. The file is read as it is now,
 * the change made on that text (`edit` may be a function of the bee keys the
 * file holds now, for a name to be numbered past them), and the result
 * written only while the file still holds that text; a file changed in
 * between is read again. `onWritten` runs once the file holds the change,
 * before the store takes the config the back end read from it; bees for
 * entries that arrived on disk meanwhile join the sidebar then. A failure
 * leaves the page's copy as the file is and returns the back end's text.
 */
export async function saveConfigEdit(
  projectId: string,
  edit: ConfigEdit | ((keysOnDisk: string[]) => ConfigEdit),
  writer: (config: YollConfig) => string,
  onWritten?: (edit: ConfigEdit) => void,
): Promise<ConfigSave> {
  const project = useProjectStore.getState().projects[projectId];
  if (!project) return { ok: false, error: `No project ${projectId}` };
  const path = project.configPath;
  for (let attempt = 1; ; attempt++) {
    let text: string;
    let change: ConfigEdit;
    let next: string;
    try {
      text = await invoke<string>("read_yoll_config_text", { path });
      change = typeof edit === "function" ? edit(beeKeysOf(text)) : edit;
      next = editConfigText(text, change, writer);
    } catch (e) {
      return failed(project, e instanceof ConfigEditError ? e.message : errorText(e));
    }
    try {
      const config = await invoke<YollConfig>("update_yoll_config", { path, previousText: text, configYaml: next });
      if (!config || typeof config !== "object") return failed(project, "Config error: the config is not a document");
      onWritten?.(change);
      const read = takeConfig(projectId, config);
      return { ok: true, edit: change, config: read };
    } catch (e) {
      const error = errorText(e);
      if (attempt < ATTEMPTS && CHANGED_MEANWHILE.test(error)) continue;
      return failed(project, error);
    }
  }
}

/** The config as read from the file into the project store, with a bee for every entry that has none yet. */
function takeConfig(projectId: string, config: YollConfig): YollConfig {
  const bees = config.bees && typeof config.bees === "object" ? config.bees : {};
  const read = { ...config, bees };
  useProjectStore.getState().updateProjectConfig(projectId, read);
  const project = useProjectStore.getState().projects[projectId];
  if (project) addBeesForNewEntries(project, read);
  return read;
}

/** After a failure the page's copy is brought to the file as it is, when it still loads. */
async function failed(project: Project, error: string): Promise<ConfigSave> {
  try {
    const config = await invoke<YollConfig>("load_yoll_config", { path: project.configPath });
    if (config && typeof config === "object") takeConfig(project.id, config);
  } catch {
    // The file does not load: the copy stays as it was.
  }
  return { ok: false, error };
}

/**
 * Bees, stopped, for the entries of the config that no config bee of the
 * project stands for yet (added to the file by hand, by git or by an agent).
 */
export function addBeesForNewEntries(project: Project, config: YollConfig): void {
  const store = useBeeStore.getState();
  const shown = new Set(
    Object.values(store.bees)
      .filter((b) => b.projectId === project.id && b.origin === "config")
      .map((b) => b.configKey ?? b.name),
  );
  const fresh = Object.entries(config.bees).filter(([key]) => !shown.has(key));
  if (fresh.length === 0) return;
  for (const bee of beesFromConfig(project.id, project.path, { ...config, bees: Object.fromEntries(fresh) })) {
    useBeeStore.getState().addBee({ ...bee, id: uniqueId(bee.id, (c) => c in useBeeStore.getState().bees) });
  }
}

/**
 * The icon value for an image the user chose: a file inside the project
 * folder is stored relative to it, any other path whole (a sibling folder
 * whose name merely begins with the project's is outside).
 */
export function iconPathFor(projectPath: string, chosen: string): string {
  const base = projectPath.endsWith("/") ? projectPath : `${projectPath}/`;
  return projectPath !== "" && chosen.startsWith(base) && chosen.length > base.length ? chosen.slice(base.length) : chosen;
}

/** The path to read a project's icon from: as it is when absolute, else inside the folder. */
export function iconFilePath(projectPath: string, icon: string): string {
  return icon.startsWith("/") ? icon : `${projectPath}/${icon}`;
}

// ---- the add-command dialog ----

export interface AddCommandInput {
  type: "agent" | "command";
  name: string;
  command: string;
  /** As typed; empty for the project folder. */
  workingDir: string;
  autoStart: boolean;
  autoRestart: boolean;
  /** "Save to yoll.yml" (else "Store locally only"). */
  saveToConfig: boolean;
}

/**
 * The name a new bee gets before numbering: the trimmed name, or for an
 * agent without one the first word of its command with a capital first
 * letter ("claude --resume" gives "Claude"). Empty when there is none.
 */
export function finalAddName(type: "agent" | "command", name: string, command: string): string {
  const trimmed = name.trim();
  if (trimmed !== "" || type !== "agent") return trimmed;
  const word = command.trim().split(/\s/)[0] ?? "";
  return word.charAt(0).toUpperCase() + word.slice(1);
}

export interface AddCommandPlan {
  bee: Bee;
  /** The new entry of the project's yoll.yml (under the bee's name), or null when nothing is written. */
  entry: BeeConfig | null;
}

/**
 * What adding a bee with the dialog's input makes, or null for blank input.
 * A bee saved to the file is a config bee whose name and key are numbered
 * ("Dev 2", "Dev 3", ...) past the file's keys; a bee kept locally keeps its
 * name and stands for no entry. `idTaken` tells the ids already in use;
 * `keysOnDisk` the keys the file holds now, which the page may not know yet.
 */
export function planAddCommand(
  input: AddCommandInput,
  project: Project,
  now: number,
  idTaken: (id: string) => boolean,
  keysOnDisk: readonly string[] = [],
): AddCommandPlan | null {
  const command = input.command.trim();
  let name = finalAddName(input.type, input.name, command);
  if (name === "" || command === "") return null;
  const toFile = input.saveToConfig && project.config !== null;
  if (toFile) {
    const keys = project.config!.bees;
    name = numberedName(
      name,
      (candidate) => Object.prototype.hasOwnProperty.call(keys, candidate) || keysOnDisk.includes(candidate),
    );
  }
  const bee: Bee = {
    id: uniqueId(makeUserBeeId(project.id, name, now), idTaken),
    name,
    origin: toFile ? "config" : "local",
    configKey: name,
    command,
    workingDir: resolveWorkingDir(input.workingDir, project.path),
    status: "stopped",
    exitCode: null,
    pid: null,
    group: null,
    type: input.type,
    projectId: project.id,
    startedAt: null,
  };
  if (!toFile) return { bee, entry: null };
  const entry: BeeConfig = { command, auto_start: input.autoStart, auto_restart: input.autoRestart };
  if (input.type === "agent") entry.type = "agent";
  if (input.workingDir !== "") entry.working_dir = input.workingDir;
  return { bee, entry };
}

/**
 * Whether the working folder typed in the add-command dialog is a folder
 * that is there (a relative one is taken from the project folder; empty
 * means the project folder). A bee given one that is not would start in the
 * home folder instead.
 */
export async function workingDirExists(workingDir: string, projectPath: string): Promise<boolean> {
  if (workingDir === "") return true;
  const path = resolveWorkingDir(workingDir, projectPath);
  if (path === null) return true;
  try {
    return (await invoke<boolean>("path_exists", { path, directory: true })) === true;
  } catch {
    return false;
  }
}
