// The tab bar over the terminal area: which tabs it shows, their order and
// captions, and its menu, which never writes yoll.yml.
import { test } from "node:test";
import assert from "node:assert/strict";
import { API, SHOP, apiConfig, callsOf, config, eventually, pane, rightClickAt, row, useBrowser } from "./helpers.mjs";

const ctx = useBrowser();
const tab = (page, id) => page.locator(`[data-tab="${id}"]`);
const tabIds = (page) => page.locator("[data-tab]").evaluateAll((els) => els.map((e) => e.dataset.tab.split("/").pop()));
const menuEntry = (page, label) => page.locator('[role="menu"] [role="menuitem"]', { hasText: new RegExp(`^${label}$`) });

async function tabMenu(page, id, label) {
  const box = await tab(page, id).boundingBox();
  await rightClickAt(page, `[data-tab="${id}"]`, box.x + 5, box.y + 5);
  await menuEntry(page, label).click();
}

test("one bee shows no strip; a second one brings it with two tabs", async () => {
  const page = await ctx.start({ settings: { workspaces: [{ id: "w", name: "W", projectPaths: [API] }], activeWorkspaceId: "w" }, configs: { [API]: apiConfig } });
  await row(page, "/w/api/Server").waitFor();
  assert.equal(await page.locator("[data-tab-bar]").count(), 0);
  await page.locator('[data-bee-section="Terminals"] [data-section-add]').click();
  await eventually(async () => (await page.locator("[data-tab]").count()) === 2, "two tabs");
  assert.deepEqual(await tabIds(page), ["terminal-1", "Server"]);
});

test("tabs: agents first, then terminals, then commands; captions for the first nine only", async () => {
  const bees = [];
  for (let i = 1; i <= 10; i++) bees.push([`C${i}`, { command: `make c${i}` }]);
  bees.push(["Agent", { command: "claude", type: "agent" }]);
  const page = await ctx.start({ configs: { [SHOP]: config("shop", bees) } });
  await page.locator('[data-bee-section="Terminals"] [data-section-add]').click();
  await eventually(async () => (await page.locator("[data-tab]").count()) === 12, "twelve tabs");
  assert.deepEqual(await tabIds(page), ["Agent", "terminal-1", "C1", "C2", "C3", "C4", "C5", "C6", "C7", "C8", "C9", "C10"]);
  const captions = await page.locator("[data-tab]").evaluateAll((els) =>
    els.map((e) => e.querySelector("[data-tab-caption]")?.textContent ?? ""),
  );
  assert.deepEqual(captions, ["Ctrl+1", "Ctrl+2", "Ctrl+3", "Ctrl+4", "Ctrl+5", "Ctrl+6", "Ctrl+7", "Ctrl+8", "Ctrl+9", "", "", ""]);
  // A click selects; the strip scrolls rather than squeezing the tabs.
  await tab(page, "/w/shop/C3").click();
  assert.equal(await tab(page, "/w/shop/C3").getAttribute("data-active"), "true");
  assert.equal(await row(page, "/w/shop/C3").getAttribute("data-active"), "true");
  const strip = await page.locator("[data-tab-bar]").evaluate((el) => ({ height: el.offsetHeight, scrolls: el.scrollWidth > el.clientWidth }));
  assert.deepEqual(strip, { height: 32, scrolls: true });
});

test("the tab menu: start, stop and remove on the page only", async (t) => {
  const page = await ctx.start({
    configs: {
      [SHOP]: config("shop", [
        ["Claude", { command: "claude", type: "agent" }],
        ["Dev", { command: "npm run dev", auto_start: true }],
        ["Test", { command: "npm test" }],
      ]),
    },
  });
  await eventually(async () => (await tab(page, "/w/shop/Dev").getAttribute("data-status")) === "running", "Dev runs");

  await t.test("Start on a bee that never had a pane starts it once, without selecting it", async () => {
    await page.evaluate(() => __fake.clearCalls());
    await tabMenu(page, "/w/shop/Test", "Start");
    await eventually(async () => (await tab(page, "/w/shop/Test").getAttribute("data-status")) === "running", "Test runs");
    await page.waitForTimeout(300);
    assert.deepEqual((await callsOf(page, "spawn_bee")).map((c) => c.beeId), ["/w/shop/Test"]);
    assert.equal(await tab(page, "/w/shop/Test").getAttribute("data-active"), null);
  });

  await t.test("Stop: kill_bee, and the tab shows it stopped", async () => {
    await page.evaluate(() => __fake.clearCalls());
    await tabMenu(page, "/w/shop/Test", "Stop");
    await eventually(async () => (await tab(page, "/w/shop/Test").getAttribute("data-status")) === "stopped", "stopped");
    assert.deepEqual(await callsOf(page, "kill_bee"), [{ beeId: "/w/shop/Test" }]);
  });

  await t.test("removing a stopped bee asks, then calls neither kill_bee nor update_yoll_config", async () => {
    await page.evaluate(() => __fake.clearCalls());
    await tabMenu(page, "/w/shop/Test", "Remove");
    await tab(page, "/w/shop/Test").waitFor({ state: "detached" });
    await row(page, "/w/shop/Test").waitFor({ state: "detached" });
    const [question] = await callsOf(page, "dialog.ask");
    assert.equal(question.options.title, "Remove command?");
    assert.equal(question.text, 'Remove "Test" from this project?');
    assert.deepEqual(await callsOf(page, "kill_bee"), []);
    assert.deepEqual(await callsOf(page, "update_yoll_config"), []);
  });

  await t.test("Stop & Remove on a running bee stops it first; yoll.yml stays", async () => {
    await page.evaluate(() => __fake.clearCalls());
    await tabMenu(page, "/w/shop/Dev", "Stop & Remove");
    await tab(page, "/w/shop/Dev").waitFor({ state: "detached" });
    assert.equal((await callsOf(page, "dialog.ask"))[0].options.title, "Close command?");
    assert.deepEqual(await callsOf(page, "kill_bee"), [{ beeId: "/w/shop/Dev" }]);
    assert.deepEqual(await callsOf(page, "update_yoll_config"), []);
    // One tab left: no strip.
    assert.equal(await page.locator("[data-tab-bar]").count(), 0);
  });
});

test("Start from the tab menu of a bee that cannot start: a notice says so at once, with its pane or without, and the bee is not shown running; its pane in view says it there alone", async () => {
  const page = await ctx.start({
    configs: { [SHOP]: config("shop", [["Dev", { command: "npm run dev" }], ["Test", { command: "npm test" }]]) },
  });
  const id = "/w/shop/Test";
  const error = "Failed to spawn: working directory /w/shop/gone does not exist";
  await page.evaluate(
    ([bee, text]) =>
      __fake.reply("spawn_bee", (a) => (a.beeId === bee ? Promise.reject(text) : { id: a.beeId, status: "running", exitCode: null, pid: 9 })),
    [id, error],
  );
  await tabMenu(page, id, "Start");
  const notice = page.locator(`[data-notice^="start-failed:"]`);
  await notice.waitFor({ timeout: 2000 });
  assert.equal(await notice.locator("[data-notice-text]").innerText(), `Test (shop) could not be started: ${error}`);
  assert.deepEqual((await callsOf(page, "spawn_bee")).map((c) => c.beeId), [id]);
  // Said without the bee's pane: the bee was neither selected nor given one.
  assert.equal(await tab(page, id).getAttribute("data-active"), null);
  assert.equal(await pane(page, id).count(), 0);
  await page.waitForTimeout(200);
  assert.equal(await tab(page, id).getAttribute("data-status"), "stopped");
  assert.equal(await row(page, id).getAttribute("data-status"), "stopped");
  // Once the bee starts, what the notice said is over.
  await page.evaluate(() => __fake.reply("spawn_bee", (a) => ({ id: a.beeId, status: "running", exitCode: null, pid: 9 })));
  await tabMenu(page, id, "Start");
  await eventually(async () => (await tab(page, id).getAttribute("data-status")) === "running", "Test runs");
  await notice.waitFor({ state: "detached", timeout: 2000 });
  // Stopped, it keeps the pane it got while it ran, out of view: a start
  // that fails there is said the same way.
  await tabMenu(page, id, "Stop");
  await eventually(async () => (await tab(page, id).getAttribute("data-status")) === "stopped", "Test stopped");
  await pane(page, id).waitFor({ state: "attached" });
  await page.evaluate((text) => __fake.reject("spawn_bee", text), error);
  await tabMenu(page, id, "Start");
  await notice.waitFor({ timeout: 2000 });
  assert.equal(await notice.locator("[data-notice-text]").innerText(), `Test (shop) could not be started: ${error}`);
  assert.equal(await tab(page, id).getAttribute("data-active"), null);
  assert.equal(await tab(page, id).getAttribute("data-status"), "stopped");
  // In view, the pane itself is where the start was asked for: it says why, and no notice does.
  await notice.locator("button").click();
  await notice.waitFor({ state: "detached" });
  await tab(page, id).click();
  await pane(page, id).locator("[data-stopped-view] button").click();
  await eventually(async () => (await pane(page, id).locator("[data-stopped-view]").innerText()).includes(error), "the pane says why");
  await page.waitForTimeout(200);
  assert.equal(await notice.count(), 0);
  assert.deepEqual(page.errors, []);
});

test("renaming in a tab or a sidebar row: the name opens selected, Enter or leaving saves it trimmed, Escape cancels, a blank name is never saved", async (t) => {
  const page = await ctx.start();
  const id = "/w/shop/Dev";
  const shownName = () => tab(page, id).locator("[data-tab-name]").innerText();
  const places = [
    // place, how the rename starts, its field
    ["tab", () => tabMenu(page, id, "Rename"), "[data-tab-rename]"],
    ["sidebar row", async () => {
      const box = await row(page, id).boundingBox();
      await rightClickAt(page, `[data-bee-row="${id}"]`, box.x + 5, box.y + 5);
      await menuEntry(page, "Rename").click();
    }, `[data-bee-row="${id}"] [data-rename-input]`],
  ];
  for (const [place, open, selector] of places) {
    await t.test(place, async () => {
      const field = page.locator(selector);
      // Typed text (key: a key to end with, else a click outside) after the field opened.
      const rename = async (text, key) => {
        await open();
        await field.waitFor();
        await page.keyboard.type(text);
        if (key) await field.press(key);
        else await page.locator("[data-main-area]").click({ position: { x: 5, y: 5 } });
        await field.waitFor({ state: "detached" });
        return shownName();
      };
      const start = await shownName();
      assert.equal(await rename("   ", "Enter"), start);
      assert.equal(await rename(`  Web ${place}  `, "Enter"), `Web ${place}`);
      assert.equal(await rename("Ignored", "Escape"), `Web ${place}`);
      assert.equal(await rename(` Dev ${place} `), `Dev ${place}`);
      assert.equal(await row(page, id).innerText().then((s) => s.includes(`Dev ${place}`)), true);
    });
  }
  assert.deepEqual(await callsOf(page, "update_yoll_config"), []);
  assert.deepEqual(page.errors, []);
});

test("the strip brings the active tab into view and scrolls with an up-and-down wheel", async () => {
  const bees = [];
  for (let i = 1; i <= 12; i++) bees.push([`Command-${i}`, { command: `make c${i}` }]);
  const page = await ctx.start({ configs: { [SHOP]: config("shop", bees) }, viewport: { width: 1000, height: 700 } });
  await eventually(async () => (await page.locator("[data-tab]").count()) === 12, "twelve tabs");
  const inView = (id) =>
    page.evaluate((i) => {
      const strip = document.querySelector("[data-tab-bar]").getBoundingClientRect();
      const t = document.querySelector(`[data-tab="${i}"]`).getBoundingClientRect();
      return t.left >= strip.left - 0.5 && t.right <= strip.right + 0.5;
    }, id);
  const scrollLeft = () => page.locator("[data-tab-bar]").evaluate((el) => el.scrollLeft);
  const last = "/w/shop/Command-12";
  assert.equal(await inView(last), false, "the last tab starts out of view");
  // Chosen elsewhere (its sidebar row): its tab comes into view.
  await row(page, last).click();
  await eventually(() => inView(last), "the last tab in view");
  // Back to the first: it comes into view again.
  await row(page, "/w/shop/Command-1").click();
  await eventually(() => inView("/w/shop/Command-1"), "the first tab in view");
  assert.equal(await scrollLeft(), 0);
  // A wheel turned down over the strip scrolls it sideways.
  const box = await page.locator("[data-tab-bar]").boundingBox();
  await page.mouse.move(box.x + 200, box.y + 10);
  await page.mouse.wheel(0, 300);
  await eventually(async () => (await scrollLeft()) > 0, "the strip scrolled");
  await page.mouse.wheel(0, -1000);
  await eventually(async () => (await scrollLeft()) === 0, "back at the start");
});
