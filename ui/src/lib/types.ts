// Records shared between the page and the back end.

export type BeeStatus = "running" | "stopped" | "crashed";
export type BeeType = "agent" | "terminal" | "command";

/** How to run a bee; snake_case keys, as in yoll.yml and on the IPC. */
export interface BeeConfig {
  command: string;
  working_dir?: string | null;
  auto_start?: boolean;
  auto_restart?: boolean;
  restart_when_changed?: string[];
  env?: Record<string, string>;
  group?: string | null;
  type?: string;
}

/** A project's yoll.yml document. */
export interface YollConfig {
  name: string;
  icon?: string | null;
  bees: Record<string, BeeConfig>;
}

/** A bee's public record as the back end returns it. */
export interface ProcessInfo {
  id: string;
  name: string;
  command: string;
  workingDir?: string | null;
  status: BeeStatus;
  exitCode?: number | null;
  pid?: number | null;
  group?: string | null;
  /** When the process started, in milliseconds since 1970; null once it has ended. */
  startedAt?: number | null;
}

/** Payload of `bee:status:{id}`. */
export interface BeeStatusEvent {
  beeId: string;
  status: BeeStatus;
  exitCode: number | null;
}
