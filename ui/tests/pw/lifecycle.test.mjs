// The bees' lifecycle as a user drives it: every start spawns once whatever
// the timing, removals touch only the bee's own config entry, re-opening a
// project keeps its running bees, a broken config keeps its project, and the
// "system" theme follows the desktop.
import { test } from "node:test";
import assert from "node:assert/strict";
import {
  SHOP,
  THREE_COMMANDS,
  callsOf,
  config,
  eventually,
  eventuallyRunning,
  lastSavedSettings,
  menu,
  pane,
  rightClickAt,
  row,
  screenText,
  sleep,
  startsAndKills,
  threeCommandsConfig,
  useBrowser,
  workspaceSettings,
} from "./helpers.mjs";

const ctx = useBrowser();

test("every start spawns its bee once, whatever the timing", async (t) => {
  await t.test("Start all commands starts each stopped bee, the first one's pane already mounted", async () => {
    const page = await ctx.start({ configs: { [SHOP]: threeCommandsConfig } });
    // T1 is active: its pane exists, stopped.
    await pane(page, "/w/shop/T1").locator("[data-stopped-view]").waitFor();
    await rightClickAt(page, "[data-project-header]", 150, 150);
    await menu(page).getByText("Start all commands", { exact: true }).click();
    await eventuallyRunning(page, THREE_COMMANDS);
    await sleep(800);
    assert.deepEqual(await startsAndKills(page), {
      spawns: { "/w/shop/T1": 1, "/w/shop/T2": 1, "/w/shop/T3": 1 },
      kills: {},
    });
    // The user ends on the last one's terminal.
    assert.equal(await row(page, "/w/shop/T3").getAttribute("data-active"), "true");
  });

  await t.test("a project of many auto-started bees starts every one of them once", async () => {
    // More than join at one turn: their panes come a few at a time.
    const ids = Array.from({ length: 30 }, (_, i) => `/w/shop/B${i}`);
    const page = await ctx.start({
      configs: { [SHOP]: config("shop", ids.map((_, i) => [`B${i}`, { command: `run ${i}`, auto_start: true }])) },
    });
    await eventuallyRunning(page, ids);
    await sleep(800);
    assert.deepEqual(await startsAndKills(page), { spawns: Object.fromEntries(ids.map((id) => [id, 1])), kills: {} });
    assert.equal(await page.locator("[data-terminal-pane]").count(), 30);
    // Only the shown one's emulator is on the page.
    assert.equal(await page.locator("[data-terminal-pane] .xterm").count(), 1);
  });

  await t.test("many running bees the orchestrator started at once, all quiet, each get a pane and attach once", async () => {
    // Nothing the bees do makes the page draw again (their attaches never
    // answer, so no status comes back): their panes join by themselves.
    const ids = Array.from({ length: 30 }, (_, i) => `queen/worker-${i}`);
    const page = await ctx.start({
      configs: { [SHOP]: config("shop", [["Test", { command: "npm test" }]]) },
      script: (running) => {
        __fake.reply("get_bee_status", (a) =>
          running.includes(a.beeId)
            ? { id: a.beeId, name: a.beeId, command: "x", status: "running", exitCode: null, pid: 7 }
            : Promise.reject(`Process not found: ${a.beeId}`),
        );
        __fake.reply("attach_channel", () => new Promise(() => {}));
      },
      scriptArg: ids,
    });
    await page.evaluate((ids) => {
      ids.forEach((beeId, i) =>
        __fake.emit("queen:bee-spawned", { beeId, name: `Worker ${i}`, command: `work ${i}`, workingDir: "/w/shop", status: "running", pid: 100 + i, type: "command" }),
      );
    }, ids);
    const attached = async () => (await callsOf(page, "attach_channel")).map((c) => c.beeId).filter((id) => ids.includes(id));
    await eventually(async () => (await attached()).length === ids.length, "every bee attached");
    await sleep(500);
    assert.deepEqual((await attached()).sort(), [...ids].sort(), "each attached once");
    for (const id of ids) assert.equal(await pane(page, id).count(), 1, `${id}'s pane`);
    assert.deepEqual(await startsAndKills(page), { spawns: {}, kills: {} });
  });

  await t.test("a quick-added agent is spawned once, never killed and spawned again", async () => {
    const page = await ctx.start({
      settings: workspaceSettings([SHOP], {
        agentTools: [{ name: "Gemini", command: "gemini", defaultArgs: "", enabled: true, detectedType: "gemini" }],
      }),
    });
    await rightClickAt(page, "[data-project-header]", 150, 150);
    await menu(page).getByRole("menuitem", { name: /Add agent/ }).hover();
    await menu(page).locator("[data-submenu]").getByText("Gemini", { exact: true }).click();
    const added = page.locator('[data-bee-row^="/w/shop/Gemini-"]');
    await added.waitFor();
    const id = await added.getAttribute("data-bee-row");
    await eventually(async () => (await added.getAttribute("data-status")) === "running", "the agent runs");
    await sleep(1000);
    const { spawns, kills } = await startsAndKills(page);
    assert.equal(spawns[id], 1);
    assert.equal(kills[id], undefined);
  });

  await t.test("▶ on an agent whose pane does not exist yet spawns it once", async () => {
    const page = await ctx.start({
      configs: {
        [SHOP]: config("shop", [
          ["Claude", { command: "claude", type: "agent" }],
          ["Codex", { command: "codex", type: "agent" }],
        ]),
      },
    });
    const codex = row(page, "/w/shop/Codex");
    await codex.hover();
    await codex.locator('[data-action="start"]').click();
    await eventually(async () => (await codex.getAttribute("data-status")) === "running", "Codex runs");
    await sleep(800);
    const { spawns, kills } = await startsAndKills(page);
    assert.equal(spawns["/w/shop/Codex"], 1);
    assert.equal(kills["/w/shop/Codex"], undefined);
  });
});

test("removing a bee touches only its own config entry", async (t) => {
  const page = await ctx.start({
    configs: {
      [SHOP]: config("shop", [
        ["Test", { command: "npm test" }],
        ["a b", { command: "one" }],
        ["a_b", { command: "two" }],
      ]),
    },
  });
  await row(page, "/w/shop/a_b-2").waitFor();

  await t.test("an orchestrator bee named like a config entry leaves that entry in the file", async () => {
    await page.evaluate(() =>
      __fake.emit("queen:bee-spawned", {
        beeId: "queen/test-1700000000000",
        name: "Test",
        command: "npm test -- --watch",
        workingDir: "/w/shop",
        status: "running",
        pid: 77,
        type: "command",
      }),
    );
    const queen = row(page, "queen/test-1700000000000");
    await queen.waitFor();
    await page.evaluate(() => __fake.clearCalls());
    await rightClickAt(page, '[data-bee-row="queen/test-1700000000000"]', 200, 200);
    await menu(page).getByText("Stop & Remove").click();
    await queen.waitFor({ state: "detached" });
    assert.deepEqual(await callsOf(page, "kill_bee"), [{ beeId: "queen/test-1700000000000" }]);
    await sleep(200);
    assert.deepEqual(await callsOf(page, "update_yoll_config"), []);
    assert.equal(await row(page, "/w/shop/Test").count(), 1);
  });

  await t.test("a config bee whose id got a suffix drops its own key", async () => {
    await page.evaluate(() => __fake.clearCalls());
    await rightClickAt(page, '[data-bee-row="/w/shop/a_b-2"]', 200, 200);
    await menu(page).getByText("Remove", { exact: true }).click();
    await row(page, "/w/shop/a_b-2").waitFor({ state: "detached" });
    const written = await eventually(async () => (await callsOf(page, "update_yoll_config"))[0], "config written");
    assert.equal(written.path, SHOP);
    assert.match(written.configYaml, /\n {2}a b:\n/);
    assert.doesNotMatch(written.configYaml, /\n {2}a_b:\n/);
    assert.match(written.configYaml, /\n {2}Test:\n/);
  });
});

test("re-opening an open project keeps its running bees running and attached", async () => {
  const page = await ctx.start({
    // No workspace lists the project, so Add project opens it again.
    settings: {
      workspaces: [{ id: "a", name: "A", projectPaths: [] }],
      activeWorkspaceId: "none",
      openProjectPaths: [SHOP],
    },
    dialogOpen: "/w/shop",
  });
  const dev = row(page, "/w/shop/Dev");
  await eventually(async () => (await dev.getAttribute("data-status")) === "running", "Dev runs");
  await page.evaluate(() => __fake.clearCalls());
  await page.locator("[data-add-project]").click();
  await eventually(async () => (await callsOf(page, "load_yoll_config")).length >= 1, "the project loaded again");
  await sleep(300);
  assert.equal(await dev.getAttribute("data-status"), "running");
  assert.deepEqual((await callsOf(page, "kill_bee")).filter((c) => c.beeId === "/w/shop/Dev"), []);
  assert.deepEqual((await callsOf(page, "spawn_bee")).filter((c) => c.beeId === "/w/shop/Dev"), []);
  // Its pane is the same one and still gets the bee's output.
  await dev.click();
  await page.evaluate(() => __fake.push("/w/shop/Dev", "after the reload\r\n"));
  await eventually(async () => (await screenText(page, "/w/shop/Dev")).includes("after the reload"), "output");
  // Stop is offered, not Start.
  await dev.hover();
  assert.equal(await dev.locator('[data-action="start"]').count(), 0);
});

test("a project whose config fails to load stays, shown with its error", async (t) => {
  const BROKEN = "/w/broken/yoll.yml";
  const MISSING = "/w/missing/yoll.yml";
  const page = await ctx.start({
    settings: workspaceSettings([BROKEN, MISSING, SHOP], { openProjectPaths: [BROKEN, MISSING, SHOP] }),
    configErrors: {
      [BROKEN]: "Config error: Failed to parse YAML: bad indentation of a mapping entry at line 3",
      "/w/typo/yoll.yml": "Config error: Failed to parse YAML: mapping values are not allowed here",
    },
    dialogOpen: "/w/typo",
  });
  await t.test("start-up keeps the broken one and drops only the missing one", async () => {
    const group = page.locator('[data-project-group="/w/broken"]');
    await group.waitFor();
    await group.getByText("Failed to parse YAML").waitFor();
    assert.equal(await page.locator('[data-project-group="/w/missing"]').count(), 0);
    const doc = await eventually(async () => {
      const d = await lastSavedSettings(page);
      return d && !d.workspaces[0].projectPaths.includes(MISSING) && d;
    }, "settings saved without the missing path");
    assert.deepEqual(doc.workspaces[0].projectPaths, [BROKEN, SHOP]);
    assert.deepEqual(doc.openProjectPaths, [BROKEN, SHOP]);
  });

  await t.test("Add project with an invalid yoll.yml shows the project and its error", async () => {
    await page.locator("[data-add-project]").click();
    const group = page.locator('[data-project-group="/w/typo"]');
    await group.waitFor();
    await group.getByText("Failed to parse YAML").waitFor();
  });
});

test("the system theme follows the desktop, and the window is given no forced theme", async () => {
  const page = await ctx.start({ settings: workspaceSettings([SHOP], { theme: "system" }) });
  await page.evaluate(() => __fake.setDesktopTheme("light"));
  await eventually(() => page.evaluate(() => document.documentElement.getAttribute("data-theme") === "light"), "light");
  await page.evaluate(() => __fake.setDesktopTheme("dark"));
  await eventually(() => page.evaluate(() => !document.documentElement.hasAttribute("data-theme")), "dark");
  const sent = (await callsOf(page, "window.setTheme")).map((c) => c.theme);
  assert.ok(sent.length > 0);
  assert.deepEqual([...new Set(sent)], [null]);
  // An explicit choice is forced on the window; back to system lets go again.
  await page.locator("[data-theme-toggle]").click(); // system → dark
  await eventually(async () => (await callsOf(page, "window.setTheme")).at(-1).theme === "dark", "dark forced");
  await page.locator("[data-theme-toggle]").click(); // dark → light
  await page.locator("[data-theme-toggle]").click(); // light → system
  await eventually(async () => (await callsOf(page, "window.setTheme")).at(-1).theme === null, "no forced theme");
  await eventually(() => page.evaluate(() => !document.documentElement.hasAttribute("data-theme")), "the desktop's dark");
});
