// Ids the page makes from names and paths.

/**
 * Every UTF-16 code unit other than a-z, A-Z, 0-9, "-", "/", "_" and ":"
 * becomes "_" (so a character outside the BMP becomes two).
 */
export function makeIdSafe(text: string): string {
  return text.replace(/[^a-zA-Z0-9\-/_:]/g, "_");
}

/** Project folder from a config path: a trailing "/yoll.yml" removed, "." when nothing is left. */
export function projectPathFromConfig(configPath: string): string {
  const path = configPath.endsWith("/yoll.yml") ? configPath.slice(0, -"/yoll.yml".length) : configPath;
  return path === "" ? "." : path;
}

/** Project id from a config path. */
export function projectIdFromConfig(configPath: string): string {
  return makeIdSafe(projectPathFromConfig(configPath));
}

/** Id of a bee the user adds: "{projectId}/{name made id-safe}-{now in base 36}". */
export function makeUserBeeId(projectId: string, name: string, now: number = Date.now()): string {
  return `${projectId}/${makeIdSafe(name)}-${now.toString(36)}`;
}

/**
 * `id`, or when it is taken, `id` with "-2", "-3", ... behind it: the first
 * one that is free. Keeps ids unique when two names map to the same id.
 */
export function uniqueId(id: string, taken: (candidate: string) => boolean): string {
  if (!taken(id)) return id;
  for (let n = 2; ; n++) {
    const candidate = `${id}-${n}`;
    if (!taken(candidate)) return candidate;
  }
}

/**
 * A name for a new yoll.yml key: `name`, or when it is taken, "name 2",
 * "name 3", ...: the first that is free.
 */
export function numberedName(name: string, taken: (candidate: string) => boolean): string {
  if (!taken(name)) return name;
  for (let n = 2; ; n++) {
    const candidate = `${name} ${n}`;
    if (!taken(candidate)) return candidate;
  }
}

/**
 * Id of a new workspace: the name lower-cased, runs of white space as "-",
 * everything but a-z, 0-9 and "-" dropped, then "-" and the time in ms.
 */
export function makeWorkspaceId(name: string, now: number = Date.now()): string {
  const base = name
    .toLowerCase()
    .replace(/\s+/g, "-")
    .replace(/[^a-z0-9-]/g, "");
  return `${base}-${now}`;
}

/**
 * Resolves a bee's working folder against its project's folder: an absolute
 * path (or one starting with "~") stays; a relative one is joined to the
 * project folder, so it never depends on the application's working folder.
 */
export function resolveWorkingDir(workingDir: string | null | undefined, projectPath: string): string | null {
  if (workingDir == null || workingDir === "") return projectPath === "" ? null : projectPath;
  if (workingDir.startsWith("/") || workingDir.startsWith("~") || projectPath === "") return workingDir;
  const base = projectPath.endsWith("/") ? projectPath.slice(0, -1) : projectPath;
  const parts: string[] = [];
  for (const seg of workingDir.split("/")) {
    if (seg === "" || seg === ".") continue;
    parts.push(seg);
  }
  if (parts.length === 0) return base === "" ? "/" : base;
  return `${base === "" ? "" : base}/${parts.join("/")}`;
}
