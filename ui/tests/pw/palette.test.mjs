// The command palette: its entries, ranking, selection and keys, and what
// running an entry does.
import { test } from "node:test";
import assert from "node:assert/strict";
import { SHOP, callsOf, config, eventually, row, useBrowser, workspaceSettings } from "./helpers.mjs";

const ctx = useBrowser();
const DEV = "/w/shop/Dev";
const shop = config("shop", [
  ["Claude", { command: "claude", type: "agent" }],
  ["Dev", { command: "npm run dev", auto_start: true }],
  ["Test", { command: "npm test" }],
]);

const palette = (page) => page.locator("[data-palette]");
const input = (page) => page.locator("[data-palette-input]");
const shown = (page) => page.locator("[data-palette-entry]").evaluateAll((els) => els.map((e) => e.dataset.paletteEntry));
const selected = (page) => page.locator("[data-palette-entry][data-selected]").getAttribute("data-palette-entry");

async function openPalette(page) {
  await page.keyboard.press("Control+k");
  await palette(page).waitFor();
  await eventually(() => input(page).evaluate((el) => el === document.activeElement), "the input has the focus");
}

async function startShop() {
  const page = await ctx.start({ configs: { [SHOP]: shop } });
  await eventually(async () => (await row(page, DEV).getAttribute("data-status")) === "running", "Dev runs");
  await eventually(async () => (await row(page, "/w/shop/Claude").getAttribute("data-status")) === "running", "Claude runs");
  return page;
}

test("with no bees and no project: the five fixed entries, the new ones doing nothing", async () => {
  const page = await ctx.start({ settings: workspaceSettings([]), waitForRows: false });
  await page.locator("[data-empty-state]").waitFor();
  await openPalette(page);
  assert.deepEqual(await shown(page), ["open-project", "new-agent", "new-terminal", "new-command", "theme"]);
  const rows = await page.locator("[data-palette-entry]").allInnerTexts();
  assert.match(rows[0], /^Open Project\s*Open a project folder \(auto-detects stack\)\s*Ctrl\+O$/);
  for (const i of [1, 2, 3]) assert.match(rows[i], /Open a project first/);
  assert.equal(await input(page).getAttribute("placeholder"), "Type a command...");
  await input(page).fill("new terminal");
  await input(page).press("Enter");
  await palette(page).waitFor({ state: "detached" });
  await page.waitForTimeout(200);
  assert.deepEqual(await callsOf(page, "get_user_shell"), []);
  assert.equal(await page.locator("[data-bee-row]").count(), 0);
});

test("entries follow the bees, the active project and the language", async () => {
  const page = await startShop();
  await openPalette(page);
  // A running bee has Focus and Stop, a stopped one only Focus.
  assert.deepEqual((await shown(page)).slice(5), [
    "focus-/w/shop/Claude",
    "stop-/w/shop/Claude",
    "focus-/w/shop/Dev",
    "stop-/w/shop/Dev",
    "focus-/w/shop/Test",
  ]);
  assert.match(await page.locator('[data-palette-entry="new-agent"]').innerText(), /Agent in shop/);
  assert.match(await page.locator('[data-palette-entry="focus-/w/shop/Dev"]').innerText(), /^Focus: Dev\s*npm run dev$/);
  await page.keyboard.press("Escape");
  await palette(page).waitFor({ state: "detached" });

  // Another language: the labels come from its dictionary.
  const es = await ctx.start({ settings: workspaceSettings([SHOP], { locale: "es" }), configs: { [SHOP]: shop } });
  await openPalette(es);
  assert.match(await es.locator('[data-palette-entry="open-project"]').innerText(), /^Abrir Proyecto/);
});

test("typing ranks and filters; a description-only match still lists; selection stays on a row", async (t) => {
  const page = await startShop();
  await openPalette(page);

  await t.test("a match on the description only", async () => {
    await input(page).fill("run dev");
    assert.deepEqual(await shown(page), ["focus-/w/shop/Dev"]);
    await input(page).fill("zzz");
    assert.deepEqual(await shown(page), []);
    assert.equal(await page.locator("[data-palette-empty]").innerText(), "No results");
  });

  await t.test("the selection moves with the arrows, stops at the ends, and is clamped when the list shrinks", async () => {
    await input(page).fill("");
    await input(page).press("ArrowUp");
    assert.equal(await selected(page), "open-project");
    await input(page).press("ArrowDown");
    await input(page).press("ArrowDown");
    assert.equal(await selected(page), "new-terminal");
    // The text cursor stays where it is.
    await input(page).fill("e");
    await input(page).press("ArrowDown");
    assert.equal(await input(page).evaluate((el) => el.selectionStart), 1);
    // Typing on until one row remains moves the selection to it.
    await input(page).fill("npm t");
    const left = await shown(page);
    assert.equal(left.length, 1, left.join(", "));
    assert.equal(await selected(page), left[0]);
    for (let i = 0; i < 3; i++) await input(page).press("ArrowDown");
    assert.equal(await selected(page), left[0]);
  });

  await t.test("Ctrl+K closes it from its own input; opening again starts afresh", async () => {
    await page.keyboard.press("Control+k");
    await palette(page).waitFor({ state: "detached" });
    await openPalette(page);
    assert.equal(await input(page).inputValue(), "");
    assert.equal(await selected(page), "open-project");
  });

  await t.test("a click beside the panel closes it, one inside does not", async () => {
    await page.locator("[data-palette-list]").click({ position: { x: 2, y: 2 } });
    assert.equal(await palette(page).count(), 1);
    await page.mouse.click(10, 700);
    await palette(page).waitFor({ state: "detached" });
  });
});

test("running entries", async (t) => {
  const page = await startShop();

  await t.test('"nt" and Enter opens a new terminal in the active project', async () => {
    await openPalette(page);
    await input(page).fill("nt");
    assert.equal(await selected(page), "new-terminal");
    await input(page).press("Enter");
    await palette(page).waitFor({ state: "detached" });
    await eventually(async () => (await row(page, "/w/shop/terminal-1").getAttribute("data-active")) === "true", "active");
  });

  await t.test("New Agent and New Command open the add-command dialog for the active project", async () => {
    for (const [query, type] of [
      ["new agent", "agent"],
      ["new command", "command"],
    ]) {
      await openPalette(page);
      await input(page).fill(query);
      await input(page).press("Enter");
      const dialog = page.locator('[data-dialog="add-command"]');
      await dialog.locator(`[data-type="${type}"]`).waitFor();
      await page.keyboard.press("Escape");
      await dialog.waitFor({ state: "detached" });
    }
  });

  await t.test("Focus brings a bee to the front", async () => {
    await openPalette(page);
    await page.locator('[data-palette-entry="focus-/w/shop/Test"]').click();
    await eventually(async () => (await row(page, "/w/shop/Test").getAttribute("data-active")) === "true", "Test active");
  });

  await t.test('"Stop: X" marks X stopped once kill_bee answers, even with no status event', async () => {
    // As for a bee whose terminal pane is not there to hear the status event.
    await page.evaluate(() => {
      __fake.clearCalls();
      __fake.reply("kill_bee", () => null);
    });
    await openPalette(page);
    await input(page).fill("stop dev");
    await input(page).press("Enter");
    await eventually(async () => (await row(page, DEV).getAttribute("data-status")) === "stopped", "Dev stopped");
    assert.deepEqual(await callsOf(page, "kill_bee"), [{ beeId: DEV }]);
  });

  await t.test("Toggle Theme steps the theme", async () => {
    const theme = () => page.locator("[data-theme-toggle]").getAttribute("data-theme-toggle");
    const before = await theme();
    await openPalette(page);
    await input(page).fill("toggle theme");
    await input(page).press("Enter");
    await eventually(async () => (await theme()) !== before, "the theme changes");
  });

  await t.test("Open Project: the folder chooser, then the folder's yoll.yml", async () => {
    await page.evaluate(() => {
      __fake.clearCalls();
      __fake.dialog.open = "/w/other";
    });
    await openPalette(page);
    await input(page).fill("open project");
    await input(page).press("Enter");
    await eventually(async () => (await callsOf(page, "load_yoll_config")).some((c) => c.path === "/w/other/yoll.yml"), "load");
    assert.equal((await callsOf(page, "dialog.open"))[0].title, "Open Yoll Project");
  });
  assert.deepEqual(page.errors, []);
});

test("a running bee's name brings it to the front; stopping needs a query that asks for it", async (t) => {
  const page = await startShop();
  const focused = async () => page.locator("[data-bee-row][data-active]").getAttribute("data-bee-row");
  for (const query of ["dev", "Dev", "claude"]) {
    await t.test(`"${query}" and Enter`, async () => {
      await page.evaluate(() => __fake.clearCalls());
      await openPalette(page);
      await input(page).fill(query);
      const id = query.toLowerCase() === "dev" ? DEV : "/w/shop/Claude";
      assert.deepEqual((await shown(page)).slice(0, 2), [`focus-${id}`, `stop-${id}`]);
      await input(page).press("Enter");
      await palette(page).waitFor({ state: "detached" });
      await eventually(async () => (await focused()) === id, `${id} shown`);
      assert.deepEqual(await callsOf(page, "kill_bee"), []);
      assert.equal(await row(page, id).getAttribute("data-status"), "running");
    });
  }
  await t.test('"st dev" puts Stop first', async () => {
    await openPalette(page);
    await input(page).fill("st dev");
    assert.equal(await selected(page), `stop-${DEV}`);
    await page.keyboard.press("Escape");
  });
});

test("a long label is cut inside its row; the list never scrolls sideways", async () => {
  const long = "A very long command name that goes on and on well past the width of the panel";
  const page = await ctx.start({ configs: { [SHOP]: config("shop", [[long, { command: "make a-rather-long-target-name --with --flags" }]]) } });
  const id = `/w/shop/${long.replace(/ /g, "_")}`;
  await row(page, id).waitFor();
  await openPalette(page);
  await input(page).fill("very long");
  const entry = page.locator(`[data-palette-entry="focus-${id}"]`);
  await entry.waitFor();
  const fit = await page.evaluate(() => {
    const list = document.querySelector("[data-palette-list]");
    const label = document.querySelector("[data-palette-entry] span");
    const panel = list.getBoundingClientRect();
    const box = label.getBoundingClientRect();
    return {
      listScrolls: list.scrollWidth > list.clientWidth,
      labelInside: box.right <= panel.right + 0.5,
      cut: label.scrollWidth > label.clientWidth && getComputedStyle(label).textOverflow === "ellipsis",
      title: label.getAttribute("title"),
    };
  });
  assert.deepEqual(fit, { listScrolls: false, labelInside: true, cut: true, title: `Focus: ${long}` });
});
