// The status bar and the changes panel in the real window over a real git
// repository: the branch and its dirty mark, a branch changed outside the app,
// a switch git refuses, the changed files with their diffs (names with blanks,
// quotes and non-ASCII), and a request typed into a running agent. Screenshots
// of both themes go to $QUORVALA_E2E_SHOTS (default: a folder in the temporary
// directory) for a look by eye.
import { after, before, describe, it } from "node:test";
import assert from "node:assert/strict";
import { appendFileSync, existsSync, mkdirSync, mkdtempSync, readFileSync, realpathSync, writeFileSync } from "node:fs";
import { tmpdir } from "node:os";
import { join } from "node:path";
import { closeApp, git, start } from "./harness.mjs";

const shots = process.env.QUORVALA_E2E_SHOTS || join(tmpdir(), "quorvala-page-shots");
mkdirSync(shots, { recursive: true });
const idSafe = (text) => text.replace(/[^a-zA-Z0-9\-/_:]/g, "_");
const sleep = (ms) => new Promise((r) => setTimeout(r, ms));

const QUOTED = 'say "é".txt';

describe("git under the terminals", () => {
  let app;
  let work;
  let repo;
  let plain;
  let agent;
  let other;
  let typed;
  before(async () => {
    work = realpathSync(mkdtempSync(join(tmpdir(), "quorvala-e2e-gitbar-")));
    const home = join(work, "home");
    repo = join(work, "repo");
    plain = join(work, "plain");
    typed = join(work, "typed.txt");
    for (const d of [home, repo, plain]) mkdirSync(d);
    writeFileSync(
      join(repo, "yoll.yml"),
      ["name: repo", "", "bees:", "  Agent:", `    command: "cat > '${typed}'"`, "    type: agent", "    auto_start: true", ""].join("\n"),
    );
    writeFileSync(join(repo, "f.txt"), "one\ntwo\n");
    writeFileSync(join(repo, "a b.txt"), "alpha\n");
    writeFileSync(join(repo, QUOTED), "quote\n");
    git(repo, "init", "-q", "-b", "main");
    git(repo, "add", ".");
    git(repo, "commit", "-q", "-m", "first");
    // A branch on which f.txt differs: switching to it with f.txt changed is refused.
    git(repo, "checkout", "-q", "-b", "other");
    writeFileSync(join(repo, "f.txt"), "one\nTWO\n");
    git(repo, "commit", "-q", "-am", "other");
    git(repo, "checkout", "-q", "main");
    writeFileSync(join(repo, "new.txt"), "first\nsecond\n");

    writeFileSync(join(plain, "yoll.yml"), ["name: plain", "", "bees:", "  Shell:", '    command: "exec cat"', "    auto_start: true", ""].join("\n"));
    agent = `${idSafe(repo)}/Agent`;
    other = `${idSafe(plain)}/Shell`;
    app = await start({ home, projects: [repo, plain] });
  });
  after(() => closeApp(app, work));

  const inBar = (beeId, selector) =>
    app.exec(
      `const el = document.querySelector('[data-status-bar="' + arguments[0] + '"] ' + arguments[1]);
       return el ? el.textContent : null;`,
      [beeId, selector],
    );
  const click = (selector, args = []) =>
    app.exec(
      `const el = document.querySelector(arguments[0]);
       if (!el) throw new Error("nothing at " + arguments[0]);
       el.click();`,
      [selector, ...args],
    );
  const panelText = (selector) =>
    app.exec(`return [...document.querySelectorAll("[data-changes-panel] " + arguments[0])].map((e) => e.textContent)`, [selector]);

  it("shows main* for a repository with an untracked file; nothing for a folder outside one", async () => {
    await app.waitFor(`return !!document.querySelector('[data-status-bar="' + arguments[0] + '"] [data-branch-name]')`, {
      args: [agent],
      timeout: 30000,
    });
    assert.equal(await inBar(agent, "[data-branch-name]"), "main*");
    assert.match(await inBar(agent, '[data-bar-action="review"]'), /^Review/);
    assert.equal(await inBar(agent, '[data-bar-action="open"]'), null); // no remote
    await app.waitFor(`return !!document.querySelector('[data-status-bar="' + arguments[0] + '"] [data-bar-status="running"]')`, {
      args: [other],
      timeout: 20000,
    });
    // Its first answer has come (the bar of the repository has had its own for a while).
    await sleep(1500);
    assert.equal(await inBar(other, "[data-branch-group]"), null);
    assert.equal(await inBar(other, '[data-bar-action="review"]'), null);
    assert.equal(await inBar(other, '[data-bar-action="open"]'), null);
  });

  it("follows a branch changed outside the app within 11 s", async () => {
    git(repo, "checkout", "-q", "-b", "feature");
    const t0 = Date.now();
    await app.waitFor(
      `const el = document.querySelector('[data-status-bar="' + arguments[0] + '"] [data-branch-name]');
       return el && el.textContent === "feature*";`,
      { args: [agent], timeout: 11000, interval: 200 },
    );
    assert.ok(Date.now() - t0 <= 11000);
  });

  it("counts a +3 line change and an untracked 2-line file; names with blanks, quotes and é show their diff", async () => {
    appendFileSync(join(repo, "f.txt"), "three\nfour\nfive\n");
    await click(`[data-status-bar="${agent}"] [data-bar-action="review"]`);
    await app.waitFor(`return !!document.querySelector("[data-changes-panel] [data-changes-summary]")`, { timeout: 10000 });
    assert.deepEqual(
      await app.exec(`return [...document.querySelectorAll("[data-changes-summary] > span")].map((e) => e.textContent)`),
      ["2 file(s) changed", "+5", "-0"],
    );
    assert.deepEqual(await panelText("[data-file-row]"), ["f.txt+3", "new.txt+2"]);
    // The untracked file's made-up section: all its lines are additions.
    await click('[data-changes-panel] [data-file-row="new.txt"]');
    assert.deepEqual(await panelText('[data-diff-line="addition"]'), ["+first", "+second"]);

    appendFileSync(join(repo, "a b.txt"), "beta\n");
    appendFileSync(join(repo, QUOTED), "more\n");
    await click("[data-changes-panel] [data-changes-refresh]");
    await app.waitFor(`return document.querySelectorAll("[data-changes-panel] [data-file-row]").length === 4`, { timeout: 10000 });
    // The selection stays on the file chosen before.
    assert.equal(await app.exec(`return document.querySelector("[data-changes-panel] [data-selected]").dataset.fileRow`), "new.txt");
    for (const [name, added] of [
      ["a b.txt", "+beta"],
      [QUOTED, "+more"],
    ]) {
      await app.exec(`document.querySelector('[data-changes-panel] [data-file-row="' + CSS.escape(arguments[0]) + '"]').click()`, [name]);
      assert.equal(await app.exec(`return document.querySelector("[data-changes-panel] [data-diff-path]").textContent`), name);
      assert.deepEqual(await panelText('[data-diff-line="addition"]'), [added], name);
      // The file lines as git writes them (quoted when the name needs it).
      assert.equal((await panelText('[data-diff-line="header"]')).length, 2, name);
    }
    await sleep(300);
    await app.screenshot(join(shots, "changes-dark.png"));
    await click("[data-changes-panel] [data-ask-agent]");
    await app.keys(["\uE00C"]); // Escape
    await app.waitFor(`return !document.querySelector("[data-changes-panel]")`);
  });

  it("shows git's own message when a switch is refused, without prefixes", async () => {
    await click(`[data-status-bar="${agent}"] [data-branch-button]`);
    await app.waitFor(`return !!document.querySelector('[data-branch-list] [data-branch-row="other"]')`);
    assert.deepEqual(
      await app.exec(`return [...document.querySelectorAll("[data-branch-list] [data-branch-row]")].map((e) => e.dataset.branchRow)`),
      ["feature", "main", "other"],
    );
    await click('[data-branch-list] [data-branch-row="other"]');
    const text = await app.waitFor(`const e = document.querySelector("[data-switch-error-text]"); return e && e.textContent;`, {
      timeout: 10000,
    });
    assert.match(text, /^Your local changes to the following files would be overwritten by checkout:\n\s*f\.txt\n/);
    assert.equal(await inBar(agent, "[data-branch-name]"), "feature*");
    await sleep(200);
    await app.screenshot(join(shots, "switch-refused-dark.png"));
    assert.equal(git(repo, "branch", "--show-current").trim(), "feature");
    // A press outside the list closes it.
    await app.exec(`document.querySelector("[data-terminal-pane]").dispatchEvent(new MouseEvent("mousedown", { bubbles: true }))`);
    await app.waitFor(`return !document.querySelector("[data-branch-list]")`);
  });

  it("Commit types its request into the running agent", async () => {
    await click(`[data-status-bar="${agent}"] [data-bar-action="review"]`);
    await app.waitFor(`return !!document.querySelector('[data-changes-panel] [data-agent-action="changes.commit"]')`, { timeout: 10000 });
    await click('[data-changes-panel] [data-agent-action="changes.commit"]');
    await app.waitFor(`return !document.querySelector("[data-changes-panel]")`);
    const want = "commit all changes with a descriptive message\n";
    const end = Date.now() + 10000;
    while (Date.now() < end && !(existsSync(typed) && readFileSync(typed, "utf8") === want)) await sleep(100);
    assert.equal(readFileSync(typed, "utf8"), want);
  });

  it("looks finished in the light theme", async () => {
    await click("[data-theme-toggle]"); // dark → light
    await app.waitFor(`return document.documentElement.getAttribute("data-theme") === "light"`);
    await click(`[data-status-bar="${agent}"] [data-bar-action="review"]`);
    await app.waitFor(`return document.querySelectorAll("[data-changes-panel] [data-file-row]").length === 4`, { timeout: 10000 });
    await click('[data-changes-panel] [data-file-row="f.txt"]');
    await app.waitFor(`return document.querySelector("[data-changes-panel] [data-diff-path]")?.textContent === "f.txt"`);
    await sleep(1000);
    await app.screenshot(join(shots, "changes-light.png"));
    await click('[data-changes-panel] [title="Close"]');
    await app.waitFor(`return !document.querySelector("[data-changes-panel]")`);
    await click(`[data-status-bar="${agent}"] [data-branch-button]`);
    await app.waitFor(`return !!document.querySelector("[data-branch-list]")`);
    await sleep(300);
    await app.screenshot(join(shots, "branches-light.png"));
  });
});
