// The page in the real window: onboarding on a fresh HOME, a project with its
// bees, live output, typing into a bee, and a bee started through the MCP
// server. Screenshots of both themes go to $QUORVALA_E2E_SHOTS (default: a
// folder in the temporary directory) for a look by eye.
import { after, before, describe, it } from "node:test";
import assert from "node:assert/strict";
import { mkdirSync, mkdtempSync, realpathSync, writeFileSync } from "node:fs";
import { tmpdir } from "node:os";
import { join } from "node:path";
import { closeApp, start } from "./harness.mjs";

const shots = process.env.QUORVALA_E2E_SHOTS || join(tmpdir(), "quorvala-page-shots");
mkdirSync(shots, { recursive: true });
const idSafe = (text) => text.replace(/[^a-zA-Z0-9\-/_:]/g, "_");
const sleep = (ms) => new Promise((r) => setTimeout(r, ms));

/** True when a bee's terminal screen shows the text (arguments: bee id, text). */
const screenHas = `const p = document.querySelector('[data-terminal-pane="' + arguments[0] + '"] .xterm-rows');
  return !!p && p.textContent.includes(arguments[1]);`;

describe("the page on a fresh HOME", () => {
  let app;
  before(async () => {
    app = await start();
  });
  after(async () => {
    await app?.quit();
  });

  it("shows the onboarding and creates the first workspace", async () => {
    await app.waitFor(`return !!document.querySelector('[data-dialog="workspace-onboarding"]')`, { timeout: 20000 });
    const title = await app.exec(`return document.querySelector('[data-dialog="workspace-onboarding"] h2').textContent`);
    assert.equal(title, "Create your first workspace");
    await app.screenshot(join(shots, "onboarding.png"));

    // Type a name the way the browser reports typing to React, then create.
    await app.exec(`
      const input = document.querySelector('[data-dialog="workspace-onboarding"] input');
      const set = Object.getOwnPropertyDescriptor(HTMLInputElement.prototype, "value").set;
      set.call(input, "  Client Work  ");
      input.dispatchEvent(new Event("input", { bubbles: true }));`);
    await app.exec(`document.querySelector('[data-dialog="workspace-onboarding"] button').click()`);
    await app.waitFor(`return !document.querySelector('[data-dialog="workspace-onboarding"]')`);
    // The settings document reaches the disk half a second after the change.
    let doc = null;
    for (let i = 0; i < 40 && !doc; i++) {
      await sleep(100);
      try {
        const parsed = JSON.parse(await app.invoke("load_settings"));
        if (parsed.workspaces?.length) doc = parsed;
      } catch {
        // not written yet
      }
    }
    assert.ok(doc, "settings saved");
    assert.equal(doc.workspaces[0].name, "Client Work");
    assert.match(doc.workspaces[0].id, /^client-work-\d+$/);
    assert.equal(doc.activeWorkspaceId, doc.workspaces[0].id);
  });
});

describe("a project in the real window", () => {
  let app;
  let dir;
  let projectId;
  before(async () => {
    dir = realpathSync(mkdtempSync(join(tmpdir(), "quorvala-page-project-")));
    projectId = idSafe(dir);
    writeFileSync(
      join(dir, "yoll.yml"),
      [
        "name: demo",
        "",
        "bees:",
        "  Echo:",
        '    command: "echo started-$((6*7)); exec cat"',
        "    auto_start: true",
        "",
        "  Later:",
        '    command: "echo later"',
        "",
      ].join("\n"),
    );
    app = await start({ projects: [dir] });
  });
  after(() => closeApp(app, dir));

  it("opens the project with its bees in the sidebar", async () => {
    await app.waitFor(`return !!document.querySelector('[data-bee-row="' + arguments[0] + '"]')`, {
      args: [`${projectId}/Later`],
      timeout: 20000,
    });
    const rows = await app.exec(
      `return [...document.querySelectorAll('[data-project-group="' + arguments[0] + '"] [data-bee-row]')].map((r) => r.dataset.beeRow)`,
      [projectId],
    );
    assert.deepEqual(rows.sort(), [`${projectId}/Echo`, `${projectId}/Later`]);
    assert.equal(await app.exec(`return document.querySelector('[data-project-name]').textContent`), "demo");
  });

  it("starts the bee and shows its output", async () => {
    await app.waitFor(screenHas, {
      args: [`${projectId}/Echo`, "started-42"],
      timeout: 20000,
    });
    await app.waitFor(`return document.querySelector('[data-bee-row="' + arguments[0] + '"]').dataset.status === "running"`, {
      args: [`${projectId}/Echo`],
    });
    // Choosing the bee shows its pane; the window's title and the title bar follow it.
    await app.exec(`document.querySelector('[data-bee-row="' + arguments[0] + '"]').click()`, [`${projectId}/Echo`]);
    await app.waitFor(`return document.querySelector("[data-window-title]").textContent === "Echo · Quorvala"`);
    assert.equal(await app.invoke("plugin:window|title", { label: "main" }), "Echo · Quorvala");
  });

  it("sends typing to the program", async () => {
    // Text typed into the terminal arrives as an insertText input on its text area.
    await app.exec(
      `const ta = document.querySelector('[data-terminal-pane="' + arguments[0] + '"] textarea');
       ta.focus();
       ta.dispatchEvent(new InputEvent("input", { data: "ping-from-page\\r", inputType: "insertText", bubbles: true }));`,
      [`${projectId}/Echo`],
    );
    // The terminal echoes the line and cat prints it back: two copies.
    await app.waitFor(
      `const p = document.querySelector('[data-terminal-pane="' + arguments[0] + '"] .xterm-rows');
       return p && p.textContent.split("ping-from-page").length >= 3;`,
      { args: [`${projectId}/Echo`], timeout: 10000 },
    );
  });

  it("shows a bee started through the MCP server under its project", async () => {
    const { port } = await app.invoke("get_queen_mcp_status");
    assert.ok(port > 0, "MCP server bound");
    const res = await fetch(`http://127.0.0.1:${port}/mcp`, {
      method: "POST",
      headers: { "content-type": "application/json", accept: "application/json, text/event-stream" },
      body: JSON.stringify({
        jsonrpc: "2.0",
        id: 1,
        method: "tools/call",
        params: {
          name: "spawn_bee",
          arguments: { name: "helper", command: "echo helper-alive; sleep 60", working_dir: dir },
        },
      }),
    });
    assert.equal(res.status, 200, await res.clone().text());
    const beeId = await app.waitFor(
      `const r = document.querySelector('[data-project-group="' + arguments[0] + '"] [data-bee-row^="queen/"]');
       return r ? r.dataset.beeRow : null;`,
      { args: [projectId], timeout: 10000 },
    );
    assert.match(beeId, /^queen\/helper-\d+$/);
    // Its pane attaches at once and replays what it printed so far (shown
    // once its row is clicked: a hidden pane draws nothing).
    await app.exec(`document.querySelector('[data-bee-row="' + arguments[0] + '"]').click();`, [beeId]);
    await app.waitFor(screenHas, { args: [beeId, "helper-alive"], timeout: 10000 });
  });

  it("looks finished in the dark and the light theme", async () => {
    await sleep(300);
    await app.screenshot(join(shots, "project-dark.png"));
    await app.exec(`document.querySelector("[data-theme-toggle]").click()`); // dark → light
    await app.waitFor(`return document.documentElement.getAttribute("data-theme") === "light"`);
    await sleep(300);
    await app.screenshot(join(shots, "project-light.png"));
    // A context menu over the window, for the look of it.
    await app.exec(
      `const r = document.querySelector('[data-bee-row="' + arguments[0] + '"]');
       const b = r.getBoundingClientRect();
       r.dispatchEvent(new MouseEvent("contextmenu", { bubbles: true, cancelable: true, clientX: b.left + 60, clientY: b.top + 10 }));`,
      [`${projectId}/Echo`],
    );
    await app.waitFor(`return !!document.querySelector("[data-context-menu]")`);
    await app.screenshot(join(shots, "menu-light.png"));
  });
});
