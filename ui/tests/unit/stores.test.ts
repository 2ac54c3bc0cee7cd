import { afterEach, beforeEach, describe, expect, it, vi } from "vitest";
import { reportBeeStatus, useBeeStore, type Bee } from "../../src/stores/beeStore";
import { useProjectStore } from "../../src/stores/projectStore";
import { applyTheme, currentResolvedTheme, followDesktopTheme, getResolvedTheme, useUIStore } from "../../src/stores/uiStore";
import { applyMetricsUpdate, startMetricsListener, useMetricsStore } from "../../src/stores/metricsStore";
import { applyTokensUpdate, startTokensListener, useTokenStore } from "../../src/stores/tokenStore";
import { beeRecord, flush, installFakeBridge, removeFakeBridge, resetStores, type FakeBridge } from "./fakeBridge";

let fake: FakeBridge;
let prefersLight = false;

beforeEach(() => {
  vi.useFakeTimers();
  fake = installFakeBridge();
  resetStores();
  prefersLight = false;
  window.matchMedia = ((q: string) => ({ matches: q.includes("light") && prefersLight })) as unknown as typeof window.matchMedia;
});
afterEach(() => {
  vi.clearAllTimers();
  vi.useRealTimers();
  removeFakeBridge();
});

const bee = (id: string, projectId = "p", extra: Partial<Bee> = {}): Bee => beeRecord(id, { command: "run", projectId, ...extra });

const activeBee = () => useUIStore.getState().view.activeBeeId;

describe("bee store", () => {
  it("makes the first bee active and keeps it as more arrive; replaces in place", () => {
    const s = useBeeStore.getState();
    s.addBee(bee("p/a"));
    s.addBee(bee("p/b"));
    s.addBee(bee("p/a", "p", { name: "A2" }));
    const st = useBeeStore.getState();
    expect(activeBee()).toBe("p/a");
    expect(Object.keys(st.bees)).toEqual(["p/a", "p/b"]);
    expect(st.bees["p/a"]!.name).toBe("A2");
  });

  it("removing the active bee activates the first left, of any project", () => {
    const s = useBeeStore.getState();
    s.addBee(bee("q/x", "q"));
    s.addBee(bee("p/a"));
    useUIStore.getState().setActiveBee("p/a");
    s.removeBee("p/a");
    expect(activeBee()).toBe("q/x");
    s.clearBeesForProject("q");
    expect(activeBee()).toBeNull();
  });

  it("keeps the first start time across running reports and clears it otherwise", () => {
    const s = useBeeStore.getState();
    s.addBee(bee("p/a"));
    vi.setSystemTime(1000);
    s.updateBeeStatus("p/a", "running");
    vi.setSystemTime(2000);
    s.updateBeeStatus("p/a", "running");
    expect(useBeeStore.getState().bees["p/a"]!.startedAt).toBe(1000);
    s.updateBeeStatus("p/a", "crashed");
    expect(useBeeStore.getState().bees["p/a"]).toMatchObject({ status: "crashed", exitCode: null, startedAt: null });
    const before = useBeeStore.getState().bees;
    s.updateBeeStatus("nope", "running");
    expect(useBeeStore.getState().bees).toBe(before);
  });

  it("an automatic rename keeps a manual rename's mark", () => {
    const s = useBeeStore.getState();
    s.addBee(bee("p/a"));
    s.renameBee("p/a", "Mine");
    s.renameBee("p/a", "title", false);
    expect(useBeeStore.getState().bees["p/a"]).toMatchObject({ name: "title", renamedManually: true });
  });
});

describe("status reports of the panes", () => {
  const statuses = () =>
    Object.fromEntries(Object.values(useBeeStore.getState().bees).map((b) => [b.id, [b.status, b.exitCode]]));
  const updates = () => {
    const seen: Record<string, Bee>[] = [];
    useBeeStore.subscribe((s, prev) => {
      if (s.bees !== prev.bees) seen.push(s.bees);
    });
    return seen;
  };

  it("those of one frame are stored together, in the order each bee sent them", () => {
    const s = useBeeStore.getState();
    for (const id of ["p/a", "p/b", "p/c", "p/d", "p/e"]) s.addBee(bee(id));
    s.updateBeeStatus("p/e", "running");
    const seen = updates();
    vi.setSystemTime(5000);
    const reports: [string, Bee["status"], number | null][] = [
      ["p/a", "running", null],
      ["p/b", "running", null],
      ["p/a", "crashed", 3],
      ["p/c", "crashed", 1],
      ["p/c", "running", null],
      ["p/e", "running", null],
      ["p/gone", "running", null],
    ];
    for (const [id, status, code] of reports) reportBeeStatus(id, status, code);
    expect(seen).toEqual([]);
    vi.advanceTimersToNextFrame();
    expect(seen).toHaveLength(1);
    expect(statuses()).toEqual({
      "p/a": ["crashed", 3],
      "p/b": ["running", null],
      "p/c": ["running", null],
      "p/d": ["stopped", null],
      "p/e": ["running", null],
    });
    expect(useBeeStore.getState().bees["p/c"]!.startedAt).toBe(5000);
    // A report that changes nothing leaves the records as they are.
    const before = useBeeStore.getState().bees;
    reportBeeStatus("p/b", "running");
    vi.advanceTimersToNextFrame();
    expect(useBeeStore.getState().bees).toBe(before);
  });

  it("a window that draws no frame still gets them, a little later", () => {
    vi.spyOn(window, "requestAnimationFrame").mockImplementation(() => 0);
    useBeeStore.getState().addBee(bee("p/a"));
    reportBeeStatus("p/a", "running");
    vi.advanceTimersByTime(50);
    expect(statuses()["p/a"]).toEqual(["stopped", null]);
    vi.advanceTimersByTime(100);
    expect(statuses()["p/a"]).toEqual(["running", null]);
  });

  it("any other change of the bees comes after the reports already waiting", () => {
    const s = useBeeStore.getState();
    s.addBee(bee("p/a"));
    s.addBee(bee("p/b"));
    reportBeeStatus("p/a", "running");
    reportBeeStatus("p/b", "running");
    // Stopped by the user before the frame: the stop, which came last, holds.
    s.updateBeeStatus("p/a", "stopped");
    expect(statuses()).toEqual({ "p/a": ["stopped", null], "p/b": ["running", null] });
    reportBeeStatus("p/b", "crashed", 2);
    s.renameBee("p/b", "B");
    expect(useBeeStore.getState().bees["p/b"]).toMatchObject({ name: "B", status: "crashed", exitCode: 2 });
    vi.advanceTimersToNextFrame();
    expect(statuses()).toEqual({ "p/a": ["stopped", null], "p/b": ["crashed", 2] });
  });

  it.each([
    ["a rename", () => useBeeStore.getState().renameBee("p/b", "B"), { "p/b": { name: "B" } }],
    ["a new command", () => useBeeStore.getState().setBeeCommand("p/b", "run again"), { "p/b": { command: "run again" } }],
    ["a removal", () => useBeeStore.getState().removeBee("p/b"), { "p/b": null }],
    ["a project's bees cleared", () => useBeeStore.getState().clearBeesForProject("q"), { "q/c": null }],
    ["a rename of a bee no longer there", () => useBeeStore.getState().renameBee("p/gone", "G"), {}],
  ] as const)("%s with reports waiting is one update, made after them", (_, change, changed: Record<string, object | null>) => {
    const s = useBeeStore.getState();
    for (const b of [bee("p/a"), bee("p/b"), bee("q/c", "q")]) s.addBee(b);
    for (const id of ["p/a", "p/b", "q/c"]) reportBeeStatus(id, "running");
    reportBeeStatus("p/b", "crashed", 2);
    let notified = 0;
    useBeeStore.subscribe(() => notified++);
    change();
    expect(notified).toBe(1);
    const reported = { "p/a": { status: "running" }, "p/b": { status: "crashed", exitCode: 2 }, "q/c": { status: "running" } };
    const want = Object.entries(reported)
      .filter(([id]) => changed[id] !== null)
      .map(([id, fields]) => [id, expect.objectContaining({ ...fields, ...changed[id] })]);
    expect(useBeeStore.getState().bees).toEqual(Object.fromEntries(want));
    vi.advanceTimersToNextFrame();
    vi.advanceTimersByTime(1000);
    expect(notified).toBe(1);
  });
});

describe("the view: one of a bee, the project settings and the settings view in front", () => {
  const view = () => useUIStore.getState().view;

  it("choosing a bee or the project settings closes the settings view, and the reverse", () => {
    const ui = useUIStore.getState();
    useBeeStore.getState().addBee(bee("p/a"));
    ui.openSettings();
    expect(view()).toEqual({ activeBeeId: null, cover: "settings" });
    ui.setActiveBee("p/a");
    expect(view()).toEqual({ activeBeeId: "p/a", cover: null });
    ui.openSettings();
    ui.setShowProjectSettings(true);
    expect(view()).toEqual({ activeBeeId: null, cover: "projectSettings" });
    ui.setActiveBee("p/a");
    expect(view()).toEqual({ activeBeeId: "p/a", cover: null });
  });

  it("closing one cover leaves the other; another workspace keeps only the settings view", () => {
    const ui = useUIStore.getState();
    ui.setShowProjectSettings(true);
    ui.closeSettings();
    expect(view().cover).toBe("projectSettings");
    ui.openSettings();
    ui.setShowProjectSettings(false);
    expect(view().cover).toBe("settings");
    ui.clearActiveBee();
    expect(view()).toEqual({ activeBeeId: null, cover: "settings" });
    ui.setShowProjectSettings(true);
    ui.clearActiveBee();
    expect(view()).toEqual({ activeBeeId: null, cover: null });
  });

  it("a bee that arrives while a cover is open becomes active behind it", () => {
    useUIStore.getState().openSettings();
    useBeeStore.getState().addBee(bee("p/a"));
    expect(view()).toEqual({ activeBeeId: "p/a", cover: "settings" });
    useUIStore.getState().closeSettings();
    expect(view()).toEqual({ activeBeeId: "p/a", cover: null });
  });
});

describe("project store", () => {
  const project = (id: string) => ({ id, name: id, path: `/${id}`, configPath: `/${id}/yoll.yml`, config: { name: id, bees: {} } });

  it("orders, reorders and removes", () => {
    const s = useProjectStore.getState();
    ["a", "b", "c"].forEach((id) => s.addProject(project(id)));
    s.reorderProjects(0, 2);
    expect(useProjectStore.getState().projectOrder).toEqual(["b", "c", "a"]);
    expect(useProjectStore.getState().activeProjectId).toBe("a");
    s.removeProject("a");
    expect(useProjectStore.getState().activeProjectId).toBe("b");
    expect(useProjectStore.getState().activeProject()!.id).toBe("b");
  });

  it("a config update keeps the project's own name", () => {
    const s = useProjectStore.getState();
    s.addProject(project("a"));
    s.updateProjectConfig("a", { name: "renamed", bees: {} });
    expect(useProjectStore.getState().projects.a).toMatchObject({ name: "a", config: { name: "renamed" } });
  });
});

describe("ui store and theme", () => {
  it("toggles dark, light, system and saves each", () => {
    const themes: string[] = [];
    for (let i = 0; i < 3; i++) {
      useUIStore.getState().toggleTheme();
      themes.push(useUIStore.getState().theme);
    }
    expect(themes).toEqual(["dark", "light", "system"]);
    expect(fake.callsOf("save_settings").map((a) => JSON.parse(String(a.json)).theme)).toEqual(themes);
  });

  it("resolves system by the web view's preference until the desktop's is known; the window gets no theme", () => {
    prefersLight = true;
    expect(getResolvedTheme("system")).toBe("light");
    applyTheme("system");
    expect(document.documentElement.getAttribute("data-theme")).toBe("light");
    expect(fake.callsOf("window.setTheme").at(-1)).toEqual({ theme: null });
    applyTheme("dark");
    expect(fake.callsOf("window.setTheme").at(-1)).toEqual({ theme: "dark" });
    prefersLight = false;
    applyTheme("system");
    expect(document.documentElement.hasAttribute("data-theme")).toBe(false);
  });

  it("system follows the desktop's preference and its changes; an explicit theme does not", async () => {
    prefersLight = false;
    fake.desktopTheme = "light";
    useUIStore.getState().setTheme("system");
    const stop = followDesktopTheme();
    await flush();
    expect(currentResolvedTheme()).toBe("light");
    expect(document.documentElement.getAttribute("data-theme")).toBe("light");
    fake.setDesktopTheme("dark");
    expect(document.documentElement.hasAttribute("data-theme")).toBe(false);
    useUIStore.getState().setTheme("light");
    fake.setDesktopTheme("dark");
    fake.setDesktopTheme("light");
    fake.setDesktopTheme("dark");
    expect(document.documentElement.getAttribute("data-theme")).toBe("light");
    stop();
    useUIStore.getState().setTheme("system");
    fake.setDesktopTheme("light");
    expect(currentResolvedTheme()).toBe("dark");
  });

  it("toggles the changes panel per bee", () => {
    const s = useUIStore.getState();
    s.toggleChangesPanel("a");
    s.toggleChangesPanel("b");
    expect(useUIStore.getState().changesPanelBeeId).toBe("b");
    s.toggleChangesPanel("b");
    expect(useUIStore.getState().changesPanelBeeId).toBeNull();
  });
});

describe("metrics and token stores", () => {
  it("subscribe once and keep entries of bees missing from a later event", async () => {
    startMetricsListener();
    startMetricsListener();
    startTokensListener();
    await flush();
    expect(fake.listenerCount("metrics:update")).toBe(1);
    fake.emit("metrics:update", {
      processes: [
        { beeId: "a", pid: 1, cpuPercent: 5, memoryBytes: 10 },
        { beeId: "b", pid: 2, cpuPercent: null, memoryBytes: 20 },
      ],
    });
    fake.emit("metrics:update", { processes: [{ beeId: "b", pid: 2, cpuPercent: 7, memoryBytes: 30 }] });
    const m = useMetricsStore.getState().metrics;
    expect(m.a!.cpuPercent).toBe(5);
    expect(m.b!.memoryBytes).toBe(30);
    fake.emit("tokens:update", {
      tokens: [{ beeId: "a", inputTokens: 1, outputTokens: 2, cacheReadTokens: 3, cacheCreationTokens: 4, totalCostUsd: 0.5 }],
    });
    expect(useTokenStore.getState().tokens.a).toEqual({
      inputTokens: 1,
      outputTokens: 2,
      cacheReadTokens: 3,
      cacheCreationTokens: 4,
      totalCostUsd: 0.5,
    });
  });

  it("keep the entries whose figures did not change, and the store when none did", () => {
    applyMetricsUpdate({
      processes: [
        { beeId: "m1", pid: 1, cpuPercent: 0, memoryBytes: 10 },
        { beeId: "m2", pid: 2, cpuPercent: 3, memoryBytes: 20 },
      ],
    });
    const first = useMetricsStore.getState().metrics;
    applyMetricsUpdate({
      processes: [
        { beeId: "m1", pid: 1, cpuPercent: 0, memoryBytes: 10 },
        { beeId: "m2", pid: 2, cpuPercent: 4, memoryBytes: 20 },
      ],
    });
    const second = useMetricsStore.getState().metrics;
    expect(second.m1).toBe(first.m1);
    expect(second.m2).not.toBe(first.m2);
    expect(second.m2!.cpuPercent).toBe(4);
    // A restarted bee (new pid) with the same figures is a change.
    applyMetricsUpdate({ processes: [{ beeId: "m1", pid: 9, cpuPercent: 0, memoryBytes: 10 }] });
    expect(useMetricsStore.getState().metrics.m1!.pid).toBe(9);
    const third = useMetricsStore.getState().metrics;
    applyMetricsUpdate({ processes: [{ beeId: "m1", pid: 9, cpuPercent: 0, memoryBytes: 10 }] });
    expect(useMetricsStore.getState().metrics).toBe(third);

    const usage = { inputTokens: 1, outputTokens: 2, cacheReadTokens: 3, cacheCreationTokens: 4, totalCostUsd: 0.5 };
    applyTokensUpdate({ tokens: [{ beeId: "t1", ...usage }, { beeId: "t2", ...usage }] });
    const tokens = useTokenStore.getState().tokens;
    applyTokensUpdate({ tokens: [{ beeId: "t1", ...usage }, { beeId: "t2", ...usage, outputTokens: 5 }] });
    expect(useTokenStore.getState().tokens.t1).toBe(tokens.t1);
    expect(useTokenStore.getState().tokens.t2!.outputTokens).toBe(5);
    const after = useTokenStore.getState().tokens;
    applyTokensUpdate({ tokens: [{ beeId: "t1", ...usage }] });
    expect(useTokenStore.getState().tokens).toBe(after);
  });

  it("ignores malformed payloads", () => {
    const before = useMetricsStore.getState().metrics;
    applyMetricsUpdate(null);
    applyMetricsUpdate({ processes: "x" });
    expect(useMetricsStore.getState().metrics).toBe(before);
  });
});
