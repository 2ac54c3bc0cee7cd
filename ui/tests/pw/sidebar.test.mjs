// Sidebar, project groups and bee rows: adding, removing and ordering projects,
// starting, stopping and removing bees, the filter, captions and figures.
import { test } from "node:test";
import assert from "node:assert/strict";
import {
  API,
  SHOP,
  apiConfig,
  callsOf,
  config,
  eventually,
  lastSavedSettings,
  menu,
  rightClickAt,
  row,
  shopConfig,
  useBrowser,
  workspaceSettings,
} from "./helpers.mjs";

const ctx = useBrowser();
const callsFor = async (page, cmd, beeId) => (await callsOf(page, cmd)).filter((c) => c.beeId === beeId);

test("add project: loads it, warns about another workspace's project, else offers the setup", async () => {
  const page = await ctx.start({
    settings: {
      workspaces: [
        { id: "a", name: "A", projectPaths: [SHOP] },
        { id: "b", name: "B", projectPaths: ["/w/other/yoll.yml"] },
      ],
      activeWorkspaceId: "a",
    },
    dialogOpen: "/w/api",
  });
  await page.locator("[data-add-project]").click();
  await row(page, "/w/api/Server").waitFor();
  const open = await callsOf(page, "dialog.open");
  assert.deepEqual(open, [{ directory: true, title: "Open Yoll Project" }]);
  const doc = await eventually(async () => {
    const d = await lastSavedSettings(page);
    return d && d.workspaces[0].projectPaths.includes(API) && d;
  }, "workspace A lists api");
  assert.deepEqual(doc.workspaces[0].projectPaths, [SHOP, API]);

  // A folder that workspace B lists: a warning naming B, and nothing is loaded.
  await page.evaluate(() => {
    __fake.dialog.open = "/w/other";
    __fake.clearCalls();
  });
  await page.locator("[data-add-project]").click();
  await eventually(async () => (await callsOf(page, "dialog.message")).length === 1, "warning");
  assert.deepEqual(await callsOf(page, "dialog.message"), [
    { text: 'This project is already in the "B" workspace.', options: { title: "Quorvala", kind: "warning" } },
  ]);
  assert.deepEqual(await callsOf(page, "load_yoll_config"), []);

  // A folder without a loadable config is not opened (the setup dialog takes over); cancel does nothing.
  await page.evaluate(() => {
    __fake.dialog.open = "/w/fresh";
    __fake.clearCalls();
  });
  await page.evaluate(() => __fake.reply("path_exists", (a) => a.path === "/w/fresh"));
  await page.locator("[data-add-project]").click();
  const setup = page.locator('[data-dialog="setup-project"]');
  await setup.locator("[data-cancel]").click();
  await setup.waitFor({ state: "detached" });
  assert.deepEqual(await callsOf(page, "load_yoll_config"), [{ path: "/w/fresh/yoll.yml" }]);
  assert.equal(await page.locator('[data-project-group="/w/fresh"]').count(), 0);
  await page.evaluate(() => {
    __fake.dialog.open = null;
    __fake.clearCalls();
  });
  await page.locator("[data-add-project]").click();
  await page.waitForTimeout(200);
  assert.deepEqual(await callsOf(page, "load_yoll_config"), []);
});

test("start, stop and restart from the rows", async () => {
  const page = await ctx.start();
  const test = row(page, "/w/shop/Test");

  // Start: selected and spawned once, without a kill.
  await page.evaluate(() => __fake.clearCalls());
  await test.hover();
  await test.locator('[data-action="start"]').click();
  assert.equal(await test.getAttribute("data-active"), "true");
  await eventually(async () => (await test.getAttribute("data-status")) === "running", "running");
  assert.equal((await callsFor(page, "spawn_bee", "/w/shop/Test")).length, 1);
  assert.deepEqual(await callsFor(page, "kill_bee", "/w/shop/Test"), []);

  // Stop: kill_bee and the row shows stopped.
  await test.hover();
  await test.locator('[data-action="stop"]').click();
  await eventually(async () => (await test.getAttribute("data-status")) === "stopped", "stopped");
  assert.deepEqual((await callsOf(page, "kill_bee")).at(-1), { beeId: "/w/shop/Test" });

  // Start again: its pane is there; one more spawn.
  await page.evaluate(() => __fake.clearCalls());
  await test.hover();
  await test.locator('[data-action="start"]').click();
  await eventually(async () => (await test.getAttribute("data-status")) === "running", "running again");
  assert.equal((await callsFor(page, "spawn_bee", "/w/shop/Test")).length, 1);

  // Restart: one kill and one spawn; it does not select the bee.
  await row(page, "/w/shop/Claude").click();
  await page.evaluate(() => __fake.clearCalls());
  await test.hover();
  await test.locator('[data-action="restart"]').click();
  await eventually(async () => (await callsFor(page, "spawn_bee", "/w/shop/Test")).length === 1, "restart");
  assert.equal((await callsFor(page, "kill_bee", "/w/shop/Test")).length, 1);
  assert.equal(await test.getAttribute("data-active"), null);
});

test("removing bees asks first and drops only their own config entries", async (t) => {
  const page = await ctx.start();
  await eventually(async () => (await row(page, "/w/shop/Dev").getAttribute("data-status")) === "running", "Dev runs");

  await t.test("a stopped command from the config: Remove command? and the file without its key", async () => {
    await page.evaluate(() => __fake.clearCalls());
    await rightClickAt(page, '[data-bee-row="/w/shop/Test"]', 200, 200);
    await menu(page).getByText("Remove", { exact: true }).click();
    await row(page, "/w/shop/Test").waitFor({ state: "detached" });
    const [asked] = await callsOf(page, "dialog.ask");
    assert.deepEqual(asked, {
      text: 'Remove "Test" from this project?',
      options: { title: "Remove command?", kind: "warning", okLabel: "Remove", cancelLabel: "Cancel" },
    });
    assert.deepEqual(await callsOf(page, "kill_bee"), [{ beeId: "/w/shop/Test" }]);
    const [written] = await callsOf(page, "update_yoll_config");
    assert.equal(written.path, SHOP);
    assert.match(written.configYaml, /^name: shop\n/);
    assert.match(written.configYaml, /\n  Claude:\n/);
    assert.match(written.configYaml, /\n  Dev:\n/);
    assert.doesNotMatch(written.configYaml, /Test/);
  });

  await t.test("a running agent: Close agent? with the running warning; Cancel keeps it", async () => {
    await page.evaluate(() => {
      __fake.clearCalls();
      __fake.dialog.ask = false;
    });
    await rightClickAt(page, '[data-bee-row="/w/shop/Claude"]', 200, 200);
    await menu(page).getByText("Stop & Remove").click();
    await eventually(async () => (await callsOf(page, "dialog.ask")).length === 1, "asked");
    const [asked] = await callsOf(page, "dialog.ask");
    assert.equal(asked.text, "This agent is running. All processes will be killed.");
    assert.equal(asked.options.title, "Close agent?");
    assert.equal(asked.options.okLabel, "Close");
    await page.waitForTimeout(100);
    assert.equal(await row(page, "/w/shop/Claude").count(), 1);
    assert.deepEqual(await callsOf(page, "kill_bee"), []);
  });

  await t.test("a page-only agent sharing a config key leaves the config bee's entry alone", async () => {
    await page.evaluate(() => {
      __fake.dialog.ask = true;
    });
    await rightClickAt(page, "[data-project-header]", 150, 150);
    await menu(page).getByRole("menuitem", { name: /Add agent/ }).hover();
    await menu(page).locator("[data-submenu]").getByText("Claude", { exact: true }).click();
    const extra = page.locator('[data-bee-row^="/w/shop/Claude-"]');
    await extra.waitFor();
    const id = await extra.getAttribute("data-bee-row");
    await page.evaluate(() => __fake.clearCalls());
    await rightClickAt(page, `[data-bee-row="${id}"]`, 200, 200);
    await menu(page).getByText(/Remove/).click();
    await extra.waitFor({ state: "detached" });
    assert.deepEqual(await callsOf(page, "kill_bee"), [{ beeId: id }]);
    assert.deepEqual(await callsOf(page, "update_yoll_config"), []);
    assert.equal(await row(page, "/w/shop/Claude").count(), 1);
  });

  await t.test("a terminal never touches the config", async () => {
    await page.locator('[data-project-group="/w/shop"] [data-bee-section="Terminals"] [data-section-add]').click();
    const term = page.locator('[data-bee-row="/w/shop/terminal-1"]');
    await term.waitFor();
    assert.equal(await term.getAttribute("data-active"), "true");
    const spawn = await eventually(
      async () => (await callsOf(page, "spawn_bee")).find((c) => c.beeId === "/w/shop/terminal-1"),
      "terminal spawned",
    );
    assert.equal(spawn.interactive, true);
    assert.equal(spawn.config.command, "/bin/bash -l");
    await page.evaluate(() => __fake.clearCalls());
    await rightClickAt(page, '[data-bee-row="/w/shop/terminal-1"]', 200, 200);
    await menu(page).getByText(/Remove/).click();
    await term.waitFor({ state: "detached" });
    assert.equal((await callsOf(page, "dialog.ask"))[0].options.title, "Close terminal?");
    assert.deepEqual(await callsOf(page, "update_yoll_config"), []);
  });
});

test("the filter hides what does not match", async () => {
  const page = await ctx.start({
    settings: workspaceSettings([SHOP, "/w/devtools/yoll.yml", API]),
    configs: {
      [SHOP]: shopConfig,
      [API]: apiConfig,
      "/w/devtools/yoll.yml": config("devtools", [["Lint", { command: "eslint ." }]]),
    },
  });
  await row(page, "/w/api/Server").waitFor();
  await page.locator("[data-sidebar-filter]").fill("DEV");
  await eventually(async () => (await page.locator('[data-project-group="/w/api"]').count()) === 0, "api hidden");
  // shop shows only the matching bee; devtools matches by name and shows no rows.
  assert.deepEqual(
    await page.locator('[data-project-group="/w/shop"] [data-bee-row]').evaluateAll((els) => els.map((e) => e.dataset.beeRow)),
    ["/w/shop/Dev"],
  );
  assert.equal(await page.locator('[data-project-group="/w/devtools"] [data-bee-row]').count(), 0);
  assert.equal(await page.locator('[data-project-group="/w/devtools"] [data-bee-section]').count(), 3);
  // Matching on the command too.
  await page.locator("[data-sidebar-filter]").fill("cargo");
  await row(page, "/w/api/Server").waitFor();
  assert.equal(await page.locator('[data-project-group="/w/shop"]').count(), 0);
});

test("rows list agents, then terminals, then commands, numbered 1 to 9 across the sections", async () => {
  const bees = [
    ["A1", { command: "claude", type: "agent" }],
    ["A2", { command: "codex", type: "agent" }],
    ["A3", { command: "aider", type: "agent" }],
  ];
  for (let i = 1; i <= 6; i++) bees.push([`C${i}`, { command: `make c${i}` }]);
  const page = await ctx.start({ configs: { [SHOP]: config("shop", bees) } });
  const group = page.locator('[data-project-group="/w/shop"]');
  const add = group.locator('[data-bee-section="Terminals"] [data-section-add]');
  await add.click();
  await page.locator('[data-bee-row$="/terminal-1"]').waitFor();
  await add.click();
  await page.locator('[data-bee-row$="/terminal-2"]').waitFor();
  const captions = await group.locator("[data-bee-row]").evaluateAll((els) =>
    els.map((e) => [e.dataset.beeRow.split("/").pop(), e.querySelector("[data-row-rest]")?.textContent ?? ""]),
  );
  assert.deepEqual(captions, [
    ["A1", "Ctrl+1"],
    ["A2", "Ctrl+2"],
    ["A3", "Ctrl+3"],
    ["terminal-1", "Ctrl+4"],
    ["terminal-2", "Ctrl+5"],
    ["C1", "Ctrl+6"],
    ["C2", "Ctrl+7"],
    ["C3", "Ctrl+8"],
    ["C4", "Ctrl+9"],
    ["C5", ""],
    ["C6", ""],
  ]);
  // Agents with an image get the avatar; aider has none and keeps the status hexagon.
  assert.equal(await row(page, "/w/shop/A1").locator("[data-agent-kind=claude] img").count(), 1);
  assert.equal(await row(page, "/w/shop/A3").locator("img").count(), 0);
  assert.equal(await row(page, "/w/shop/A3").locator("svg[data-status]").count(), 1);
});

test("with the filter on, a row's caption names the key that selects it, as its tab's does", async () => {
  const page = await ctx.start({
    configs: {
      [SHOP]: config("shop", [
        ["Claude", { command: "claude", type: "agent" }],
        ["Dev", { command: "npm run dev" }],
        ["Test", { command: "npm test" }],
        ["Lint", { command: "eslint ." }],
      ]),
    },
  });
  await row(page, "/w/shop/Lint").waitFor();
  const caption = (id) => row(page, id).locator("[data-row-caption]").textContent();
  assert.equal(await caption("/w/shop/Lint"), "Ctrl+4");
  await page.locator("[data-sidebar-filter]").fill("lint");
  await eventually(async () => (await page.locator('[data-project-group="/w/shop"] [data-bee-row]').count()) === 1, "only Lint shown");
  assert.equal(await caption("/w/shop/Lint"), "Ctrl+4");
  assert.equal(await page.locator('[data-tab="/w/shop/Lint"] [data-tab-caption]').textContent(), "Ctrl+4");
  // And that key selects it.
  await page.keyboard.press("Control+4");
  await eventually(async () => (await row(page, "/w/shop/Lint").getAttribute("data-active")) === "true", "Lint active");
});

test("figures: a null CPU shows a dash, thresholds and token costs apply", async () => {
  const page = await ctx.start({
    settings: workspaceSettings([SHOP], { processMemThreshold: "100", projectMemThreshold: "1000" }),
  });
  await eventually(async () => (await row(page, "/w/shop/Dev").getAttribute("data-status")) === "running", "Dev runs");
  await eventually(async () => (await row(page, "/w/shop/Claude").getAttribute("data-status")) === "running", "runs");
  await page.evaluate(() => {
    __fake.emit("metrics:update", {
      processes: [
        { beeId: "/w/shop/Claude", pid: 1, cpuPercent: null, memoryBytes: 50 * 1048576 },
        { beeId: "/w/shop/Dev", pid: 2, cpuPercent: 12.4, memoryBytes: 300 * 1048576 },
      ],
    });
    __fake.emit("tokens:update", {
      tokens: [
        { beeId: "/w/shop/Claude", inputTokens: 1200, outputTokens: 300, cacheReadTokens: 0, cacheCreationTokens: 0, totalCostUsd: 0 },
      ],
    });
  });
  const rest = (id) => row(page, id).locator("[data-row-rest]").innerText();
  await eventually(async () => (await rest("/w/shop/Claude")).startsWith("—"), "dash");
  // The figures, then the row's key caption.
  assert.equal((await rest("/w/shop/Claude")).replace(/\s+/g, " "), "— · 1.5K/tk Ctrl+1");
  assert.equal((await rest("/w/shop/Dev")).replace(/\s+/g, " "), "12% · 300MB Ctrl+2");
  // Project header: CPU always, memory only from 1000 MiB; counts of all bees.
  assert.equal(await page.locator("[data-project-summary]").innerText(), "12% · 2/3");

  await page.evaluate(() =>
    __fake.emit("tokens:update", {
      tokens: [
        { beeId: "/w/shop/Claude", inputTokens: 1200, outputTokens: 300, cacheReadTokens: 0, cacheCreationTokens: 0, totalCostUsd: 0.005 },
      ],
    }),
  );
  await eventually(async () => (await rest("/w/shop/Claude")).includes("$0.0050"), "cost");
  assert.deepEqual(page.errors, []);
});

test("projects: move, drag, remove, resize", async (t) => {
  const other = "/w/closed/yoll.yml";
  const page = await ctx.start({
    settings: workspaceSettings([SHOP, other, API, "/w/devtools/yoll.yml"], { openProjectPaths: [SHOP, API] }),
    configs: {
      [SHOP]: shopConfig,
      [API]: apiConfig,
      "/w/devtools/yoll.yml": config("devtools", [["Lint", { command: "eslint ." }]]),
      [other]: config("closed", []),
    },
  });
  await row(page, "/w/devtools/Lint").waitFor();
  const order = () =>
    page.locator("[data-project-group]").evaluateAll((els) => els.map((e) => e.dataset.projectGroup));

  await t.test("remove project keeps its bees' processes and leaves the others", async () => {
    await page.evaluate(() => __fake.clearCalls());
    await rightClickAt(page, '[data-project-group="/w/closed"] [data-project-header]', 100, 100);
    await menu(page).getByText("Remove project").click();
    await eventually(async () => !(await order()).includes("/w/closed"), "removed");
    assert.deepEqual(await callsOf(page, "kill_bee"), []);
    const doc = await eventually(async () => {
      const d = await lastSavedSettings(page);
      return d && !d.workspaces[0].projectPaths.includes(other) && d;
    }, "saved");
    assert.deepEqual(doc.workspaces[0].projectPaths, [SHOP, API, "/w/devtools/yoll.yml"]);
  });

  await t.test("move down and up", async () => {
    await rightClickAt(page, '[data-project-group="/w/shop"] [data-project-header]', 100, 100);
    assert.equal(await menu(page).getByText("Move up").count(), 0);
    await menu(page).getByText("Move down").click();
    await eventually(async () => (await order())[0] === "/w/api", "api first");
    assert.deepEqual(await order(), ["/w/api", "/w/shop", "/w/devtools"]);
    await rightClickAt(page, '[data-project-group="/w/shop"] [data-project-header]', 100, 100);
    await menu(page).getByText("Move up").click();
    await eventually(async () => (await order())[0] === "/w/shop", "shop first again");
  });

  await t.test("dragging the third onto the first", async () => {
    const grip = page.locator('[data-project-group="/w/devtools"] [data-drag-handle]');
    await page.locator('[data-project-group="/w/devtools"] [data-project-header]').hover();
    const from = await grip.boundingBox();
    const to = await page.locator('[data-project-group="/w/shop"] [data-project-header]').boundingBox();
    await page.mouse.move(from.x + 4, from.y + 4);
    await page.mouse.down();
    await page.mouse.move(from.x + 4, to.y + 4, { steps: 5 });
    const dragged = page.locator('[data-project-item="/w/devtools"]');
    await eventually(async () => (await dragged.evaluate((e) => getComputedStyle(e).opacity)) === "0.4", "dragged at 40 %");
    await page.mouse.up();
    await eventually(async () => (await order())[0] === "/w/devtools", "devtools first");
    assert.deepEqual(await order(), ["/w/devtools", "/w/shop", "/w/api"]);
    const doc = await eventually(async () => {
      const d = await lastSavedSettings(page);
      return d && d.openProjectPaths[0] === "/w/devtools/yoll.yml" && d;
    }, "order saved");
    assert.deepEqual(doc.openProjectPaths, ["/w/devtools/yoll.yml", SHOP, API]);
    assert.deepEqual(doc.workspaces[0].projectPaths, ["/w/devtools/yoll.yml", SHOP, API]);
  });

  await t.test("the width handle stops at 240 and 480", async () => {
    const handle = page.locator("[data-resize-handle]");
    const width = () => page.locator("[data-sidebar]").evaluate((e) => e.getBoundingClientRect().width);
    for (const [dx, expected] of [
      [500, 480],
      [-900, 240],
    ]) {
      const b = await handle.boundingBox();
      await page.mouse.move(b.x + 2, b.y + 200);
      await page.mouse.down();
      await page.mouse.move(b.x + 2 + dx, b.y + 200, { steps: 4 });
      await page.mouse.up();
      assert.equal(await width(), expected);
    }
  });
});
