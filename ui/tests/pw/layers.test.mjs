// The layers over the page (the palette, the changes panel, the token
// dialog, the dialogs, the menus): while one is open the keys are its own.
// No shortcut acts behind it and no key reaches the terminal behind it;
// Escape closes the top layer alone; Tab stays inside a modal one; and when
// a layer closes, or after the actions that take the keyboard away from the
// terminal, the keyboard is back in the terminal shown.
import { test } from "node:test";
import assert from "node:assert/strict";
import { SHOP, callsOf, config, eventually, pane, rightClickAt, row, useBrowser, workspaceSettings, writtenTo } from "./helpers.mjs";

const ctx = useBrowser();
const CLAUDE = "/w/shop/Claude";
const DEV = "/w/shop/Dev";
const TEST = "/w/shop/Test";

const shop = config("shop", [
  ["Claude", { command: "claude", type: "agent" }],
  ["Dev", { command: "npm run dev", auto_start: true }],
  ["Test", { command: "npm test" }],
]);

/** Git answers for the shop's folder: a branch, branches, a remote, changes. */
function scriptGit() {
  __fake.reply("get_git_branch", (a) => (a.dir === "/w/shop" ? { branch: "main", dirty: true, hasUpstream: false } : { branch: "" }));
  __fake.reply("get_git_branches", { branches: ["dev", "main"], current: "main" });
  __fake.reply("get_git_remote_url", "https://git.example/o/shop");
  __fake.reply("get_git_changes", {
    files: [{ path: "a.txt", status: "modified", insertions: 1, deletions: 1 }],
    diff: "diff --git a/a.txt b/a.txt\n--- a/a.txt\n+++ b/a.txt\n@@ -1 +1 @@\n-old\n+new\n",
    totalInsertions: 1,
    totalDeletions: 1,
    hasChanges: true,
  });
  __fake.reply("switch_git_branch", null);
}

const settings = workspaceSettings([SHOP], {
  agentTools: [{ name: "Claude Code", command: "claude", defaultArgs: "" }],
});

/** The shop, Dev running and shown, the keyboard in Dev's terminal. */
async function startShop(options = {}) {
  const page = await ctx.start({ configs: { [SHOP]: shop }, settings, script: scriptGit, dialogOpen: "/w/new", ...options });
  await eventually(async () => (await row(page, DEV).getAttribute("data-status")) === "running", "Dev runs");
  await row(page, DEV).click();
  await focusTerminal(page, DEV);
  return page;
}

const terminalOf = (page, beeId) => pane(page, beeId).locator(".xterm-helper-textarea");

async function focusTerminal(page, beeId) {
  await terminalOf(page, beeId).focus();
  await eventually(() => keyboardIn(page, beeId), `the keyboard in ${beeId}'s terminal`);
}

/** Whether the keyboard is in that bee's terminal. */
const keyboardIn = (page, beeId) =>
  page.evaluate((id) => document.activeElement?.closest("[data-terminal-pane]")?.dataset.terminalPane === id, beeId);

/** Where the keyboard is: a bee's terminal, a layer's element, or what it is. */
const whereIsKeyboard = (page) =>
  page.evaluate(() => {
    const a = document.activeElement;
    if (!a || a === document.body) return "nowhere";
    const pane = a.closest("[data-terminal-pane]");
    if (pane) return `terminal ${pane.dataset.terminalPane}`;
    return a.outerHTML.slice(0, 80);
  });

/** What the page shows, as far as a key press behind a layer could change it. */
const pageState = (page) =>
  page.evaluate(() => ({
    rows: [...document.querySelectorAll("[data-bee-row]")].map((r) => `${r.dataset.beeRow} ${r.dataset.status}${r.dataset.active ? " active" : ""}`),
    tabs: [...document.querySelectorAll("[data-tab-bar] [data-tab]")].map((t) => `${t.dataset.tab}${t.dataset.active ? " active" : ""}`),
    settings: !!document.querySelector("[data-settings-view]"),
    sidebar: !!document.querySelector("[data-sidebar]"),
    theme: document.documentElement.dataset.theme ?? "",
    layers: [
      ...document.querySelectorAll("[data-palette], [data-changes-panel], [data-token-dialog], [data-dialog], [data-context-menu], [data-workspace-list], [data-branch-list]"),
    ].map((e) => e.getAttribute("data-dialog") ?? [...e.attributes].find((a) => a.name.startsWith("data-"))?.name),
  }));

const bar = (page, beeId) => page.locator(`[data-status-bar="${beeId}"]`);

// Each layer: how it opens over Dev's terminal, and what shows it open.
const LAYERS = [
  ["the palette", "[data-palette]", async (page) => page.keyboard.press("Control+k")],
  ["the changes panel", "[data-changes-panel]", async (page) => page.keyboard.press("Control+Shift+D")],
  [
    "the token dialog",
    "[data-token-dialog]",
    async (page) => {
      await page.evaluate((id) => {
        __fake.emit("tokens:update", {
          tokens: [{ beeId: id, inputTokens: 400, outputTokens: 25, cacheReadTokens: 0, cacheCreationTokens: 0, totalCostUsd: 0 }],
        });
      }, DEV);
      await bar(page, DEV).locator("[data-bar-tokens]").click();
    },
  ],
  ["the add-command dialog", '[data-dialog="add-command"]', async (page) => page.keyboard.press("Control+d")],
  ["the setup dialog", '[data-dialog="setup-project"]', async (page) => page.keyboard.press("Control+o")],
  ["the workspace dialog", '[data-dialog="workspace-manage"]', async (page) => page.keyboard.press("Control+Shift+W")],
  [
    "the workspace menu",
    "[data-workspace-list]",
    async (page) => {
      await page.locator("[data-workspace-selector] button").first().click();
      // The terminal has the keyboard again, as when the user types on after opening the menu.
      await page.locator("[data-workspace-list]").waitFor();
      await focusTerminal(page, DEV);
    },
  ],
  [
    "a context menu",
    "[data-context-menu]",
    async (page) => {
      await rightClickAt(page, `[data-bee-row="${TEST}"]`, 200, 300);
      await page.locator("[data-context-menu]").waitFor();
      await focusTerminal(page, DEV);
    },
  ],
  [
    "the branch list",
    "[data-branch-list]",
    async (page) => {
      await bar(page, DEV).locator("[data-branch-button]").click();
      await page.locator("[data-branch-list]").waitFor();
      await focusTerminal(page, DEV);
    },
  ],
];

// Every row of the shortcut table, and a plain letter.
const KEYS = [
  "Control+w",
  "Control+t",
  "Control+e",
  "Control+d",
  "Control+o",
  "Control+1",
  "Control+3",
  "Control+Shift+D",
  "Control+Shift+G",
  "Control+Shift+W",
  "Control+Comma",
  "Control+Backslash",
  "x",
];

// Commands a key acting behind the layer would invoke.
const EFFECTS = ["kill_bee", "spawn_bee", "get_user_shell", "dialog.open", "dialog.ask", "opener.openUrl", "get_git_remote_url", "save_settings"];

test("with each layer open, no key acts behind it or reaches the terminal behind it; Escape closes it and the keyboard is back", async (t) => {
  for (const [name, selector, open] of LAYERS) {
    await t.test(name, async () => {
      const page = await startShop();
      await open(page);
      await page.locator(selector).waitFor();
      await page.waitForTimeout(100);
      const before = await pageState(page);
      await page.evaluate(() => __fake.clearCalls());
      for (const key of KEYS) {
        await page.keyboard.press(key);
        await page.waitForTimeout(60);
        assert.equal(await page.locator(selector).count(), 1, `${name} is still open after ${key}`);
      }
      await page.waitForTimeout(200);
      assert.deepEqual(await pageState(page), before, "nothing changed behind the layer");
      for (const cmd of EFFECTS) assert.deepEqual(await callsOf(page, cmd), [], `${cmd} after the keys`);
      assert.deepEqual(await writtenTo(page, DEV), [], "nothing reached the terminal behind");

      await page.keyboard.press("Escape");
      await page.locator(selector).waitFor({ state: "detached" });
      assert.deepEqual((await pageState(page)).layers, []);
      await eventually(() => keyboardIn(page, DEV), `the keyboard back in Dev's terminal (${await whereIsKeyboard(page)})`);
      assert.deepEqual(await writtenTo(page, DEV), [], "the Escape did not reach the terminal");
      assert.deepEqual(page.errors, []);
    });
  }
});

test("Mod+K still toggles the palette over any layer, and Escape closes the top layer only", async (t) => {
  // Each layer with the palette opened over it: the first Escape closes the
  // palette alone, the second the layer under it.
  for (const [name, selector, open] of LAYERS.slice(1)) {
    await t.test(`the palette over ${name}`, async () => {
      const page = await startShop();
      await open(page);
      await page.locator(selector).waitFor();
      await page.keyboard.press("Control+k");
      await page.locator("[data-palette-input]").waitFor();
      await eventually(() => page.evaluate(() => document.activeElement?.matches("[data-palette-input]")), "the palette's field has the keyboard");
      await page.keyboard.press("Escape");
      await page.locator("[data-palette]").waitFor({ state: "detached" });
      assert.equal(await page.locator(selector).count(), 1, `${name} stays open under the palette`);
      await page.keyboard.press("Escape");
      await page.locator(selector).waitFor({ state: "detached" });
      await eventually(() => keyboardIn(page, DEV), "the keyboard back in Dev's terminal");
      assert.deepEqual(await writtenTo(page, DEV), []);
    });
  }

  await t.test("Mod+K closes the palette from inside it, over the add-command dialog", async () => {
    const page = await startShop();
    await page.keyboard.press("Control+d");
    await page.locator('[data-dialog="add-command"]').waitFor();
    await page.keyboard.press("Control+k");
    await page.locator("[data-palette]").waitFor();
    await page.keyboard.press("Control+k");
    await page.locator("[data-palette]").waitFor({ state: "detached" });
    assert.equal(await page.locator('[data-dialog="add-command"]').count(), 1);
    // The keyboard is back in the dialog's field it left.
    await eventually(() => page.evaluate(() => !!document.activeElement?.closest('[data-dialog="add-command"]')), "the dialog has the keyboard");
  });

  await t.test("the changes panel's search, then the palette: one layer per Escape", async () => {
    const page = await startShop();
    await page.keyboard.press("Control+Shift+D");
    await page.locator("[data-changes-panel]").waitFor();
    await page.keyboard.press("Control+f");
    await page.locator("[data-diff-search] input").waitFor();
    await page.keyboard.type("new");
    await page.keyboard.press("Control+k");
    await page.locator("[data-palette]").waitFor();
    await page.keyboard.press("Escape");
    await page.locator("[data-palette]").waitFor({ state: "detached" });
    assert.equal(await page.locator("[data-diff-search]").count(), 1, "the search stays");
    await page.keyboard.press("Escape");
    await page.locator("[data-diff-search]").waitFor({ state: "detached" });
    assert.equal(await page.locator("[data-changes-panel]").count(), 1, "the panel stays");
    // The keyboard stays in the panel: Escape goes on to close it.
    await page.keyboard.press("Escape");
    await page.locator("[data-changes-panel]").waitFor({ state: "detached" });
    await eventually(() => keyboardIn(page, DEV), "the keyboard back in Dev's terminal");
  });

  await t.test("the settings view, then the palette: Escape closes the palette, the next one the view", async () => {
    const page = await startShop();
    await page.keyboard.press("Control+Comma");
    await page.locator("[data-settings-view]").waitFor();
    await page.keyboard.press("Control+k");
    await page.locator("[data-palette]").waitFor();
    await page.keyboard.press("Escape");
    await page.locator("[data-palette]").waitFor({ state: "detached" });
    assert.equal(await page.locator("[data-settings-view]").count(), 1);
    await page.keyboard.press("Escape");
    await page.locator("[data-settings-view]").waitFor({ state: "detached" });
  });

  await t.test("the agent editor over the settings view: Escape closes the editor, the next one the view", async () => {
    const page = await startShop();
    await page.keyboard.press("Control+Comma");
    await page.locator('[data-settings-tab="agents"]').click();
    await page.locator("[data-edit-tool]").first().click();
    await page.locator('[data-dialog="agent-tool-editor"]').waitFor();
    await page.keyboard.press("Control+w");
    await page.keyboard.press("Control+1");
    assert.equal(await page.locator("[data-settings-view]").count(), 1, "no shortcut acted behind the editor");
    await page.keyboard.press("Escape");
    await page.locator('[data-dialog="agent-tool-editor"]').waitFor({ state: "detached" });
    assert.equal(await page.locator("[data-settings-view]").count(), 1);
    await page.keyboard.press("Escape");
    await page.locator("[data-settings-view]").waitFor({ state: "detached" });
    assert.deepEqual(await callsOf(page, "kill_bee"), []);
  });
});

test("Tab and Shift+Tab stay inside a modal layer", async (t) => {
  for (const [name, selector, open] of LAYERS.slice(0, 6)) {
    await t.test(name, async () => {
      const page = await startShop();
      await open(page);
      await page.locator(selector).waitFor();
      await page.waitForTimeout(100);
      for (const key of [...Array(14).fill("Tab"), ...Array(14).fill("Shift+Tab")]) {
        await page.keyboard.press(key);
        const inside = await page.evaluate((s) => {
          const layer = document.querySelector(s);
          return !!layer && layer.contains(document.activeElement) && document.activeElement !== document.body;
        }, selector);
        assert.ok(inside, `${key} keeps the keyboard inside ${name} (${await whereIsKeyboard(page)})`);
      }
      // Escape still closes it.
      await page.keyboard.press("Escape");
      await page.locator(selector).waitFor({ state: "detached" });
    });
  }
});

test("after each action that takes the keyboard from the terminal, it is back in the terminal shown", async (t) => {
  const cases = [
    [
      "the add-command dialog closed by its close button",
      async (page) => {
        await page.keyboard.press("Control+d");
        await page.locator('[data-dialog="add-command"] [data-close]').click();
      },
    ],
    [
      "the setup dialog cancelled",
      async (page) => {
        await page.keyboard.press("Control+o");
        await page.locator('[data-dialog="setup-project"] [data-cancel]').click();
      },
    ],
    [
      "the workspace dialog closed by its close button",
      async (page) => {
        await page.keyboard.press("Control+Shift+W");
        await page.locator('[data-dialog="workspace-manage"] [data-close]').click();
      },
    ],
    [
      "the palette closed by a click beside it",
      async (page) => {
        await page.keyboard.press("Control+k");
        await page.locator("[data-palette]").waitFor();
        await page.mouse.click(20, 780);
      },
    ],
    [
      "a tab renamed with Enter",
      async (page) => {
        await rightClickAt(page, `[data-tab="${DEV}"]`, 300, 20);
        await page.locator("[data-context-menu] button", { hasText: "Rename" }).click();
        await page.locator("[data-tab-rename]").fill("Server");
        await page.keyboard.press("Enter");
        await page.locator(`[data-tab="${DEV}"] [data-tab-name]`, { hasText: "Server" }).waitFor();
      },
    ],
    [
      "a branch switched",
      async (page) => {
        await bar(page, DEV).locator("[data-branch-button]").click();
        await page.locator('[data-branch-row="dev"]').click();
        await page.locator("[data-branch-list]").waitFor({ state: "detached" });
      },
    ],
    ["Restart in the status bar", async (page) => bar(page, DEV).locator('[data-bar-action="restart"]').click()],
    ["Clear in the status bar", async (page) => bar(page, DEV).locator('[data-bar-action="clear"]').click()],
    [
      "Start in the status bar",
      async (page) => {
        await bar(page, DEV).locator('[data-bar-action="stop"]').click();
        await bar(page, DEV).locator('[data-bar-action="start"]').click();
      },
    ],
    ["a click on the active tab", async (page) => page.locator(`[data-tab="${DEV}"]`).click()],
    [
      "Mod+digit of the bee already shown",
      async (page) => {
        await page.locator("[data-sidebar-filter]").focus();
        await page.keyboard.press("Control+2");
      },
    ],
  ];
  for (const [what, act] of cases) {
    await t.test(what, async () => {
      const page = await startShop();
      await act(page);
      await eventually(() => keyboardIn(page, DEV), `the keyboard in Dev's terminal (${await whereIsKeyboard(page)})`);
      assert.equal(await page.locator("[data-terminal-pane][data-visible], [data-pane-layer][data-visible]").first().getAttribute("data-pane-layer"), DEV);
      // What is typed next reaches Dev.
      await page.evaluate(() => __fake.clearCalls());
      await page.keyboard.type("ls");
      await eventually(async () => (await writtenTo(page, DEV)).join("") === "ls", "the typed text reached Dev");
      assert.deepEqual(page.errors, []);
    });
  }
});

test("Mod+W on a terminal running a program asks first; Cancel keeps it", async () => {
  const page = await startShop();
  await page.keyboard.press("Control+t");
  const terminal = "/w/shop/terminal-1";
  await eventually(async () => (await row(page, terminal).getAttribute("data-status")) === "running", "the shell runs");
  await focusTerminal(page, terminal);
  await page.evaluate(() => {
    __fake.reply("is_bee_busy", true);
    __fake.dialog.ask = false;
    __fake.clearCalls();
  });
  await page.keyboard.press("Control+w");
  await eventually(async () => (await callsOf(page, "dialog.ask")).length === 1, "the question");
  const [question] = await callsOf(page, "dialog.ask");
  assert.deepEqual(await callsOf(page, "is_bee_busy"), [{ beeId: terminal }]);
  assert.equal(question.options.title, "Close terminal?");
  assert.equal(question.text, "This terminal is running. All processes will be killed.");
  assert.equal(question.options.okLabel, "Close");
  assert.equal(question.options.cancelLabel, "Cancel");
  await page.waitForTimeout(200);
  assert.equal(await row(page, terminal).count(), 1, "Cancel keeps the terminal");
  assert.deepEqual(await callsOf(page, "kill_bee"), []);

  // Confirmed: it closes; a back end that cannot tell counts as busy too.
  await page.evaluate(() => {
    __fake.reject("is_bee_busy", "PTY error: gone strange");
    __fake.dialog.ask = true;
    __fake.clearCalls();
  });
  await page.keyboard.press("Control+w");
  await row(page, terminal).waitFor({ state: "detached" });
  assert.equal((await callsOf(page, "dialog.ask")).length, 1);
  assert.deepEqual(await callsOf(page, "kill_bee"), [{ beeId: terminal }]);
});
