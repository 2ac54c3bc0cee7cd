// Context menu placement, closing, submenus, and shortcut captions only for bound keys.
import { test } from "node:test";
import assert from "node:assert/strict";
import { SHOP, callsOf, eventually, rightClickAt, row, useBrowser, workspaceSettings } from "./helpers.mjs";

const ctx = useBrowser();
const menu = (page) => page.locator("[data-context-menu]");
const box = async (page) => {
  const b = await menu(page).boundingBox();
  return { left: Math.round(b.x), top: Math.round(b.y) };
};

test("placement keeps the menu inside the window, never above its top", async (t) => {
  const page = await ctx.start({ viewport: { width: 1000, height: 800 } });
  const DEV = '[data-bee-row="/w/shop/Dev"]'; // running: Rename, Restart, Stop, divider, Stop & Remove
  await eventually(async () => (await row(page, "/w/shop/Dev").getAttribute("data-status")) === "running", "Dev runs");
  const cases = [
    // name, x, y, viewport, expected {left, top}
    ["where the pointer is", 100, 100, { width: 1000, height: 800 }, { left: 100, top: 100 }],
    ["20 px from the right edge", 980, 100, { width: 1000, height: 800 }, { left: 812, top: 100 }],
    ["50 px above the bottom, five entries", 100, 750, { width: 1000, height: 800 }, { left: 100, top: 632 }],
    ["a window shorter than the menu", 100, 120, { width: 1000, height: 150 }, { left: 100, top: 0 }],
    ["a window narrower than the menu", 100, 50, { width: 150, height: 800 }, { left: 0, top: 50 }],
  ];
  for (const [name, x, y, viewport, expected] of cases) {
    await t.test(name, async () => {
      await page.setViewportSize(viewport);
      await rightClickAt(page, DEV, x, y);
      await menu(page).waitFor();
      assert.deepEqual(await box(page), expected);
      assert.equal(await menu(page).locator('[role="menuitem"]').count(), 4);
      await page.keyboard.press("Escape");
      await menu(page).waitFor({ state: "detached" });
    });
  }
});

test("choosing, pressing outside and Escape close the menu", async () => {
  const page = await ctx.start();
  // A stopped bee's menu: Rename, Start, divider, Remove.
  await rightClickAt(page, '[data-bee-row="/w/shop/Test"]', 200, 200);
  assert.deepEqual(await menu(page).locator('[role="menuitem"]').allInnerTexts(), ["Rename", "Start", "Remove"]);
  assert.equal(await menu(page).locator('[role="separator"]').count(), 1);
  await page.mouse.click(900, 600);
  await menu(page).waitFor({ state: "detached" });
  // Escape with no menu open changes nothing.
  await page.keyboard.press("Escape");

  // Choosing an entry closes the menu before its action runs.
  await rightClickAt(page, '[data-bee-row="/w/shop/Test"]', 200, 200);
  await menu(page).getByText("Rename").click();
  await menu(page).waitFor({ state: "detached" });
  const input = row(page, "/w/shop/Test").locator("[data-rename-input]");
  assert.equal(await input.inputValue(), "Test");
  await input.fill("  Unit tests ");
  await input.press("Enter");
  await row(page, "/w/shop/Test").getByText("Unit tests").waitFor();
  // The config file is not touched by a rename.
  assert.deepEqual(await callsOf(page, "update_yoll_config"), []);

  // The innermost menu wins: a row's menu, not its project's.
  await rightClickAt(page, '[data-bee-row="/w/shop/Test"]', 200, 200);
  assert.equal(await menu(page).getByText("Remove project").count(), 0);
  await page.keyboard.press("Escape");
  await rightClickAt(page, '[data-project-header]', 200, 200);
  await menu(page).getByText("Remove project").waitFor();
  await page.keyboard.press("Escape");
});

test("a submenu opens on hover and its entry runs after the menu closes", async () => {
  const page = await ctx.start({
    settings: workspaceSettings([SHOP], {
      agentTools: [
        { name: "Gemini", command: "gemini", defaultArgs: "--yolo", enabled: true, detectedType: "gemini" },
        { name: "Off", command: "off", defaultArgs: "", enabled: false, detectedType: "" },
      ],
    }),
  });
  await rightClickAt(page, "[data-project-header]", 150, 150);
  const addAgent = menu(page).getByRole("menuitem", { name: /Add agent/ });
  await addAgent.hover();
  const sub = menu(page).locator("[data-submenu]");
  await sub.waitFor();
  // Only enabled tools are offered; the defaults appended by the settings load are among them.
  const names = await sub.locator('[role="menuitem"]').allInnerTexts();
  assert.equal(names[0], "Gemini");
  assert.equal(names.includes("Off"), false);
  await page.evaluate(() => __fake.clearCalls());
  const before = Date.now();
  await sub.getByText("Gemini", { exact: true }).click();
  await menu(page).waitFor({ state: "detached" });

  const added = page.locator('[data-bee-row^="/w/shop/Gemini-"]');
  await added.waitFor();
  const id = await added.getAttribute("data-bee-row");
  assert.match(id, /^\/w\/shop\/Gemini-[0-9a-z]+$/);
  const stamp = parseInt(id.slice("/w/shop/Gemini-".length), 36);
  assert.ok(stamp >= before - 1000 && stamp <= Date.now());
  assert.equal(await added.getAttribute("data-active"), "true");
  // It starts with the tool's command line; nothing is written to the config.
  const spawn = await eventually(
    async () => (await callsOf(page, "spawn_bee")).find((c) => c.beeId === id),
    "spawn of the quick-added agent",
  );
  assert.deepEqual(spawn.config, { command: "gemini --yolo", auto_start: false, auto_restart: false, env: {}, working_dir: "/w/shop" });
  assert.deepEqual(await callsOf(page, "update_yoll_config"), []);
});

test("key captions follow the bound shortcuts, on a Mac and elsewhere", async (t) => {
  for (const [platform, mod, shift] of [
    ["Linux x86_64", "Ctrl+", "Ctrl+Shift+"],
    ["MacIntel", "⌘", "⌘⇧"],
  ]) {
    await t.test(platform, async () => {
      const page = await ctx.start({ platform });
      await row(page, "/w/shop/Claude").waitFor();
      assert.equal(await row(page, "/w/shop/Claude").locator("[data-row-rest]").innerText(), `${mod}1`);
      assert.equal((await page.locator("[data-add-project]").innerText()).replace(/\s+/g, " ").trim(), `Add project ${mod}O`);
      assert.equal(await page.locator("[data-palette-hint]").innerText(), `${mod}K for commands`);
      await page.locator("[data-workspace-selector] button").first().click();
      const list = page.locator("[data-workspace-list]");
      assert.match(await list.locator("button", { hasText: "New workspace..." }).innerText(), new RegExp(`New workspace...\\s*${escape(shift)}W$`));
      assert.match(await page.locator("[data-workspace-settings]").innerText(), new RegExp(`^Settings\\s*${escape(mod)},$`));
      await page.keyboard.press("Escape");
      await rightClickAt(page, "[data-project-header]", 150, 150);
      const entries = await menu(page).locator('[role="menuitem"]').allInnerTexts();
      assert.ok(entries.some((e) => /^Add terminal\s*/.test(e) && e.endsWith(`${mod}T`)), entries.join(" | "));
      assert.match(entries.find((e) => e.startsWith("Add agent...")) ?? "", new RegExp(`^Add agent\\.\\.\\.\\s*${escape(mod)}E$`));
      assert.match(entries.find((e) => e.startsWith("Add command...")) ?? "", new RegExp(`^Add command\\.\\.\\.\\s*${escape(mod)}D$`));
    });
  }
});

/** A text as a regular expression matching it literally. */
function escape(text) {
  return text.replace(/[.*+?^${}()|[\]\\]/g, "\\$&");
}
