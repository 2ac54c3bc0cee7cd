// Changes to a project's yoll.yml made from the page: the project settings
// view's edits, the add-command dialog's new bee, and the rules both follow.
// Every change goes into the project store's copy first, then the whole file
// is written again from that copy through one of the writers.
import { invoke } from "./shell";
import { makeUserBeeId, numberedName, resolveWorkingDir, uniqueId } from "./ids";
import type { BeeConfig, YollConfig } from "./types";
import type { Bee } from "../stores/beeStore";
import { useProjectStore, type Project } from "../stores/projectStore";

/**
 * Puts the changed configuration into the project store, then writes the
 * project's yoll.yml with the writer's text. Resolves true when the file was
 * written; a refusal leaves the store's copy changed and the file as it was.
 */
export async function saveProjectConfig(
  project: Project,
  config: YollConfig,
  writer: (config: YollConfig) => string,
): Promise<boolean> {
  useProjectStore.getState().updateProjectConfig(project.id, config);
  try {
    await invoke("create_yoll_config", { path: project.configPath, configYaml: writer(config) });
    return true;
  } catch {
    return false;
  }
}

/** The configuration with the entry under `key` changed; the entry keeps its place. */
export function withEntryChange(config: YollConfig, key: string, change: Partial<BeeConfig>): YollConfig {
  const entry = config.bees[key];
  if (!entry) return config;
  return { ...config, bees: { ...config.bees, [key]: { ...entry, ...change } } };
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
 * name and stands for no entry. `idTaken` tells the ids already in use.
 */
export function planAddCommand(
  input: AddCommandInput,
  project: Project,
  now: number,
  idTaken: (id: string) => boolean,
): AddCommandPlan | null {
  const command = input.command.trim();
  let name = finalAddName(input.type, input.name, command);
  if (name === "" || command === "") return null;
  const toFile = input.saveToConfig && project.config !== null;
  if (toFile) {
    const keys = project.config!.bees;
    name = numberedName(name, (candidate) => Object.prototype.hasOwnProperty.call(keys, candidate));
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
