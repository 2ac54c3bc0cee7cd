import { afterEach, beforeEach, describe, expect, it, vi } from "vitest";
import {
  addTerminal,
  beesFromConfig,
  handleBeeKilled,
  handleBeeSpawned,
  handleConfigReloaded,
  handlePromoteOrchestrator,
  loadProject,
  paneConfigFor,
  reorderWorkspacePaths,
  resetProjectLoaderState,
  subscribeProjectEvents,
  switchWorkspace,
  terminalCommand,
} from "../../src/lib/projects";
import { makeIdSafe, makeWorkspaceId, projectIdFromConfig, projectPathFromConfig, resolveWorkingDir } from "../../src/lib/ids";
import { useBeeStore } from "../../src/stores/beeStore";
import { useProjectStore } from "../../src/stores/projectStore";
import { useSettingsStore } from "../../src/stores/settingsStore";
import { useUIStore } from "../../src/stores/uiStore";
import type { YollConfig } from "../../src/lib/types";
import { flush, installFakeBridge, removeFakeBridge, resetStores, type FakeBridge } from "./fakeBridge";

let fake: FakeBridge;
const configs: Record<string, YollConfig> = {};

beforeEach(() => {
  vi.useFakeTimers();
  fake = installFakeBridge();
  resetStores();
  resetProjectLoaderState();
  for (const k of Object.keys(configs)) delete configs[k];
  fake.reply("load_yoll_config", (a: Record<string, unknown>) => {
    const c = configs[String(a.path)];
    return c ? structuredClone(c) : Promise.reject(`Config error: Failed to read ${a.path}: missing`);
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

  it("yields null and changes nothing when the config does not load", async () => {
    expect(await loadProject("/nope/yoll.yml")).toBeNull();
    expect(useProjectStore.getState().projectOrder).toEqual([]);
    expect(useSettingsStore.getState().openProjectPaths).toEqual([]);
  });

  it("re-loading drops every bee of the project, terminals and orchestrator bees included", async () => {
    await loadProject("/srv/web/yoll.yml");
    await addTerminal("/srv/web", "/srv/web");
    handleBeeSpawned({ beeId: "queen/x-1", name: "x", command: "x", workingDir: "/srv/web/src" });
    await loadProject("/srv/web/yoll.yml");
    expect(Object.keys(useBeeStore.getState().bees)).toHaveLength(4);
    expect(useProjectStore.getState().projectOrder).toEqual(["/srv/web"]);
  });

  it("pane config takes a relative working folder from the project folder", async () => {
    await loadProject("/srv/web/yoll.yml");
    const project = useProjectStore.getState().projects["/srv/web"]!;
    const bees = useBeeStore.getState().bees;
    expect(paneConfigFor(bees["/srv/web/Claude"]!, project)).toMatchObject({ command: "claude", working_dir: "/srv/web/public" });
    expect(paneConfigFor(bees["/srv/web/Dev"]!, project)).toMatchObject({ working_dir: "/srv/web", auto_start: true });
    // The project's own copy keeps the text as written.
    expect(project.config.bees.Claude!.working_dir).toBe("public");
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
    expect(p["/one"]!.config.bees).toEqual({});
    expect(p["/two"]!.config.bees).toEqual({});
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
  it("switching opens the workspace's projects one by one and drops paths that no longer load", async () => {
    configs["/a/yoll.yml"] = { name: "a", bees: { A: { command: "a" } } };
    configs["/c/yoll.yml"] = { name: "c", bees: {} };
    const s = useSettingsStore.getState();
    s.addWorkspace({ id: "one", name: "One", projectPaths: [] });
    s.addWorkspace({ id: "two", name: "Two", projectPaths: ["/a/yoll.yml", "/gone/yoll.yml", "/c/yoll.yml"] });
    await switchWorkspace("two");
    const st = useSettingsStore.getState();
    expect(st.activeWorkspaceId).toBe("two");
    expect(st.workspaces[1]!.projectPaths).toEqual(["/a/yoll.yml", "/c/yoll.yml"]);
    expect(useProjectStore.getState().projectOrder).toEqual(["/a", "/c"]);
    expect(useProjectStore.getState().activeProjectId).toBe("/a");
    expect(useUIStore.getState().view.activeBeeId).toBe("/a/A");
    // Already open: nothing is loaded again, nothing becomes active.
    fake.clearCalls();
    await switchWorkspace("one");
    await switchWorkspace("two");
    expect(fake.callsOf("load_yoll_config")).toHaveLength(0);
    expect(useProjectStore.getState().activeProjectId).toBeNull();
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
