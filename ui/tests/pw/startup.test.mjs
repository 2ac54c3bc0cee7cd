// App root: start-up, window title, theme and font size, mounted panes, status
// reports and notifications, the title bar.
import { test } from "node:test";
import assert from "node:assert/strict";
import {
  API,
  SHOP,
  apiConfig,
  callsOf,
  config,
  eventually,
  eventuallyRunning,
  lastSavedSettings,
  pane,
  row,
  screenText,
  shopConfig,
  useBrowser,
  workspaceSettings,
} from "./helpers.mjs";

const ctx = useBrowser();
const lastTitle = async (page) => {
  const titles = await callsOf(page, "window.setTitle");
  return titles.at(-1)?.title;
};

test("first start: onboarding opens, nothing loads, the listeners run all the same", async () => {
  const page = await ctx.start({ settings: null });
  await page.locator('[data-dialog="workspace-onboarding"]').waitFor();
  assert.equal(await page.locator('[data-dialog="workspace-onboarding"] h2').innerText(), "Create your first workspace");
  assert.deepEqual(await callsOf(page, "load_yoll_config"), []);
  for (const event of ["metrics:update", "tokens:update", "hook:notify"]) {
    await eventually(() => page.evaluate((e) => __fake.listenerCount(e) > 0, event), `listener of ${event}`);
  }
  assert.equal(await lastTitle(page), "Quorvala");
  await page.locator("[data-empty-state]").getByText("No projects open").waitFor();
  assert.deepEqual(page.errors, []);
});

test("start-up opens the right paths and drops the ones that no longer load", async (t) => {
  await t.test("no workspace matches activeWorkspaceId: openProjectPaths are opened", async () => {
    const page = await ctx.start({
      settings: {
        workspaces: [
          { id: "a", name: "A", projectPaths: [API] },
          { id: "b", name: "B", projectPaths: [] },
        ],
        activeWorkspaceId: "gone",
        openProjectPaths: [SHOP],
      },
    });
    await eventually(async () => (await callsOf(page, "load_yoll_config")).length === 1, "one load");
    assert.deepEqual(await callsOf(page, "load_yoll_config"), [{ path: SHOP }]);
  });

  await t.test("a workspace path without a config leaves the workspace and the open list", async () => {
    const missing = "/w/gone/yoll.yml";
    const page = await ctx.start({
      settings: workspaceSettings([missing, SHOP, API], { openProjectPaths: [missing, SHOP, API] }),
    });
    await row(page, "/w/api/Server").waitFor();
    const doc = await eventually(async () => {
      const d = await lastSavedSettings(page);
      return d && !d.workspaces[0].projectPaths.includes(missing) && d;
    }, "settings saved without the missing path");
    assert.deepEqual(doc.workspaces[0].projectPaths, [SHOP, API]);
    assert.deepEqual(doc.openProjectPaths, [SHOP, API]);
  });
});

test("first project and first bee become active; which panes start", async () => {
  const page = await ctx.start({ settings: workspaceSettings([SHOP, API]) });
  // The first bee (an agent) is active and starts at once; Dev has auto_start.
  await eventually(async () => (await callsOf(page, "spawn_bee")).length === 2, "two spawns");
  const spawned = (await callsOf(page, "spawn_bee")).map((c) => c.beeId).sort();
  assert.deepEqual(spawned, ["/w/shop/Claude", "/w/shop/Dev"]);
  const claude = (await callsOf(page, "spawn_bee")).find((c) => c.beeId === "/w/shop/Claude");
  assert.equal(claude.interactive, false);
  assert.deepEqual(claude.config, { command: "claude", type: "agent", working_dir: "/w/shop" });
  assert.equal(await row(page, "/w/shop/Claude").getAttribute("data-active"), "true");
  assert.equal(await page.locator("[data-project-header][data-active]").innerText().then((s) => s.split("\n")[0]), "shop");
  assert.equal(await lastTitle(page), "Claude · Quorvala");
  assert.equal(await page.locator("[data-window-title]").innerText(), "Claude · Quorvala");

  // Selecting a command bee without auto_start makes its pane but does not start it.
  await row(page, "/w/shop/Test").click();
  await pane(page, "/w/shop/Test").locator("[data-stopped-view]").waitFor();
  await page.waitForTimeout(300);
  assert.equal((await callsOf(page, "spawn_bee")).some((c) => c.beeId === "/w/shop/Test"), false);
  assert.equal(await lastTitle(page), "Test · Quorvala");
});

test("a hidden pane keeps its terminal content", async () => {
  const page = await ctx.start();
  await eventually(() => page.evaluate(() => !!__fake.channelFor("/w/shop/Claude")), "Claude's channel");
  await page.evaluate(() => __fake.push("/w/shop/Claude", "first screen\r\n"));
  await eventually(async () => (await screenText(page, "/w/shop/Claude")).includes("first screen"), "output");
  await row(page, "/w/shop/Test").click();
  await eventually(
    async () => (await page.locator('[data-pane-layer="/w/shop/Claude"]').getAttribute("data-visible")) === null,
    "Claude hidden",
  );
  await page.evaluate(() => __fake.push("/w/shop/Claude", "while hidden\r\n"));
  await row(page, "/w/shop/Claude").click();
  await eventually(async () => (await screenText(page, "/w/shop/Claude")).includes("while hidden"), "kept output");
  assert.match(await screenText(page, "/w/shop/Claude"), /first screen/);
  // Only one pane per bee, never re-made.
  assert.equal(await page.locator('[data-terminal-pane="/w/shop/Claude"]').count(), 1);
});

test("status reports update rows and raise only the notifications that fit", async (t) => {
  const page = await ctx.start({
    configs: {
      [SHOP]: config("shop", [
        ["Claude", { command: "claude", type: "agent" }],
        ["Dev", { command: "npm run dev", auto_start: true }],
      ]),
    },
  });
  await eventually(async () => (await callsOf(page, "spawn_bee")).length === 2, "spawns");
  const cases = [
    // bee, status, exitCode, expected notification (title, body) or null
    ["/w/shop/Dev", "crashed", 1, { title: "Dev crashed", body: "Exited with code 1 · shop" }],
    ["/w/shop/Dev", "crashed", null, null],
    ["/w/shop/Dev", "stopped", 0, null],
    ["/w/shop/Claude", "stopped", 0, { title: "Claude finished", body: "Task completed · shop" }],
  ];
  for (const [beeId, status, exitCode, expected] of cases) {
    await t.test(`${beeId} ${status} ${exitCode}`, async () => {
      const before = await page.evaluate(() => __fake.notifications.length);
      await page.evaluate((p) => __fake.emit(`bee:status:${p.beeId}`, p), { beeId, status, exitCode });
      await eventually(async () => (await row(page, beeId).getAttribute("data-status")) === status, "row status");
      await page.waitForTimeout(100);
      const notes = await page.evaluate((n) => __fake.notifications.slice(n), before);
      assert.deepEqual(notes, expected ? [expected] : []);
    });
  }
  // A crashed bee keeps its output readable: no stopped view over it.
  await page.evaluate(() => __fake.emit("bee:status:/w/shop/Claude", { beeId: "/w/shop/Claude", status: "crashed", exitCode: 2 }));
  await eventually(async () => (await row(page, "/w/shop/Claude").getAttribute("data-status")) === "crashed", "crashed");
  assert.equal(await pane(page, "/w/shop/Claude").locator("[data-stopped-view]").count(), 0);
  await row(page, "/w/shop/Claude").getByText("Crashed").waitFor();
});

// The page sees only every fourth frame of the browser (its frame callbacks
// wait for it), and each such frame is counted; notes at which of them each
// row and each pane layer first appeared (a layer's bee id, then the frame).
// Work that waits for a frame is then at most one piece per counted frame,
// while work that only yields to the next task gets several pieces done
// meanwhile.
function watchFrames() {
  const seen = (window.__seen = { frame: 0, rows: [], panes: [] });
  const browserFrame = window.requestAnimationFrame.bind(window);
  let callbacks = new Map();
  let lastId = 0;
  window.requestAnimationFrame = (fn) => {
    callbacks.set(++lastId, fn);
    return lastId;
  };
  window.cancelAnimationFrame = (id) => callbacks.delete(id);
  let browserFrames = 0;
  const tick = (now) => {
    if (++browserFrames % 4 === 0) {
      seen.frame++;
      const due = callbacks;
      callbacks = new Map();
      for (const fn of due.values()) {
        try {
          fn(now);
        } catch (e) {
          reportError(e);
        }
      }
    }
    browserFrame(tick);
  };
  browserFrame(tick);
  new MutationObserver((records) => {
    for (const r of records)
      for (const n of r.addedNodes) {
        if (!(n instanceof Element)) continue;
        for (const e of [n, ...n.querySelectorAll("[data-bee-row], [data-pane-layer]")]) {
          if (e.hasAttribute("data-bee-row")) seen.rows.push([e.getAttribute("data-bee-row"), seen.frame]);
          if (e.hasAttribute("data-pane-layer")) seen.panes.push([e.getAttribute("data-pane-layer"), seen.frame]);
        }
      }
  }).observe(document, { childList: true, subtree: true });
}

test("a project of many bees: rows first, then its panes a few a frame, hidden stopped views still", async () => {
  const bees = Array.from({ length: 30 }, (_, i) => [`B${i}`, { command: `run ${i}`, auto_start: true }]);
  const page = await ctx.start({ configs: { [SHOP]: config("shop", bees) }, script: watchFrames });
  await eventually(async () => (await page.locator("[data-pane-layer]").count()) === 30, "every pane");
  const seen = await page.evaluate(() => window.__seen);
  // The rows are drawn at least once before the first pane (and its terminal) comes.
  const rowsAt = Math.max(...seen.rows.map(([, f]) => f));
  const firstPaneAt = Math.min(...seen.panes.map(([, f]) => f));
  assert.equal(seen.rows.length, 30);
  assert.ok(firstPaneAt > rowsAt, `first pane at frame ${firstPaneAt}, rows at ${rowsAt}`);
  // The active bee's pane comes first, alone; the others join at most 8 a frame
  // (the page sees few frames: a turn that did not wait for one would bring more).
  assert.equal(seen.panes[0][0], "/w/shop/B0");
  const perFrame = {};
  for (const [, f] of seen.panes.slice(1)) perFrame[f] = (perFrame[f] ?? 0) + 1;
  assert.ok(Math.max(...Object.values(perFrame)) <= 8, JSON.stringify(perFrame));
  assert.equal(new Set(seen.panes.map(([id]) => id)).size, 30);

  // Stopped bees: only the shown pane's stopped view moves.
  await eventuallyRunning(page, ["/w/shop/B0", "/w/shop/B1", "/w/shop/B2"]);
  for (const id of ["/w/shop/B0", "/w/shop/B1", "/w/shop/B2"]) {
    await page.evaluate((beeId) => __fake.emit(`bee:status:${beeId}`, { beeId, status: "stopped", exitCode: 0 }), id);
    await pane(page, id).locator("[data-stopped-view]").waitFor({ state: "attached" });
  }
  const moving = () =>
    page.evaluate(() => [
      ...new Set(document.getAnimations().map((a) => a.effect.target.closest("[data-pane-layer]")?.getAttribute("data-pane-layer"))),
    ]);
  assert.deepEqual(await moving(), ["/w/shop/B0"]);
  await row(page, "/w/shop/B2").click();
  await eventually(async () => JSON.stringify(await moving()) === JSON.stringify(["/w/shop/B2"]), "B2's view moves, B0's is still");
});

test("theme, font size and the title bar follow the stores", async () => {
  const page = await ctx.start({ settings: workspaceSettings([SHOP], { theme: "light", interfaceFontSize: 10 }) });
  await eventually(
    () => page.evaluate(() => document.documentElement.getAttribute("data-theme") === "light"),
    "light theme",
  );
  assert.equal(await page.evaluate(() => document.documentElement.style.fontSize), "10px");
  assert.equal((await callsOf(page, "window.setTheme")).at(-1).theme, "light");

  await page.locator("[data-theme-toggle]").click(); // light → system (headless: light preference varies)
  await page.locator("[data-theme-toggle]").click(); // system → dark
  await eventually(async () => (await callsOf(page, "window.setTheme")).at(-1).theme === "dark", "dark window");
  assert.equal(await page.evaluate(() => document.documentElement.hasAttribute("data-theme")), false);

  const bar = page.locator("[data-drag-region]");
  await bar.click({ position: { x: 40, y: 10 } });
  assert.equal((await callsOf(page, "window.startDragging")).length, 1);
  await bar.dblclick({ position: { x: 40, y: 10 } });
  assert.equal((await callsOf(page, "window.toggleMaximize")).length, 1);

  // The web view's own context menu is suppressed everywhere.
  const prevented = await page.evaluate(() => {
    const e = new MouseEvent("contextmenu", { bubbles: true, cancelable: true });
    document.querySelector("[data-main-area]").dispatchEvent(e);
    return e.defaultPrevented;
  });
  assert.equal(prevented, true);
});

test("a bee started by the orchestrator appears under its project with a live pane", async () => {
  const page = await ctx.start({ configs: { [SHOP]: shopConfig, [API]: apiConfig } });
  await page.evaluate(() =>
    __fake.emit("queen:bee-spawned", {
      beeId: "queen/helper-1700000000000",
      name: "helper",
      command: "claude -p fix",
      workingDir: "/w/shop/src",
      status: "running",
      pid: 99,
      type: "agent",
      projectId: "x",
      parentBeeId: null,
    }),
  );
  const helper = row(page, "queen/helper-1700000000000");
  await helper.waitFor();
  assert.equal(await page.locator('[data-project-group="/w/shop"]').getByText("Sub-agents").count(), 1);
  // Running bees get their pane at once, which attaches to the output.
  await eventually(
    async () => (await callsOf(page, "get_bee_status")).some((c) => c.beeId === "queen/helper-1700000000000"),
    "pane of the orchestrator's bee",
  );
});
