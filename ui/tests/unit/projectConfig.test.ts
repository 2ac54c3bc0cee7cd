// The rules of the project configuration views: uptime texts, the names,
// ids and entries the add-command dialog makes, where a chosen icon is
// stored, the setup dialog's rows as written, and the dialog's add keys.
import { describe, expect, it } from "vitest";
import { formatUptime } from "../../src/lib/format";
import { finalAddName, iconPathFor, planAddCommand, type AddCommandInput } from "../../src/lib/projectConfig";
import { serializeSetupConfig, writtenSetupRows } from "../../src/writers/yamlWriters";
import { isAddKey } from "../../src/components/dialogs/AddCommandModal";
import type { Project } from "../../src/stores/projectStore";

describe("formatUptime", () => {
  const now = 1_700_000_000_000;
  it.each([
    [3725, "1h 2m"],
    [59, "59s"],
    [7200, "2h"],
    [0, "0s"],
    [60, "1m"],
    [125, "2m 5s"],
    [3599, "59m 59s"],
    [86_399, "23h 59m"],
    [86_400, "1d"],
    [90_000, "1d 1h"],
    [2 * 86_400 + 59 * 60, "2d"],
  ])("%d s → %s", (seconds, text) => {
    expect(formatUptime(now - seconds * 1000, now)).toBe(text);
  });

  it("gives no text without a start or for one in the future", () => {
    expect(formatUptime(null, now)).toBe("");
    expect(formatUptime(undefined, now)).toBe("");
    expect(formatUptime(now + 1500, now)).toBe("");
    // Parts of a second count down, never up.
    expect(formatUptime(now - 59_999, now)).toBe("59s");
  });
});

describe("the add-command dialog's new bee", () => {
  const now = 1_700_000_000_000;
  const ms36 = now.toString(36);
  const project: Project = {
    id: "/w/my_app",
    name: "app",
    path: "/w/my app",
    configPath: "/w/my app/yoll.yml",
    config: { name: "app", bees: { Dev: { command: "vite" }, "Dev 2": { command: "vite --port 2" } } },
  };
  const input = (change: Partial<AddCommandInput>): AddCommandInput => ({
    type: "command",
    name: "",
    command: "",
    workingDir: "",
    autoStart: true,
    autoRestart: false,
    saveToConfig: true,
    ...change,
  });
  const plan = (change: Partial<AddCommandInput>, target: Project = project) =>
    planAddCommand(input(change), target, now, () => false);

  it.each([
    ["an agent without a name is named by its command's first word", "agent", "", "  claude --resume ", "Claude"],
    ["a name is trimmed", "command", "  Logs ", "tail -f x", "Logs"],
    ["a name wins over the command", "agent", "Reviewer", "codex", "Reviewer"],
    ["a command without a name has none", "command", "  ", "npm test", ""],
  ] as const)("%s", (_what, type, name, command, expected) => {
    expect(finalAddName(type, name, command)).toBe(expected);
  });

  it("numbers a name the file holds: Dev with Dev and Dev 2 present is Dev 3, key and all", () => {
    const p = plan({ name: "Dev", command: " npm run dev " })!;
    expect(p.bee).toMatchObject({
      id: `/w/my_app/Dev_3-${ms36}`,
      name: "Dev 3",
      configKey: "Dev 3",
      origin: "config",
      command: "npm run dev",
      workingDir: "/w/my app",
      type: "command",
      status: "stopped",
    });
    expect(p.entry).toEqual({ command: "npm run dev", auto_start: true, auto_restart: false });
  });

  it("keeps a locally kept bee's name and writes no entry", () => {
    const p = plan({ name: "Dev", command: "vite", saveToConfig: false })!;
    expect(p.bee).toMatchObject({ name: "Dev", configKey: "Dev", origin: "local", id: `/w/my_app/Dev-${ms36}` });
    expect(p.entry).toBeNull();
    // A project without a config copy gets a local bee whatever was chosen.
    const none = plan({ name: "Dev", command: "vite" }, { ...project, config: null })!;
    expect(none.bee.origin).toBe("local");
    expect(none.entry).toBeNull();
  });

  it("replaces characters that are not id-safe in the id only", () => {
    const p = plan({ name: "api: v2 (béta)", command: "make api" })!;
    expect(p.bee.id).toBe(`/w/my_app/api:_v2__b_ta_-${ms36}`);
    expect(p.bee.name).toBe("api: v2 (béta)");
    expect(p.bee.configKey).toBe("api: v2 (béta)");
  });

  it("an agent's entry says so; a working folder is kept as typed and given to the bee whole", () => {
    const p = plan({ type: "agent", command: "claude", workingDir: "web", autoStart: false, autoRestart: true })!;
    expect(p.bee).toMatchObject({ name: "Claude", type: "agent", workingDir: "/w/my app/web" });
    expect(p.entry).toEqual({ command: "claude", auto_start: false, auto_restart: true, type: "agent", working_dir: "web" });
  });

  it("makes nothing of blank input", () => {
    expect(plan({ name: "Dev", command: "   " })).toBeNull();
    expect(plan({ name: " ", command: "vite" })).toBeNull();
    expect(plan({ type: "agent", command: "" })).toBeNull();
  });

  it("keeps ids apart from the ids in use", () => {
    const taken = new Set([`/w/my_app/Logs-${ms36}`]);
    const p = planAddCommand(input({ name: "Logs", command: "tail" }), project, now, (id) => taken.has(id))!;
    expect(p.bee.id).toBe(`/w/my_app/Logs-${ms36}-2`);
  });
});

describe("where a chosen icon is stored", () => {
  it.each([
    ["/w/app/logo.png", "logo.png"],
    ["/w/app/assets/icons/a b.svg", "assets/icons/a b.svg"],
    ["/w/app2/x.png", "/w/app2/x.png"],
    ["/elsewhere/x.png", "/elsewhere/x.png"],
    ["/w/app", "/w/app"],
  ])("%s → %s", (chosen, stored) => {
    expect(iconPathFor("/w/app", chosen)).toBe(stored);
  });
});

describe("the setup dialog's rows as written", () => {
  it("numbers rows that share a name and skips blank ones", () => {
    const row = (name: string, command: string) => ({ name, command, type: "command" as const, autoStart: false });
    const rows = [row("Dev", "vite"), row(" Dev ", "vite --host"), row("Dev 2", "x"), row("", "y"), row("Dev", " z ")];
    expect(writtenSetupRows(rows).map((r) => [r.name, r.command])).toEqual([
      ["Dev", "vite"],
      ["Dev 3", "vite --host"],
      ["Dev 2", "x"],
      ["Dev 4", "z"],
    ]);
    expect(serializeSetupConfig("w", "", rows.slice(0, 2))).toBe(
      'name: w\n\nbees:\n  Dev:\n    command: "vite"\n\n  Dev 2:\n    command: "vite --host"\n\n',
    );
  });
});

describe("the add-command dialog's keys", () => {
  const key = (change: Partial<{ key: string; metaKey: boolean; ctrlKey: boolean }>) => ({
    key: "Enter",
    metaKey: false,
    ctrlKey: false,
    ...change,
  });
  it("adds with Cmd+Enter everywhere, with Ctrl+Enter only off a Mac", () => {
    expect(isAddKey(key({ metaKey: true }), true)).toBe(true);
    expect(isAddKey(key({ ctrlKey: true }), true)).toBe(false);
    expect(isAddKey(key({ metaKey: true }), false)).toBe(true);
    expect(isAddKey(key({ ctrlKey: true }), false)).toBe(true);
    expect(isAddKey(key({}), false)).toBe(false);
    expect(isAddKey(key({ key: "a", ctrlKey: true }), false)).toBe(false);
  });
});
