// Keys, the tab bar and the command palette in the real window: key presses
// go to the page through WebDriver and, to show that GTK and the web view
// take none of them first, as X key events to the window (xdotool). The
// processes behind the bees are checked in /proc. Screenshots of the tab bar
// and the palette in both themes go to $QUORVALA_E2E_SHOTS (default: a folder
// in the temporary directory).
import { after, before, describe, it } from "node:test";
import assert from "node:assert/strict";
import { spawnSync } from "node:child_process";
import { mkdirSync, mkdtempSync, realpathSync, writeFileSync } from "node:fs";
import { tmpdir } from "node:os";
import { join } from "node:path";
import { groupMembers } from "./desktop.mjs";
import { closeApp, start } from "./harness.mjs";

const shots = process.env.QUORVALA_E2E_SHOTS || join(tmpdir(), "quorvala-page-shots");
mkdirSync(shots, { recursive: true });
const sleep = (ms) => new Promise((r) => setTimeout(r, ms));
const idSafe = (text) => text.replace(/[^a-zA-Z0-9\-/_:]/g, "_");
const CTRL = "\uE009";
const SHIFT = "\uE008";
const ENTER = "\uE007";

function xdotool(...args) {
  const r = spawnSync("xdotool", args, { encoding: "utf8" });
  if (r.status !== 0) throw new Error(`xdotool ${args.join(" ")}: ${r.stderr}`);
  return r.stdout.trim();
}

const q = (selector) => `return document.querySelector(${JSON.stringify(selector)})`;

describe("keys, tabs and the palette in the real window", () => {
  let app;
  let dir;
  let project;
  let window;
  const worker = () => `${project}/Worker`;
  const second = () => `${project}/Second`;

  before(async () => {
    dir = realpathSync(mkdtempSync(join(tmpdir(), "quorvala-keys-project-")));
    project = idSafe(dir);
    writeFileSync(
      join(dir, "yoll.yml"),
      ["name: keys", "bees:", "  Worker:", '    command: "exec sleep 600"', "    auto_start: true", "  Second:", '    command: "echo second-bee; exec sleep 600"', ""].join("\n"),
    );
    app = await start({ projects: [dir], env: { SHELL: "/bin/sh" } });
    await app.waitFor(q(`[data-bee-row="${project}/Second"]`).replace("return ", "return !!"), { timeout: 20000 });
    // The X window: the pointer rests over it and it has the keyboard focus, as a user's would.
    window = xdotool("search", "--onlyvisible", "--name", "Quorvala").split("\n")[0];
    const geometry = Object.fromEntries(
      xdotool("getwindowgeometry", "--shell", window).split("\n").map((l) => l.split("=")),
    );
    xdotool("mousemove", String(Number(geometry.X) + 700), String(Number(geometry.Y) + 400));
    xdotool("windowfocus", "--sync", window);
  });
  after(() => closeApp(app, dir));

  const activeTab = () => app.exec(`const t = document.querySelector("[data-tab][data-active]"); return t ? t.dataset.tab : null;`);
  const xkey = (keys) => xdotool("key", "--clearmodifiers", keys);
  const pidOf = async (id) => (await app.invoke("list_bees")).find((b) => b.id === id && b.status === "running")?.pid;
  const rowStatus = (id) => app.exec(`const r = document.querySelector('[data-bee-row="' + arguments[0] + '"]'); return r ? r.dataset.status : null;`, [id]);

  it("a project with two bees shows two tabs, and Ctrl+2 selects the second", async () => {
    await app.waitFor(`return document.querySelectorAll("[data-tab]").length === 2`);
    assert.deepEqual(await app.exec(`return [...document.querySelectorAll("[data-tab]")].map((t) => t.dataset.tab)`), [worker(), second()]);
    await app.keys([CTRL, "2"]);
    await app.waitFor(`return document.querySelector("[data-tab][data-active]")?.dataset.tab === arguments[0]`, { args: [second()] });
    // The same through X key events: Ctrl+1, then Ctrl+2 again.
    xkey("ctrl+1");
    await app.waitFor(`return document.querySelector("[data-tab][data-active]")?.dataset.tab === arguments[0]`, { args: [worker()] });
    xkey("ctrl+2");
    await app.waitFor(`return document.querySelector("[data-tab][data-active]")?.dataset.tab === arguments[0]`, { args: [second()] });
    assert.equal(await activeTab(), second());
  });

  it("Ctrl+Shift+W opens Create workspace, from WebDriver and from X", async () => {
    const dialog = `const d = document.querySelector('[data-dialog="workspace-manage"][data-mode="create"]');
      return d ? d.innerText : null;`;
    for (const send of [() => app.keys([CTRL, SHIFT, "w"]), () => xkey("ctrl+shift+w")]) {
      await send();
      const text = await app.waitFor(dialog);
      assert.match(text, /Create workspace/);
      await app.exec(`document.querySelector('[data-dialog="workspace-manage"] [data-close]').click()`);
      await app.waitFor(`return !document.querySelector('[data-dialog="workspace-manage"]')`);
    }
  });

  it("Ctrl+K, nt, Enter: a new terminal whose shell runs and takes typed keys; Ctrl+W ends it within a second", async () => {
    await app.keys([CTRL, "k"]);
    await app.waitFor(`return document.activeElement?.matches("[data-palette-input]")`);
    await app.keys(["n"]);
    await app.keys(["t"]);
    await app.waitFor(`return document.querySelector("[data-palette-entry][data-selected]")?.dataset.paletteEntry === "new-terminal"`);
    await app.keys([ENTER]);
    const terminal = `${project}/terminal-1`;
    await app.waitFor(`return document.querySelector('[data-bee-row="' + arguments[0] + '"]')?.dataset.status === "running"`, {
      args: [terminal],
      timeout: 15000,
    });
    const pid = await pidOf(terminal);
    assert.ok(pid > 0 && groupMembers(pid).length > 0, `the shell runs (pid ${pid})`);

    // Typed keys reach the focused terminal through GTK and the web view.
    await app.waitFor(`return document.activeElement?.closest("[data-terminal-pane]")?.dataset.terminalPane === arguments[0]`, {
      args: [terminal],
    });
    xdotool("type", "--delay", "20", "echo xdo-$((6*7))");
    xkey("Return");
    await app.waitFor(
      `const p = document.querySelector('[data-terminal-pane="' + arguments[0] + '"] .xterm-rows');
       return !!p && p.textContent.includes("xdo-42");`,
      { args: [terminal], timeout: 10000 },
    );

    // Ctrl+W as an X key event: the window takes no Ctrl+letter for itself.
    xkey("ctrl+w");
    const t0 = Date.now();
    while (groupMembers(pid).length > 0 && Date.now() - t0 < 1000) await sleep(20);
    assert.deepEqual(groupMembers(pid), [], "the shell's processes are gone within 1 s");
    await app.waitFor(`return !document.querySelector('[data-bee-row="' + arguments[0] + '"]')`, { args: [terminal] });
  });

  it("shows the tab bar and the palette in both themes", async () => {
    for (const theme of ["dark", "light"]) {
      while ((await app.exec(`return document.querySelector("[data-theme-toggle]").dataset.themeToggle`)) !== theme) {
        await app.exec(`document.querySelector("[data-theme-toggle]").click()`);
      }
      await sleep(300);
      await app.screenshot(join(shots, `tabbar-${theme}.png`));
      xkey("ctrl+k");
      await app.waitFor(`return !!document.querySelector("[data-palette-input]")`);
      xdotool("type", "--delay", "20", "o");
      await sleep(300);
      await app.screenshot(join(shots, `palette-${theme}.png`));
      xkey("Escape");
      await app.waitFor(`return !document.querySelector("[data-palette]")`);
    }
  });

  it('"Stop: Worker" in the palette ends its process and its row shows stopped', async () => {
    const pid = await pidOf(worker());
    assert.ok(pid > 0 && groupMembers(pid).length > 0, "Worker runs");
    xkey("ctrl+k");
    await app.waitFor(`return document.activeElement?.matches("[data-palette-input]")`);
    xdotool("type", "--delay", "20", "stop work");
    await app.waitFor(`return document.querySelector("[data-palette-entry][data-selected]")?.dataset.paletteEntry === arguments[0]`, {
      args: [`stop-${worker()}`],
    });
    xkey("Return");
    const t0 = Date.now();
    while (groupMembers(pid).length > 0 && Date.now() - t0 < 3000) await sleep(20);
    assert.deepEqual(groupMembers(pid), []);
    await app.waitFor(`return document.querySelector('[data-bee-row="' + arguments[0] + '"]')?.dataset.status === "stopped"`, {
      args: [worker()],
    });
    assert.equal(await rowStatus(worker()), "stopped");
  });
});
