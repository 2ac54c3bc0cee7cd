// The global shortcuts with the focus in a terminal: what each key press does,
// whether its default is prevented, and whether the terminal still gets it.
import { test } from "node:test";
import assert from "node:assert/strict";
import { SHOP, callsOf, config, eventually, menu, pane, rightClickAt, row, useBrowser, workspaceSettings, writtenTo } from "./helpers.mjs";

const ctx = useBrowser();
const CLAUDE = "/w/shop/Claude";
const DEV = "/w/shop/Dev";
const TEST = "/w/shop/Test";

// Claude (an agent, active at start, runs), Dev (a command that starts by
// itself) and Test (a command that does not run), in that order.
const threeBees = config("shop", [
  ["Claude", { command: "claude", type: "agent" }],
  ["Dev", { command: "npm run dev", auto_start: true }],
  ["Test", { command: "npm test" }],
]);
const fourBees = config("shop", [...Object.entries(threeBees.bees), ["Lint", { command: "eslint ." }]]);

async function startShop(configs = { [SHOP]: threeBees }, options = {}) {
  const page = await ctx.start({ configs, ...options });
  await eventually(async () => (await row(page, DEV).getAttribute("data-status")) === "running", "Dev runs");
  return page;
}

/** Makes a bee active and puts the focus in its terminal's input. */
async function focusTerminal(page, beeId) {
  await row(page, beeId).click();
  await pane(page, beeId).locator("textarea").focus();
}

/**
 * Presses keys with the focus where it is and reports: whether the global
 * handler prevented the key press's default (as a handler on the document
 * registered after it sees the key press, or, when it is kept from that one,
 * as the key press ends up), whether the page's other handlers heard it, and
 * what the bee's terminal wrote to it.
 */
async function press(page, keys, beeId = DEV) {
  await page.evaluate(() => {
    const modifier = (e) => ["Control", "Shift", "Meta", "Alt"].includes(e.key);
    window.__pressed = [];
    window.__after = [];
    if (!window.__listening) {
      window.__listening = true;
      window.addEventListener("keydown", (e) => modifier(e) || window.__pressed.push(e), true);
      document.addEventListener("keydown", (e) => modifier(e) || window.__after.push(e.defaultPrevented), true);
    }
    __fake.clearCalls();
  });
  await page.keyboard.press(keys);
  await page.waitForTimeout(200);
  const { prevented, heard } = await page.evaluate(() => ({
    prevented: window.__after.length > 0 ? window.__after[0] : window.__pressed[0].defaultPrevented,
    heard: window.__after.length > 0,
  }));
  return { prevented, heard, written: (await writtenTo(page, beeId)).join("") };
}

const activeRow = async (page) => (await page.locator("[data-bee-row][data-active]").getAttribute("data-bee-row")) ?? null;
const activeTab = async (page) => page.locator("[data-tab][data-active]").getAttribute("data-tab");

test("the key table with the focus in a terminal", async (t) => {
  // [keys and what they are, bees, the terminal with the focus (Dev when null), effect, prevented, reaches the terminal (null: not told)]
  const cases = [
    ["Control+k", threeBees, null, async (page) => page.locator("[data-palette]").waitFor(), true, false],
    // The emulator sends nothing for Ctrl+Shift+K itself; what matters is that the palette stays shut.
    ["Control+Shift+K", threeBees, null, async (page) => assert.equal(await page.locator("[data-palette]").count(), 0), false, null],
    ["Control+l (no shortcut)", threeBees, null, async () => undefined, false, true],
    ["Control+,", threeBees, null, async (page) => page.locator("[data-settings-view]").waitFor(), true, false],
    ["Control+Backslash", threeBees, null, async (page) => assert.equal(await page.locator("[data-sidebar]").count(), 0), true, false],
    [
      "Control+t",
      threeBees,
      null,
      async (page) => eventually(async () => (await activeRow(page)) === "/w/shop/terminal-1", "the new terminal is active"),
      true,
      false,
    ],
    [
      "Control+e",
      threeBees,
      null,
      async (page) => page.locator('[data-dialog="add-command"] [data-type="agent"]').waitFor(),
      true,
      false,
    ],
    [
      "Control+d",
      threeBees,
      null,
      async (page) => page.locator('[data-dialog="add-command"] [data-type="command"]').waitFor(),
      true,
      false,
    ],
    ["Control+3", threeBees, null, async (page) => eventually(async () => (await activeRow(page)) === TEST, "Test active"), true, false],
    ["Control+5 with four bees", fourBees, null, async (page) => assert.equal(await activeRow(page), DEV), true, false],
    [
      "Control+w on the middle one of three",
      threeBees,
      null,
      async (page) => {
        await row(page, DEV).waitFor({ state: "detached" });
        const [question] = await callsOf(page, "dialog.ask");
        assert.equal(question.options.title, "Close command?");
        assert.equal(question.text, "This command is running. All processes will be killed.");
        assert.deepEqual(await callsOf(page, "kill_bee"), [{ beeId: DEV }]);
        assert.equal(await activeRow(page), CLAUDE);
        assert.deepEqual(await callsOf(page, "update_yoll_config"), []);
      },
      true,
      false,
    ],
    [
      "Control+w on a stopped command",
      threeBees,
      TEST,
      async (page) => {
        await row(page, TEST).waitFor({ state: "detached" });
        const [question] = await callsOf(page, "dialog.ask");
        assert.equal(question.options.title, "Remove command?");
        assert.equal(question.options.okLabel, "Remove");
        assert.deepEqual(await callsOf(page, "kill_bee"), []);
        assert.deepEqual(await callsOf(page, "update_yoll_config"), []);
      },
      true,
      false,
    ],
    [
      "Control+Shift+W (kept from other handlers)",
      threeBees,
      null,
      async (page) => page.locator('[data-dialog="workspace-manage"][data-mode="create"]').waitFor(),
      true,
      false,
    ],
    [
      "Control+Shift+D (kept from other handlers)",
      threeBees,
      null,
      async (page) => page.locator(`[data-changes-panel="${DEV}"]`).waitFor(),
      true,
      false,
    ],
    [
      "Control+Shift+G (kept from other handlers)",
      threeBees,
      null,
      async (page) => {
        await eventually(async () => (await callsOf(page, "opener.openUrl")).length === 1, "the remote opened");
        assert.deepEqual(await callsOf(page, "opener.openUrl"), [{ url: "https://git.example/o/shop" }]);
        assert.deepEqual(await callsOf(page, "get_git_remote_url"), [{ dir: "/w/shop" }]);
      },
      true,
      false,
    ],
    [
      "Control+o",
      threeBees,
      null,
      async (page) => {
        // A folder without a config: the setup-project dialog opens for it.
        await page.locator('[data-dialog="setup-project"]').waitFor();
        assert.ok((await callsOf(page, "load_yoll_config")).some((c) => c.path === "/w/new/yoll.yml"));
        assert.deepEqual(
          (await callsOf(page, "dialog.open")).map((c) => c.title),
          ["Open Yoll Project"],
        );
      },
      true,
      false,
    ],
  ];
  for (const [keys, bees, focus, effect, prevented, toTerminal] of cases) {
    await t.test(keys, async () => {
      const page = await startShop({ [SHOP]: bees }, { dialogOpen: "/w/new" });
      await page.evaluate(() => __fake.reply("get_git_remote_url", "https://git.example/o/shop"));
      const target = focus ?? DEV;
      await focusTerminal(page, target);
      const r = await press(page, keys.split(" ")[0], target);
      await effect(page);
      assert.equal(r.prevented, prevented, "default prevented");
      if (toTerminal !== null) assert.equal(r.written !== "", toTerminal, `reached the terminal: ${JSON.stringify(r.written)}`);
      assert.equal(r.heard, !keys.includes("kept from other handlers"), "the page's other handlers hear it");
      assert.deepEqual(page.errors, []);
    });
  }
});

test("keys without an active bee or project", async (t) => {
  await t.test("Control+w with no active bee is left to its default handling", async () => {
    const page = await startShop();
    await page.keyboard.press("Control+,");
    await page.locator("[data-settings-view]").waitFor();
    const r = await press(page, "Control+w");
    assert.equal(r.prevented, false);
    assert.deepEqual(await callsOf(page, "dialog.ask"), []);
    assert.equal(await page.locator("[data-bee-row]").count(), 3);
  });

  for (const keys of ["Control+Shift+D", "Control+Shift+G"]) {
    await t.test(`${keys} with no active bee is consumed, kept from other handlers, and does nothing`, async () => {
      const page = await startShop();
      await page.evaluate(() => __fake.reply("get_git_remote_url", "https://git.example/o/shop"));
      await page.keyboard.press("Control+,");
      await page.locator("[data-settings-view]").waitFor();
      const r = await press(page, keys);
      assert.deepEqual({ prevented: r.prevented, heard: r.heard }, { prevented: true, heard: false });
      assert.equal(await page.locator("[data-changes-panel]").count(), 0);
      assert.deepEqual(await callsOf(page, "get_git_remote_url"), []);
      assert.deepEqual(await callsOf(page, "opener.openUrl"), []);
      assert.deepEqual(page.errors, []);
    });
  }

  await t.test("Control+t with no active project is consumed and does nothing", async () => {
    const page = await ctx.start({ settings: workspaceSettings([]), waitForRows: false });
    await page.locator("[data-empty-state]").waitFor();
    const r = await press(page, "Control+t");
    assert.equal(r.prevented, true);
    await page.waitForTimeout(200);
    assert.equal(await page.locator("[data-bee-row]").count(), 0);
    assert.deepEqual(await callsOf(page, "get_user_shell"), []);
  });

  await t.test("Control+w on a shell terminal closes it without asking; Meta serves as Control", async () => {
    const page = await startShop();
    await page.keyboard.press("Meta+t");
    const terminal = "/w/shop/terminal-1";
    await eventually(async () => (await row(page, terminal).getAttribute("data-status")) === "running", "the shell runs");
    await pane(page, terminal).locator("textarea").focus();
    await press(page, "Control+w", terminal);
    await row(page, terminal).waitFor({ state: "detached" });
    assert.deepEqual(await callsOf(page, "dialog.ask"), []);
    assert.deepEqual(await callsOf(page, "kill_bee"), [{ beeId: terminal }]);
    // The one before it in the project: Test, the last of the config's bees.
    assert.equal(await activeRow(page), TEST);
  });

  await t.test("a sub-agent started before an agent of the user's own: keys, tabs and captions follow the sidebar", async () => {
    const gemini = { name: "Gemini", command: "gemini", defaultArgs: "", enabled: true, detectedType: "gemini" };
    const page = await startShop(undefined, { settings: workspaceSettings([SHOP], { agentTools: [gemini] }) });
    const helper = "queen/helper-1700000000000";
    await page.evaluate((beeId) =>
      __fake.emit("queen:bee-spawned", { beeId, name: "Helper", command: "claude", workingDir: "/w/shop", status: "running", pid: 77, type: "agent" }),
    helper);
    await row(page, helper).waitFor();
    await rightClickAt(page, "[data-project-header]", 150, 150);
    await menu(page).getByRole("menuitem", { name: /Add agent/ }).hover();
    await menu(page).locator("[data-submenu]").getByText("Gemini", { exact: true }).click();
    const own = await page.locator('[data-bee-row^="/w/shop/Gemini-"]').getAttribute("data-bee-row");
    // The sidebar draws a section's own bees before its sub-agents, and numbers them as drawn.
    const captions = await page.locator("[data-bee-row]").evaluateAll((els) =>
      els.map((e) => [e.dataset.beeRow, e.querySelector("[data-row-rest]")?.textContent ?? ""]),
    );
    const order = [CLAUDE, own, helper, DEV, TEST];
    assert.deepEqual(captions, order.map((id, i) => [id, `Ctrl+${i + 1}`]));
    assert.deepEqual(await page.locator("[data-tab]").evaluateAll((els) => els.map((e) => e.dataset.tab)), order);
    for (const [i, id] of order.entries()) {
      await press(page, `Control+${i + 1}`);
      assert.equal(await activeRow(page), id, `Control+${i + 1}`);
    }
  });

  await t.test("the tab bar and the number keys agree", async () => {
    const page = await startShop();
    const tabs = await page.locator("[data-tab]").evaluateAll((els) => els.map((e) => e.dataset.tab));
    assert.deepEqual(tabs, [CLAUDE, DEV, TEST]);
    await press(page, "Control+2");
    assert.equal(await activeTab(page), DEV);
  });
});
