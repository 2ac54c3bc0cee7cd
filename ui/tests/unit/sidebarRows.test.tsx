// The sidebar's rows and the tab bar's tabs under a stream of store updates:
// a change that concerns one bee draws that bee's row or tab again and no
// other (with hundreds of bees, each status or figure event must not redraw
// the whole list).
import { afterEach, beforeEach, describe, expect, it, vi } from "vitest";
import { act } from "react";
import { createRoot, type Root } from "react-dom/client";
import { ProjectGroup } from "../../src/components/sidebar/ProjectGroup";
import { TabBar } from "../../src/components/tabs/TabBar";
import { useBeeStore, type Bee } from "../../src/stores/beeStore";
import { useProjectStore, type Project } from "../../src/stores/projectStore";
import { useUIStore } from "../../src/stores/uiStore";
import { useMetricsStore } from "../../src/stores/metricsStore";
import { useTokenStore } from "../../src/stores/tokenStore";
import { installFakeBridge, removeFakeBridge, resetStores } from "./fakeBridge";

// Every drawing of a row, by bee id.
const drawn: string[] = [];
vi.mock("../../src/components/sidebar/BeeRow", async (original) => {
  const m = await original<typeof import("../../src/components/sidebar/BeeRow")>();
  return {
    ...m,
    BeeRow: (props: Parameters<typeof m.BeeRow>[0]) => {
      drawn.push(props.id);
      return m.BeeRow(props);
    },
  };
});

// Every drawing of a status marker, by its status (each tab draws one).
const dots: string[] = [];
vi.mock("../../src/components/common/StatusDot", async (original) => {
  const m = await original<typeof import("../../src/components/common/StatusDot")>();
  return {
    ...m,
    StatusDot: (props: Parameters<typeof m.StatusDot>[0]) => {
      dots.push(props.status);
      return m.StatusDot(props);
    },
  };
});

(globalThis as { IS_REACT_ACT_ENVIRONMENT?: boolean }).IS_REACT_ACT_ENVIRONMENT = true;

const project: Project = {
  id: "/w/many",
  name: "many",
  path: "/w/many",
  configPath: "/w/many/yoll.yml",
  config: { name: "many", icon: null, bees: {} },
};

const bee = (i: number, type: Bee["type"] = "command"): Bee => ({
  id: `/w/many/bee${i}`,
  name: `bee${i}`,
  origin: "config",
  configKey: `bee${i}`,
  command: type === "agent" ? "claude" : `sleep ${i}`,
  workingDir: "/w/many",
  status: "stopped",
  exitCode: null,
  pid: null,
  group: null,
  type,
  projectId: project.id,
  startedAt: null,
});

let root: Root;
let host: HTMLDivElement;

beforeEach(() => {
  installFakeBridge();
  resetStores();
  useProjectStore.getState().addProject(project);
  // Agents, terminals and commands: rows in all three sections.
  const bees = [bee(0, "agent"), bee(1, "agent"), bee(2, "terminal"), ...Array.from({ length: 9 }, (_, i) => bee(i + 3))];
  for (const b of bees) useBeeStore.getState().addBee(b);
  useUIStore.getState().setActiveBee(bees[0]!.id);
  host = document.createElement("div");
  document.body.appendChild(host);
  root = createRoot(host);
  act(() => {
    root.render(
      <ProjectGroup
        project={project}
        filter=""
        isActiveProject
        onSelectProject={() => undefined}
        onAddTerminal={() => undefined}
        onRemoveProject={() => undefined}
      />,
    );
  });
  drawn.length = 0;
  dots.length = 0;
});

afterEach(() => {
  act(() => root.unmount());
  host.remove();
  removeFakeBridge();
});

const rowStatus = (id: string) => host.querySelector(`[data-bee-row="${id}"]`)?.getAttribute("data-status");

describe("a change that concerns one bee draws only its row", () => {
  it.each([
    ["a status change", () => useBeeStore.getState().updateBeeStatus("/w/many/bee5", "running"), ["/w/many/bee5"]],
    ["a status change of an agent", () => useBeeStore.getState().updateBeeStatus("/w/many/bee1", "crashed", 2), ["/w/many/bee1"]],
    ["a rename", () => useBeeStore.getState().renameBee("/w/many/bee2", "shell", true), ["/w/many/bee2"]],
    [
      "a figures event",
      () => {
        useMetricsStore.setState({ metrics: { "/w/many/bee7": { beeId: "/w/many/bee7", pid: 7, cpuPercent: 3, memoryBytes: 1 << 20 } } });
        useTokenStore.setState({
          tokens: {
            "/w/many/bee0": { inputTokens: 5, outputTokens: 5, cacheReadTokens: 0, cacheCreationTokens: 0, totalCostUsd: 0 },
          },
        });
      },
      [],
    ],
    ["another bee made active", () => useUIStore.getState().setActiveBee("/w/many/bee9"), ["/w/many/bee0", "/w/many/bee9"]],
  ])("%s", (_what, change, rows) => {
    act(() => change());
    expect([...new Set(drawn)].sort()).toEqual([...rows].sort());
  });

  it("the row shows the change, and the section's count follows", () => {
    act(() => useBeeStore.getState().updateBeeStatus("/w/many/bee5", "running"));
    expect(rowStatus("/w/many/bee5")).toBe("running");
    expect(rowStatus("/w/many/bee6")).toBe("stopped");
    const counts = [...host.querySelectorAll("[data-section-count]")].map((e) => e.textContent);
    expect(counts).toEqual(["2", "1", "1/9"]);
  });

  it("a new bee draws its own row and leaves the others", () => {
    act(() => useBeeStore.getState().addBee(bee(20)));
    expect(drawn).toEqual(["/w/many/bee20"]);
    expect(rowStatus("/w/many/bee20")).toBe("stopped");
  });
});

describe("a change that concerns one bee draws only its tab", () => {
  beforeEach(() => {
    useProjectStore.getState().setActiveProject(project.id);
    act(() => root.render(<TabBar />));
    dots.length = 0;
  });

  it.each([
    ["a status change", () => useBeeStore.getState().updateBeeStatus("/w/many/bee5", "running"), 1],
    ["a figures event", () => useMetricsStore.setState({ metrics: { "/w/many/bee7": { beeId: "/w/many/bee7", pid: 7, cpuPercent: 3, memoryBytes: 1 } } }), 0],
    ["another bee made active", () => useUIStore.getState().setActiveBee("/w/many/bee9"), 2],
  ])("%s", (_what, change, tabs) => {
    act(() => change());
    expect(dots.length).toBe(tabs);
  });

  it("the tab shows the change", () => {
    act(() => useBeeStore.getState().updateBeeStatus("/w/many/bee5", "running"));
    expect(host.querySelector('[data-tab="/w/many/bee5"]')?.getAttribute("data-status")).toBe("running");
    expect(host.querySelector('[data-tab="/w/many/bee6"]')?.getAttribute("data-status")).toBe("stopped");
  });
});
