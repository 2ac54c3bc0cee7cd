import { afterEach, beforeEach, describe, expect, it, vi } from "vitest";
import {
  addTerminal,
  adoptRunningBees,
  beesFromConfig,
  handleBeeKilled,
  handleBeeSpawned,
  handleConfigReloaded,
  handlePromoteOrchestrator,
  addProjectFolder,
  configEntryKeyOf,
  loadProject,
  openProject,
  paneConfigFor,
  reorderWorkspacePaths,
  resetProjectLoaderState,
  subscribeProjectEvents,
  switchWorkspace,
  terminalCommand,
} from "../../src/lib/projects";
import { makeIdSafe, makeWorkspaceId, projectIdFromConfig, projectPathFromConfig, resolveWorkingDir } from "../../src/lib/ids";
import { loadBackendBees, useBeeStore } from "../../src/stores/beeStore";
import { useProjectStore } from "../../src/stores/projectStore";
import { useSettingsStore } from "../../src/stores/settingsStore";
import { useUIStore } from "../../src/stores/uiStore";
import type { YollConfig } from "../../src/lib/types";
import { flush, installFakeBridge, removeFakeBridge, resetStores, type FakeBridge } from "./fakeBridge";

let fake: FakeBridge;
const configs: Record<string, YollConfig> = {};
const broken: Record<string, string> = {};

beforeEach(() => {
  vi.useFakeTimers();
  fake = installFakeBridge();
  resetStores();
  resetProjectLoaderState();
  for (const k of Object.keys(configs)) delete configs[k];
  for (const k of Object.keys(broken)) delete broken[k];
  fake.reply("load_yoll_config", (a: Record<string, unknown>) => {
    const c = configs[String(a.path)];
    if (String(a.path) in broken) return Promise.reject(broken[String(a.path)]);
    return c
      ? structuredClone(c)
      : Promise.reject(`Config error: Failed to read ${a.path}: No such file or directory (os error 2)`);
  });
  fake.reply("get_user_shell", "/bin/zsh");
});
afterEach(() => {
  vi.clearAllTimers();
  vi.useRealTimers();
  removeFakeBridge();
});

describe("ids and paths", () => {
  it.each([
    ["/work/web app/yoll.yml", "/work/web app", "/work/web_app"],
    ["/yoll.yml", ".", "_"],
    ["/srv/app/yoll.yaml", "/srv/app/yoll.yaml", "/srv/app/yoll_yaml"],
    ["/p/😀/yoll.yml", "/p/😀", "/p/__"],
  ])("%s", (config, path, id) => {
    expect(projectPathFromConfig(config)).toBe(path);
    expect(projectIdFromConfig(config)).toBe(id);
  });

  it("makes workspace ids from names", () => {
    expect(makeWorkspaceId("Client Work!", 1700)).toBe("client-work-1700");
    expect(makeIdSafe("a:b/c-d_e f.g")).toBe("a:b/c-d_e_f_g");
  });

  it.each([
    ["public", "/srv/web", "/srv/web/public"],
    ["./a/../b", "/srv/web", "/srv/web/a/../b"],
    ["/abs", "/srv/web", "/abs"],
    ["~/x", "/srv/web", "~/x"],
    ["", "/srv/web", "/srv/web"],
    [null, "/srv/web", "/srv/web"],
    ["sub", "", "sub"],
  ])("working folder %s in %s", (wd, project, expected) => {
    expect(resolveWorkingDir(wd, project)).toBe(expected);
  });
});

describe("loadProject", () => {
  beforeEach(() => {
    configs["/srv/web/yoll.yml"] = {
      name: "web",
      icon: null,
      bees: {
        Dev: { command: "npm run dev", auto_start: true },
        Claude: { command: "claude", type: "agent", working_dir: "public" },
        "a b": { command: "one", group: "g" },
        a_b: { command: "two", type: "terminal" },
      },
    };
  });

  it("adds the project and one stopped bee per entry, in order, with unique ids", async () => {
    useSettingsStore.getState().addWorkspace({ id: "w", name: "W", projectPaths: [] });
    const id = await loadProject("/srv/web/yoll.yml");
    expect(id).toBe("/srv/web");
    const bees = Object.values(useBeeStore.getState().bees);
    expect(bees.map((b) => b.id)).toEqual(["/srv/web/Dev", "/srv/web/Claude", "/srv/web/a_b", "/srv/web/a_b-2"]);
    expect(bees.map((b) => b.type)).toEqual(["command", "agent", "command", "command"]);
    expect(bees[1]).toMatchObject({ name: "Claude", configKey: "Claude", workingDir: "/srv/web/public", status: "stopped" });
    expect(bees[0]!.workingDir).toBe("/srv/web");
    expect(bees[2]!.group).toBe("g");
    expect(useUIStore.getState().view.activeBeeId).toBe("/srv/web/Dev");
    expect(useProjectStore.getState()).toMatchObject({ projectOrder: ["/srv/web"], activeProjectId: "/srv/web" });
    const s = useSettingsStore.getState();
    expect(s.workspaces[0]!.projectPaths).toEqual(["/srv/web/yoll.yml"]);
    expect(s.openProjectPaths).toEqual(["/srv/web/yoll.yml"]);
  });

  it("yields null and changes nothing when the config file is gone", async () => {
    expect(await loadProject("/nope/yoll.yml")).toBeNull();
    expect(useProjectStore.getState().projectOrder).toEqual([]);
    expect(useSettingsStore.getState().openProjectPaths).toEqual([]);
  });

  it.each([
    // name, error, whether the folder exists, missing
    ["invalid YAML", "Config error: Failed to parse YAML: bad indentation", true, false],
    ["an unreadable file", "Config error: Failed to read /x/yoll.yml: Permission denied (os error 13)", true, false],
    ["a file gone from its folder", "Config error: Failed to read /x/yoll.yml: No such file or directory (os error 2)", true, true],
    ["a folder that is not there (a disk not mounted)", "Config error: Failed to read /x/yoll.yml: No such file or directory (os error 2)", false, false],
  ])("a config that does not load: %s", async (_n, error, folderExists, missing) => {
    broken["/x/yoll.yml"] = error;
    fake.reply("path_exists", (a: Record<string, unknown>) => a.path === "/x" && folderExists);
    const r = await openProject("/x/yoll.yml");
    expect(r).toEqual({ ok: false, id: "/x", missing, error });
    const project = useProjectStore.getState().projects["/x"];
    if (missing) {
      expect(project).toBeUndefined();
      expect(useSettingsStore.getState().openProjectPaths).toEqual([]);
    } else {
      expect(project).toMatchObject({ name: "x", path: "/x", configPath: "/x/yoll.yml", config: null, loadError: error });
      expect(useSettingsStore.getState().openProjectPaths).toEqual(["/x/yoll.yml"]);
    }
  });

  it("a project that did not load is tried again on config:reloaded and comes up with its bees", async () => {
    broken["/x/yoll.yml"] = "Config error: Failed to parse YAML: bad indentation";
    await openProject("/x/yoll.yml");
    delete broken["/x/yoll.yml"];
    configs["/x/yoll.yml"] = { name: "x", bees: { Web: { command: "web" } } };
    handleConfigReloaded({ name: "other", bees: {} });
    await flush(10);
    const project = useProjectStore.getState().projects["/x"]!;
    expect(project.loadError).toBeUndefined();
    expect(project.config!.bees).toEqual({ Web: { command: "web" } });
    expect(useBeeStore.getState().bees["/x/Web"]).toBeDefined();
  });

  it("an open project whose file breaks keeps its bees and shows why", async () => {
    await loadProject("/srv/web/yoll.yml");
    broken["/srv/web/yoll.yml"] = "Config error: Failed to parse YAML: tab";
    await openProject("/srv/web/yoll.yml");
    const project = useProjectStore.getState().projects["/srv/web"]!;
    expect(project.loadError).toBe("Config error: Failed to parse YAML: tab");
    expect(project.config!.name).toBe("web");
    expect(Object.keys(useBeeStore.getState().bees)).toHaveLength(4);
  });

  it("re-loading keeps what is known of the config bees' processes and drops the project's other bees", async () => {
    await loadProject("/srv/web/yoll.yml");
    await addTerminal("/srv/web", "/srv/web");
    handleBeeSpawned({ beeId: "queen/x-1", name: "x", command: "x", workingDir: "/srv/web/src" });
    const s = useBeeStore.getState();
    s.updateBeeStatus("/srv/web/Dev", "running");
    s.addBee({ ...useBeeStore.getState().bees["/srv/web/Dev"]!, pid: 4321 });
    s.updateBeeStatus("/srv/web/Claude", "crashed", 2);
    const devBefore = useBeeStore.getState().bees["/srv/web/Dev"]!;
    configs["/srv/web/yoll.yml"]!.bees["New"] = { command: "new" };
    await loadProject("/srv/web/yoll.yml");
    const bees = useBeeStore.getState().bees;
    expect(Object.keys(bees)).toEqual(["/srv/web/Dev", "/srv/web/Claude", "/srv/web/a_b", "/srv/web/a_b-2", "/srv/web/New"]);
    expect(bees["/srv/web/Dev"]).toMatchObject({ status: "running", pid: 4321, exitCode: null, startedAt: devBefore.startedAt });
    expect(devBefore.startedAt).not.toBeNull();
    expect(bees["/srv/web/Claude"]).toMatchObject({ status: "crashed", exitCode: 2, startedAt: null });
    expect(bees["/srv/web/New"]!.status).toBe("stopped");
    expect(useProjectStore.getState().projectOrder).toEqual(["/srv/web"]);
  });

  it("asks auto_start bees to start when they first appear, not again on a re-load", async () => {
    await loadProject("/srv/web/yoll.yml");
    expect(useBeeStore.getState().pendingStarts).toEqual({ "/srv/web/Dev": "start" });
    useBeeStore.getState().takeStart("/srv/web/Dev");
    await loadProject("/srv/web/yoll.yml");
    expect(useBeeStore.getState().pendingStarts).toEqual({});
  });

  it("records where each bee came from", async () => {
    await loadProject("/srv/web/yoll.yml");
    await addTerminal("/srv/web", "/srv/web");
    handleBeeSpawned({ beeId: "queen/dev-1", name: "Dev", command: "x", workingDir: "/srv/web" });
    const bees = useBeeStore.getState().bees;
    expect(bees["/srv/web/a_b-2"]).toMatchObject({ origin: "config", configKey: "a_b" });
    expect(bees["/srv/web/terminal-1"]!.origin).toBe("local");
    expect(bees["queen/dev-1"]!.origin).toBe("orchestrator");
    // Only a config bee stands for an entry: the orchestrator's Dev runs its own command.
    const project = useProjectStore.getState().projects["/srv/web"]!;
    expect(configEntryKeyOf(bees["/srv/web/a_b-2"]!, project)).toBe("a_b");
    expect(configEntryKeyOf(bees["queen/dev-1"]!, project)).toBeNull();
    expect(paneConfigFor(bees["queen/dev-1"]!, project)).toMatchObject({ command: "x", auto_start: false });
  });

  it("pane config takes a relative working folder from the project folder", async () => {
    await loadProject("/srv/web/yoll.yml");
    const project = useProjectStore.getState().projects["/srv/web"]!;
    const bees = useBeeStore.getState().bees;
    expect(paneConfigFor(bees["/srv/web/Claude"]!, project)).toMatchObject({ command: "claude", working_dir: "/srv/web/public" });
    expect(paneConfigFor(bees["/srv/web/Dev"]!, project)).toMatchObject({ working_dir: "/srv/web", auto_start: true });
    // The project's own copy keeps the text as written.
    expect(project.config!.bees.Claude!.working_dir).toBe("public");
  });
});

describe("addTerminal", () => {
  it("numbers terminals across projects and asks the shell once", async () => {
    const a = await addTerminal("A", "/a");
    const b = await addTerminal("B", "/b");
    expect([a, b]).toEqual(["A/terminal-1", "B/terminal-2"]);
    const t = useBeeStore.getState().bees[b]!;
    expect(t).toMatchObject({ name: "Terminal 2", command: "/bin/zsh -l", type: "terminal", workingDir: "/b" });
    expect(useUIStore.getState().view.activeBeeId).toBe(b);
    expect(useProjectStore.getState().activeProjectId).toBe("B");
    expect(fake.callsOf("get_user_shell")).toHaveLength(1);
  });

  it("rejects without a record when the shell is unknown", async () => {
    fake.reject("get_user_shell", "boom");
    await expect(addTerminal("A", "/a")).rejects.toBe("boom");
    expect(useBeeStore.getState().bees).toEqual({});
  });

  it.each([
    ["/bin/zsh", "/bin/zsh -l"],
    ["C:/pwsh.exe", "C:/pwsh.exe"],
    ["powershell", "powershell"],
  ])("shell %s runs as %s", (shell, cmd) => expect(terminalCommand(shell)).toBe(cmd));
});

describe("back-end events", () => {
  const open = (path: string, name: string) => {
    configs[`${path}/yoll.yml`] = { name, bees: {} };
    return loadProject(`${path}/yoll.yml`);
  };

  it("config:reloaded applies only when exactly one open project has that name", async () => {
    await open("/one", "shop");
    await open("/two", "shop");
    await open("/three", "blog");
    handleConfigReloaded({ name: "shop", bees: { X: { command: "x" } } });
    const p = useProjectStore.getState().projects;
    expect(p["/one"]!.config!.bees).toEqual({});
    expect(p["/two"]!.config!.bees).toEqual({});
    handleConfigReloaded({ name: "blog", icon: "i.png", bees: { X: { command: "x" } } });
    expect(useProjectStore.getState().projects["/three"]!.config).toMatchObject({ icon: "i.png", bees: { X: { command: "x" } } });
    expect(useProjectStore.getState().projects["/three"]!.name).toBe("blog");
  });

  it("an orchestrator bee joins its parent's project, else the longest folder prefix, else Zudar", async () => {
    await open("/src/app", "app");
    await open("/src/app-2", "app2");
    handleBeeSpawned({ beeId: "queen/a-1", name: "a", command: "a", workingDir: "/src/app-2/x", type: "agent", pid: 9 });
    handleBeeSpawned({ beeId: "queen/b-1", name: "b", command: "b", workingDir: null, parentBeeId: "queen/a-1" });
    handleBeeSpawned({ beeId: "queen/c-1", name: "c", command: "c", parentBeeId: "gone" });
    const bees = useBeeStore.getState().bees;
    expect(bees["queen/a-1"]).toMatchObject({ projectId: "/src/app-2", type: "agent", status: "running", pid: 9 });
    expect(bees["queen/b-1"]).toMatchObject({ projectId: "/src/app-2", parentBeeId: "queen/a-1" });
    expect(bees["queen/c-1"]!.projectId).toBe("queen");
    expect(useProjectStore.getState().projects.queen).toMatchObject({ name: "Zudar", path: "", config: { name: "Zudar", bees: {} } });
  });

  it("promotion renames once and never a bee named Orchestrator; kills remove the record", async () => {
    await open("/p", "p");
    handleBeeSpawned({ beeId: "queen/pl-1", name: "Planner", command: "claude", workingDir: "/p" });
    handleBeeSpawned({ beeId: "queen/z-1", name: "Zudar Orchestrator", command: "claude", workingDir: "/p" });
    for (let i = 0; i < 2; i++) {
      handlePromoteOrchestrator({ beeId: "queen/pl-1" });
      handlePromoteOrchestrator({ beeId: "queen/z-1" });
      handlePromoteOrchestrator({ beeId: "queen/unknown" });
    }
    const bees = useBeeStore.getState().bees;
    expect(bees["queen/pl-1"]).toMatchObject({ name: "Planner (Orchestrator)", renamedManually: true });
    expect(bees["queen/z-1"]!.name).toBe("Zudar Orchestrator");
    handleBeeKilled({ beeId: "queen/pl-1" });
    handleBeeKilled({ beeId: "queen/pl-1" });
    expect(useBeeStore.getState().bees["queen/pl-1"]).toBeUndefined();
  });

  it("hears the four events while subscribed", async () => {
    const stop = await subscribeProjectEvents();
    fake.emit("queen:bee-spawned", { beeId: "queen/q-1", name: "q", command: "q" });
    expect(useBeeStore.getState().bees["queen/q-1"]).toBeDefined();
    stop();
    fake.emit("queen:bee-killed", { beeId: "queen/q-1" });
    expect(useBeeStore.getState().bees["queen/q-1"]).toBeDefined();
  });
});

describe("workspaces", () => {
  it("switching opens the workspace's projects one by one and drops paths whose file is gone", async () => {
    configs["/a/yoll.yml"] = { name: "a", bees: { A: { command: "a" } } };
    configs["/c/yoll.yml"] = { name: "c", bees: {} };
    broken["/b/yoll.yml"] = "Config error: Failed to parse YAML: oops";
    const s = useSettingsStore.getState();
    s.addWorkspace({ id: "one", name: "One", projectPaths: [] });
    s.addWorkspace({ id: "two", name: "Two", projectPaths: ["/a/yoll.yml", "/gone/yoll.yml", "/b/yoll.yml", "/c/yoll.yml"] });
    await switchWorkspace("two");
    const st = useSettingsStore.getState();
    expect(st.activeWorkspaceId).toBe("two");
    expect(st.workspaces[1]!.projectPaths).toEqual(["/a/yoll.yml", "/b/yoll.yml", "/c/yoll.yml"]);
    expect(useProjectStore.getState().projectOrder).toEqual(["/a", "/b", "/c"]);
    expect(useProjectStore.getState().projects["/b"]!.loadError).toBe("Config error: Failed to parse YAML: oops");
    expect(useProjectStore.getState().activeProjectId).toBe("/a");
    expect(useUIStore.getState().view.activeBeeId).toBe("/a/A");
    // Already open: nothing is loaded again but the one that did not load, which is the one opened.
    fake.clearCalls();
    await switchWorkspace("one");
    await switchWorkspace("two");
    expect(fake.callsOf("load_yoll_config")).toEqual([{ path: "/b/yoll.yml" }]);
    expect(useProjectStore.getState().activeProjectId).toBe("/b");
    await switchWorkspace("nope");
    expect(useSettingsStore.getState().activeWorkspaceId).toBe("two");
  });

  it.each([
    // [workspace paths, open order after a move, result]
    [["a", "b", "c"], ["c", "a", "b"], ["c", "a", "b"]],
    [["a", "x", "b", "y"], ["b", "a"], ["b", "x", "a", "y"]],
    [["x", "a", "b"], ["b", "z", "a"], ["x", "b", "a"]],
  ])("reorder keeps the paths of projects that are not open: %j", (ws, order, expected) => {
    expect(reorderWorkspacePaths(ws, order)).toEqual(expected);
  });

  it("beesFromConfig copies no run flags into records", () => {
    const [b] = beesFromConfig("p", "/p", { name: "p", bees: { x: { command: "x", auto_start: true, env: { A: "1" } } } });
    expect(b).not.toHaveProperty("auto_start");
    expect(b).not.toHaveProperty("env");
  });
});

describe("Add project", () => {
  beforeEach(() => {
    useSettingsStore.getState().addWorkspace({ id: "w", name: "Work", projectPaths: ["/listed/yoll.yml"] });
  });

  it.each([
    // name, folder, its config (or the error it fails with), result, setup dialog for
    ["a loadable config opens", "/ok", { name: "ok", bees: {} }, "opened", null],
    ["no yoll.yml goes to the setup dialog", "/fresh", null, "setup", "/fresh"],
    // The dialog asks before it replaces the file, and keeps it as yoll.yml.bak.
    ["an invalid yoll.yml opens with its error and goes to the setup dialog", "/typo", "Config error: Failed to parse YAML: x", "setup", "/typo"],
    ["a folder a workspace lists is only named", "/listed", { name: "l", bees: {} }, "listed", null],
  ] as const)("%s", async (_n, folder, content, result, setup) => {
    if (typeof content === "string") broken[`${folder}/yoll.yml`] = content;
    else if (content) configs[`${folder}/yoll.yml`] = content as YollConfig;
    const r = await addProjectFolder(folder);
    expect(r.result).toBe(result);
    expect(useUIStore.getState().setupProjectDir).toBe(setup);
    if (result === "listed") expect(r.workspace).toBe("Work");
    if (typeof content === "string") expect(useProjectStore.getState().projects[folder]!.loadError).toBe(content);
  });

  it("a listed project that did not load is tried again", async () => {
    broken["/listed/yoll.yml"] = "Config error: Failed to parse YAML: x";
    await openProject("/listed/yoll.yml");
    delete broken["/listed/yoll.yml"];
    configs["/listed/yoll.yml"] = { name: "l", bees: {} };
    expect((await addProjectFolder("/listed")).result).toBe("opened");
    expect(useProjectStore.getState().projects["/listed"]!.loadError).toBeUndefined();
  });
});

// A page that starts while bees run (a reload) shows them as they are: the
// bees of the config take the back end's status, pid and start time, and the
// running bees no config lists come back into their project.
describe("a page started while bees run", () => {
  const info = (id: string, extra: Record<string, unknown> = {}) => ({
    id,
    name: id.split("/").pop(),
    command: "sleep 9",
    workingDir: "/srv/web",
    status: "running",
    exitCode: null,
    pid: 4242,
    group: null,
    startedAt: 1_700_000_000_000,
    ...extra,
  });

  it("shows each bee with what the back end says of it, and the running ones no config lists", async () => {
    configs["/srv/web/yoll.yml"] = { name: "web", icon: null, bees: { Dev: { command: "npm run dev" }, Test: { command: "t" } } };
    fake.reply("list_bees", [
      info("/srv/web/Dev"),
      info("/srv/web/Test", { status: "crashed", exitCode: 3, pid: null, startedAt: null }),
      info("/srv/web/terminal-4", { name: "Terminal 4", command: "/bin/zsh -l" }),
      info("/srv/web/claude-lx2", { name: "Claude", command: "claude --resume", pid: 77 }),
      info("/srv/other/Dev", { pid: 5 }),
    ]);
    await loadBackendBees();
    await loadProject("/srv/web/yoll.yml");
    adoptRunningBees();
    const bees = useBeeStore.getState().bees;
    expect(bees["/srv/web/Dev"]).toMatchObject({ status: "running", pid: 4242, startedAt: 1_700_000_000_000, origin: "config" });
    expect(bees["/srv/web/Test"]).toMatchObject({ status: "crashed", exitCode: 3, pid: null, startedAt: null });
    expect(bees["/srv/web/terminal-4"]).toMatchObject({ status: "running", type: "terminal", origin: "local", name: "Terminal 4" });
    expect(bees["/srv/web/claude-lx2"]).toMatchObject({ status: "running", type: "agent", pid: 77, projectId: "/srv/web" });
    expect(bees["/srv/other/Dev"]).toBeUndefined();
    // A new terminal does not take the id of one that runs.
    expect(await addTerminal("/srv/web", "/srv/web")).toBe("/srv/web/terminal-5");
  });

  it("takes the back end's word once: a bee added again later starts from the page's own record", async () => {
    configs["/srv/web/yoll.yml"] = { name: "web", icon: null, bees: { Dev: { command: "npm run dev" } } };
    fake.reply("list_bees", [info("/srv/web/Dev")]);
    await loadBackendBees();
    await loadProject("/srv/web/yoll.yml");
    useBeeStore.getState().updateBeeStatus("/srv/web/Dev", "stopped");
    useBeeStore.getState().removeBee("/srv/web/Dev");
    await loadProject("/srv/web/yoll.yml");
    expect(useBeeStore.getState().bees["/srv/web/Dev"]).toMatchObject({ status: "stopped", pid: null });
  });
});
