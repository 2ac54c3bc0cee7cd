// The status bar under every terminal (branch and its switcher, Review and
// Open, the bee's figures and token text) and the changes panel (file list,
// diff, search, agent requests), on the recording fake.
import { test } from "node:test";
import assert from "node:assert/strict";
import { API, SHOP, callsOf, config, eventually, row, useBrowser, workspaceSettings, writtenTo } from "./helpers.mjs";

const ctx = useBrowser();
const CLAUDE = "/w/shop/Claude";
const DEV = "/w/shop/Dev";
const SERVER = "/w/api/Server";

const bar = (page, beeId) => page.locator(`[data-status-bar="${beeId}"]`);
const panel = (page) => page.locator("[data-changes-panel]");

/** Scripted git answers: branch per folder, remote, branch list, changes. */
function scriptGit(git) {
  __fake.reply("get_git_branch", (a) => git.branch[a.dir] ?? { branch: "", dirty: false });
  __fake.reply("get_git_remote_url", (a) => git.remote[a.dir] ?? "");
  __fake.reply("get_git_branches", { branches: ["dev", "feature", "main"], current: "main" });
  if (git.changes) __fake.reply("get_git_changes", git.changes);
}

const GIT = {
  branch: { "/w/shop": { branch: "main", dirty: true, hasUpstream: false } },
  remote: { "/w/shop": "https://github.com/acme/shop" },
};

function start(options = {}, git = GIT) {
  return ctx.start({ script: scriptGit, scriptArg: git, ...options });
}

const diffOf = (path, body) => `diff --git a/${path} b/${path}\n${body}`;
const CHANGES = {
  files: [
    { path: "src/a b.txt", status: "modified", insertions: 2, deletions: 1 },
    { path: "café/é.md", status: "modified", insertions: 1, deletions: 1 },
    { path: "notes.txt", status: "untracked", insertions: 0, deletions: 0 },
  ],
  diff:
    diffOf("src/a b.txt", "index 1..2 100644\n--- a/src/a b.txt\n+++ b/src/a b.txt\n@@ -1,2 +1,3 @@\n-old thread\n+new needle\n+Needle and needle\n keep") +
    "\n" +
    diffOf("café/é.md", "index 3..4 100644\n--- a/café/é.md\n+++ b/café/é.md\n@@ -1 +1 @@\n-été\n+hiver") +
    "\n\n" +
    diffOf("notes.txt", "new file mode 100644\n--- /dev/null\n+++ b/notes.txt\n@@ -0,0 +1,0 @@\n"),
  totalInsertions: 3,
  totalDeletions: 2,
  hasChanges: true,
};

test("one branch poll per folder: at once, then every 10 s, whatever the number of panes", async () => {
  const page = await ctx.start({
    clock: true,
    settings: workspaceSettings([SHOP, API]),
    configs: {
      [SHOP]: config("shop", [
        ["Claude", { command: "claude", type: "agent" }],
        ["Dev", { command: "d", auto_start: true }],
        ["Test", { command: "t", auto_start: true }],
      ]),
      [API]: config("api", [["Server", { command: "s", auto_start: true }]]),
    },
    script: scriptGit,
    scriptArg: GIT,
  });
  const polls = async () => {
    const calls = await callsOf(page, "get_git_branch");
    return { shop: calls.filter((c) => c.dir === "/w/shop").length, api: calls.filter((c) => c.dir === "/w/api").length };
  };
  // Start-up's own timers (attach, resize) run; every pane is mounted with its bar.
  await page.clock.runFor(500);
  await eventually(async () => (await page.locator("[data-status-bar]").count()) === 4, "four bars");
  assert.deepEqual(await polls(), { shop: 1, api: 1 });
  // The remote is asked for by each bar as it mounts.
  assert.equal((await callsOf(page, "get_git_remote_url")).length, 4);

  await page.clock.runFor(9000);
  assert.deepEqual(await polls(), { shop: 1, api: 1 });
  await page.clock.runFor(1000);
  assert.deepEqual(await polls(), { shop: 2, api: 2 });
  await page.clock.runFor(30_000);
  assert.deepEqual(await polls(), { shop: 5, api: 5 });

  // A failed poll keeps the branch and throws nothing into the page.
  await page.evaluate(() => __fake.reject("get_git_branch", "PTY error: git branch failed: gone"));
  await page.clock.runFor(10_000);
  assert.equal(await bar(page, DEV).locator("[data-branch-name]").textContent(), "main*");
  // The project outside a repository shows no branch, no Review, no Open.
  assert.equal(await bar(page, SERVER).locator("[data-branch-group]").count(), 0);
  assert.deepEqual(page.errors, []);
});

test("status bar: branch, Review and Open, the bee's buttons and figures", async () => {
  const page = await start({ platform: "Linux x86_64" });
  const b = bar(page, CLAUDE);
  await eventually(async () => (await b.locator("[data-branch-name]").count()) === 1, "branch shown");
  assert.equal(await b.locator("[data-branch-name]").innerText(), "main*");
  assert.match(await b.locator("[data-branch-name] .text-yoll-accent").innerText(), /^\*$/);
  assert.equal(await b.locator('[data-bar-action="review"]').textContent(), "ReviewCtrl+⇧D");
  assert.equal(await b.locator('[data-bar-action="open"]').textContent(), "OpenCtrl+⇧G");

  await b.locator('[data-bar-action="open"]').click();
  await eventually(async () => (await callsOf(page, "opener.openUrl")).length === 1, "opened");
  assert.deepEqual(await callsOf(page, "opener.openUrl"), [{ url: "https://github.com/acme/shop" }]);

  // Running: Stop and Restart; figures with a CPU reading that is no number.
  await eventually(async () => (await b.getAttribute("data-status-bar")) && (await b.locator('[data-bar-action="stop"]').count()) === 1, "stop");
  assert.equal(await b.locator('[data-bar-action="restart"]').count(), 1);
  await page.evaluate((id) => {
    __fake.emit("metrics:update", { processes: [{ beeId: id, pid: 1, cpuPercent: null, memoryBytes: 52428800 }] });
    __fake.emit("tokens:update", {
      tokens: [{ beeId: id, inputTokens: 40000, outputTokens: 2500, cacheReadTokens: 1000000, cacheCreationTokens: 5000, totalCostUsd: 0 }],
    });
  }, CLAUDE);
  await eventually(async () => (await b.locator("[data-bar-cpu]").count()) === 1, "figures");
  assert.equal(await b.locator("[data-bar-cpu]").innerText(), "CPU —");
  assert.equal(await b.locator("[data-bar-mem]").innerText(), "MEM 50MB");
  assert.equal(await b.locator("[data-bar-tokens]").innerText(), "In 1.0M Out 2.5K");

  // The token dialog: rows, hit rate, exact numbers as titles; the backdrop closes it.
  await b.locator("[data-bar-tokens]").click();
  const dialog = page.locator("[data-token-dialog]");
  assert.deepEqual(await dialog.locator("[data-token-row]").allInnerTexts(), [
    "Input tokens\n40.0K",
    "Cache read\n1.0M",
    "Cache creation\n5.0K",
    "Cache hit rate\n96%",
    "Output tokens\n2.5K",
    "Total\n1.0M",
  ]);
  assert.equal(await dialog.locator('[data-token-row="total"]').getAttribute("title"), (1047500).toLocaleString("en-US"));
  await dialog.locator('[role="dialog"]').click();
  assert.equal(await dialog.count(), 1);
  await page.mouse.click(5, 5);
  assert.equal(await dialog.count(), 0);

  // Stop: kill_bee and the bee stopped; then Start and no figures.
  await b.locator('[data-bar-action="stop"]').click();
  await eventually(async () => (await b.locator('[data-bar-action="start"]').count()) === 1, "start shown");
  assert.deepEqual(await callsOf(page, "kill_bee"), [{ beeId: CLAUDE }]);
  assert.equal(await b.locator("[data-bar-cpu]").count(), 0);
  assert.equal(await b.locator("[data-bar-tokens]").count(), 0);
  assert.equal(await b.locator("[data-bar-status]").innerText(), "Stopped");
  assert.deepEqual(page.errors, []);
});

test("branch switcher: the list, its outside-click close, a failed and a good switch", async () => {
  const page = await start();
  const b = bar(page, CLAUDE);
  await eventually(async () => (await b.locator("[data-branch-name]").count()) === 1, "branch shown");
  await b.locator("[data-branch-button]").click();
  const list = b.locator("[data-branch-list]");
  await list.waitFor();
  assert.deepEqual(await list.locator("[data-branch-row]").allInnerTexts(), ["dev", "feature", "main\n(current)"]);
  assert.equal(await list.locator("[data-current]").getAttribute("data-branch-row"), "main");
  await list.locator('[data-branch-row="main"]').click();
  assert.equal((await callsOf(page, "switch_git_branch")).length, 0);

  // A press outside closes it.
  await page.mouse.click(600, 300);
  assert.equal(await list.count(), 0);

  // git refuses: its own message, no prefixes; the button is not left switching.
  const refused =
    "error: Your local changes to the following files would be overwritten by checkout:\n\ta.txt\nPlease commit your changes or stash them before you switch branches.\nAborting";
  await page.evaluate((t) => __fake.reject("switch_git_branch", "PTY error: Failed to switch branch: " + t), refused);
  await b.locator("[data-branch-button]").click();
  await list.locator('[data-branch-row="feature"]').click();
  await list.locator("[data-switch-error]").waitFor();
  assert.equal(
    await list.locator("[data-switch-error-text]").evaluate((el) => el.textContent),
    refused.slice("error: ".length),
  );
  assert.equal(await b.locator("[data-branch-name]").innerText(), "main*");

  // A good switch asks for the branch again, shows it and closes the list.
  await page.evaluate(() => {
    __fake.reply("switch_git_branch", null);
    __fake.reply("get_git_branch", { branch: "feature", dirty: false, hasUpstream: true });
  });
  await list.locator('[data-branch-row="feature"]').click();
  await eventually(async () => (await b.locator("[data-branch-name]").count()) === 1 && (await b.locator("[data-branch-name]").innerText()) === "feature", "feature");
  assert.equal(await list.count(), 0);
  assert.deepEqual(await callsOf(page, "switch_git_branch"), [
    { dir: "/w/shop", branch: "feature" },
    { dir: "/w/shop", branch: "feature" },
  ]);
  // Every bar of the folder shows it at once.
  assert.equal(await bar(page, DEV).locator("[data-branch-name]").textContent(), "feature");
});

test("changes panel: list, diff, Refresh keeps the selection, search, Escape twice", async () => {
  const page = await start({}, { ...GIT, changes: CHANGES });
  const b = bar(page, CLAUDE);
  await eventually(async () => (await b.locator("[data-branch-name]").count()) === 1, "branch shown");
  await b.locator('[data-bar-action="review"]').click();
  const p = panel(page);
  await p.waitFor();
  assert.deepEqual(await callsOf(page, "get_git_changes"), [{ dir: "/w/shop" }]);
  assert.equal(await p.locator("[data-changes-summary]").innerText(), "3 file(s) changed\n+3\n-2");
  assert.deepEqual(await p.locator("[data-file-row]").allInnerTexts(), ["a b.txt\nsrc\n+2 -1", "é.md\ncafé\n+1 -1", "notes.txt\nnew"]);
  // The first file is chosen: its diff, by kind.
  assert.equal(await p.locator("[data-diff-path]").innerText(), "src/a b.txt");
  const kinds = () => p.locator("[data-diff-line]").evaluateAll((els) => els.map((e) => e.getAttribute("data-diff-line")));
  assert.deepEqual(await kinds(), ["context", "header", "header", "hunk", "deletion", "addition", "addition", "context"]);
  // The Review button looks active while the panel is open for this bee.
  assert.match(await b.locator('[data-bar-action="review"]').getAttribute("class"), /bg-yoll-accent\/25/);

  // A name with "é": its own diff.
  await p.locator('[data-file-row="café/é.md"]').click();
  assert.deepEqual(await p.locator("[data-diff-line]").allTextContents(), [
    "index 3..4 100644",
    "--- a/café/é.md",
    "+++ b/café/é.md",
    "@@ -1 +1 @@",
    "-été",
    "+hiver",
    "\u00a0", // the blank line before the next file's section
  ]);

  // Refresh keeps the selection, even once the file is gone from the result.
  await page.evaluate((c) => __fake.reply("get_git_changes", { ...c, files: c.files.filter((f) => f.path !== "café/é.md") }), CHANGES);
  await p.locator("[data-changes-refresh]").click();
  await eventually(async () => (await p.locator("[data-file-row]").count()) === 2, "refreshed");
  assert.equal(await p.locator("[data-diff-path]").count(), 0);
  assert.equal(await p.locator("[data-diff-line]").count(), 0);
  await p.locator('[data-file-row="src/a b.txt"]').click();
  await page.evaluate((c) => __fake.reply("get_git_changes", c), CHANGES);
  await p.locator("[data-changes-refresh]").click();
  await eventually(async () => (await p.locator("[data-file-row]").count()) === 3, "refreshed again");
  assert.equal(await p.locator("[data-selected]").getAttribute("data-file-row"), "src/a b.txt");

  // Search: three matches on two lines; Enter walks them and wraps, Shift+Enter goes back.
  await page.keyboard.press("Control+f");
  const input = p.locator("[data-diff-search] input");
  await eventually(() => input.evaluate((el) => el === document.activeElement), "search focused");
  await input.fill("NEEDLE");
  const counter = p.locator("[data-search-counter]");
  // The active match: its line and its place among the line's marks.
  const active = () =>
    p.locator("[data-match-active]").evaluateAll((els) =>
      els.map((m) => {
        const line = m.closest("[data-diff-line]");
        return `${line.textContent}#${[...line.querySelectorAll("mark")].indexOf(m)}`;
      }),
    );
  assert.equal(await counter.innerText(), "1/3");
  assert.deepEqual(await active(), ["+new needle#0"]);
  assert.equal(await p.locator("[data-diff-line] mark").count(), 3);
  for (const [want, at] of [
    ["2/3", "+Needle and needle#0"],
    ["3/3", "+Needle and needle#1"],
    ["1/3", "+new needle#0"],
  ]) {
    await input.press("Enter");
    assert.equal(await counter.innerText(), want);
    assert.deepEqual(await active(), [at]);
  }
  await input.press("Shift+Enter");
  assert.equal(await counter.innerText(), "3/3");
  await input.fill("absent");
  assert.equal(await counter.innerText(), "0/0");
  await input.fill("needle");
  assert.equal(await counter.innerText(), "1/3");

  // Escape closes the search only; the second Escape closes the panel.
  await page.keyboard.press("Escape");
  assert.equal(await p.locator("[data-diff-search]").count(), 0);
  assert.equal(await panel(page).count(), 1);
  await page.keyboard.press("Escape");
  assert.equal(await panel(page).count(), 0);
  assert.deepEqual(page.errors, []);
});

test("agent requests: one write of the text and a carriage return; none for a stopped agent or a command", async () => {
  const page = await start({}, { ...GIT, changes: CHANGES });
  const b = bar(page, CLAUDE);
  await eventually(async () => (await b.locator('[data-bar-action="stop"]').count()) === 1, "Claude running");
  await eventually(async () => (await b.locator("[data-branch-name]").count()) === 1, "branch shown");
  const open = async (beeId = CLAUDE) => {
    await page.evaluate(() => __fake.clearCalls());
    await bar(page, beeId).locator('[data-bar-action="review"]').click();
    await panel(page).waitFor();
  };

  await open();
  await panel(page).locator('[data-agent-action="changes.commit"]').click();
  assert.equal(await panel(page).count(), 0);
  const commit = (await callsOf(page, "write_pty")).filter((c) => c.beeId === CLAUDE);
  assert.equal(commit.length, 1);
  assert.deepEqual(commit[0].data, [...Buffer.from("commit all changes with a descriptive message\r")]);

  // A question goes as typed, blanks included; only blanks is never sent.
  await open();
  const ask = panel(page).locator("[data-ask-agent]");
  await ask.fill("   ");
  assert.equal(await panel(page).locator("[data-ask-send]").isDisabled(), true);
  await ask.press("Enter");
  assert.equal(await panel(page).count(), 1);
  await ask.fill("  why é?  ");
  await ask.press("Enter");
  assert.equal(await panel(page).count(), 0);
  assert.deepEqual(await writtenTo(page, CLAUDE), ["  why é?  \r"]);

  // Create PR and Revert all, by their exact texts.
  for (const [key, text] of [
    ["changes.createPr", "create a pull request for the current changes"],
    ["changes.revertAll", "revert all uncommitted changes using git checkout"],
  ]) {
    await open();
    await panel(page).locator(`[data-agent-action="${key}"]`).click();
    assert.deepEqual(await writtenTo(page, CLAUDE), [text + "\r"]);
  }

  // A command bee has no footer; nor has the agent once stopped.
  await row(page, DEV).click();
  await open(DEV);
  assert.equal(await panel(page).locator("[data-agent-actions]").count(), 0);
  await page.keyboard.press("Escape");
  await row(page, CLAUDE).click();
  await b.locator('[data-bar-action="stop"]').click();
  await eventually(async () => (await b.locator('[data-bar-action="start"]').count()) === 1, "stopped");
  await open();
  assert.equal(await panel(page).locator("[data-file-row]").count(), 3);
  assert.equal(await panel(page).locator("[data-agent-actions]").count(), 0);
  // The backdrop closes it.
  await page.mouse.click(5, 5);
  assert.equal(await panel(page).count(), 0);
  assert.deepEqual(await writtenTo(page, CLAUDE), []);
  assert.deepEqual(page.errors, []);
});

test("a remote added after the first bar mounted: the Open button shows once another bar mounts, in every bar", async () => {
  const page = await start({}, { branch: GIT.branch, remote: {} });
  await eventually(async () => (await bar(page, CLAUDE).locator("[data-branch-group]").count()) === 1, "Claude's bar knows the branch");
  assert.equal(await bar(page, CLAUDE).locator('[data-bar-action="open"]').count(), 0);
  // `git remote add` in the folder, then a new terminal: its bar mounts now.
  await page.evaluate(() => __fake.reply("get_git_remote_url", "https://example.com/acme/shop"));
  await page.keyboard.press("Control+t");
  const terminal = "/w/shop/terminal-1";
  await eventually(async () => (await bar(page, terminal).locator('[data-bar-action="open"]').count()) === 1, "the new bar's Open");
  assert.equal(await bar(page, CLAUDE).locator('[data-bar-action="open"]').count(), 1, "the first bar's Open too");
});
