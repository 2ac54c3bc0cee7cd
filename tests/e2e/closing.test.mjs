// Ctrl+W in the real window, typed as X key events (xdotool) as a user types
// it: pressed in a dialog it stays there; pressed in a shell terminal that
// runs a program it asks first, with the native question, and Cancel keeps
// the program; pressed at the shell's prompt it closes the terminal at once.
// The processes are checked in /proc.
import { after, before, describe, it } from "node:test";
import assert from "node:assert/strict";
import { spawnSync } from "node:child_process";
import { mkdtempSync, realpathSync, writeFileSync } from "node:fs";
import { tmpdir } from "node:os";
import { join } from "node:path";
import { alive, click, dialogs, groupMembers, processesWhere, until, waitForDialog, windowNamed } from "./desktop.mjs";
import { closeApp, start } from "./harness.mjs";

const sleep = (ms) => new Promise((r) => setTimeout(r, ms));
const idSafe = (text) => text.replace(/[^a-zA-Z0-9\-/_:]/g, "_");

function xdotool(...args) {
  const r = spawnSync("xdotool", args, { encoding: "utf8" });
  if (r.status !== 0) throw new Error(`xdotool ${args.join(" ")}: ${r.stderr}`);
  return r.stdout.trim();
}
const xkey = (keys) => xdotool("key", "--clearmodifiers", keys);
const xtype = (text) => xdotool("type", "--delay", "20", text);

/** The live `sleep` processes whose parent is `pid`. */
const sleepsUnder = (pid) => processesWhere((p) => p.comm === "sleep" && p.ppid === pid);

const q = (selector) => `return !!document.querySelector(${JSON.stringify(selector)})`;

describe("Ctrl+W in the real window", () => {
  let app;
  let dir;
  let project;
  let window;

  before(async () => {
    dir = realpathSync(mkdtempSync(join(tmpdir(), "quorvala-closing-project-")));
    project = idSafe(dir);
    writeFileSync(join(dir, "yoll.yml"), ["name: closing", "bees:", "  Idle:", '    command: "exec sleep 600"', ""].join("\n"));
    app = await start({ projects: [dir], env: { SHELL: "/bin/bash" } });
    await app.waitFor(q(`[data-bee-row="${project}/Idle"]`), { timeout: 20000 });
    window = xdotool("search", "--onlyvisible", "--name", "Quorvala").split("\n")[0];
    const geometry = Object.fromEntries(xdotool("getwindowgeometry", "--shell", window).split("\n").map((l) => l.split("=")));
    xdotool("mousemove", String(Number(geometry.X) + 700), String(Number(geometry.Y) + 400));
    xdotool("windowfocus", "--sync", window);
  });
  after(() => closeApp(app, dir));

  const terminal = () => `${project}/terminal-1`;
  const shellPid = async () => (await app.invoke("list_bees")).find((b) => b.id === terminal() && b.status === "running")?.pid;
  const rowThere = () => app.exec(`return !!document.querySelector('[data-bee-row="' + arguments[0] + '"]')`, [terminal()]);
  const focusInTerminal = () =>
    app.waitFor(`return document.activeElement?.closest("[data-terminal-pane]")?.dataset.terminalPane === arguments[0]`, {
      args: [terminal()],
    });

  let shell = 0;
  let sleeper = 0;

  it("a shell terminal runs sleep in its foreground", async () => {
    xkey("ctrl+t");
    await app.waitFor(`return document.querySelector('[data-bee-row="' + arguments[0] + '"]')?.dataset.status === "running"`, {
      args: [terminal()],
      timeout: 15000,
    });
    shell = await shellPid();
    assert.ok(shell > 0 && groupMembers(shell).length > 0, `the shell runs (pid ${shell})`);
    await focusInTerminal();
    // Whatever the login scripts print first, the prompt takes keys once the shell reads them.
    assert.equal(await app.invoke("is_bee_busy", { beeId: terminal() }), false);
    xtype("sleep 600");
    xkey("Return");
    sleeper = (await until(() => sleepsUnder(shell), "sleep to start", 10000))[0];
    await until(async () => (await app.invoke("is_bee_busy", { beeId: terminal() })) === true, "the terminal to be busy", 10000);
  });

  it("Ctrl+W typed in the add-command dialog stays in the dialog: the terminal and its sleep live on", async () => {
    xkey("ctrl+d");
    await app.waitFor(`return document.activeElement?.closest('[data-dialog="add-command"]') !== null && document.activeElement?.tagName === "INPUT"`);
    xtype("myname");
    xkey("ctrl+w");
    await sleep(800);
    assert.ok(await rowThere(), "the terminal's row is still there");
    assert.ok(alive(shell) && alive(sleeper), "the shell and its sleep still run");
    assert.deepEqual(dialogs(), [], "no question was asked");
    assert.ok(await app.exec(q('[data-dialog="add-command"]')), "the dialog is still open");
    assert.equal(await app.exec(`return document.activeElement?.value`), "myname");
    // Nothing of it reached the shell: the dialog closes and the terminal has the keyboard again.
    xkey("Escape");
    await app.waitFor(`return !document.querySelector('[data-dialog="add-command"]')`);
    await focusInTerminal();
    assert.ok(alive(sleeper));
  });

  it("Ctrl+W in the terminal running sleep asks first, and Cancel keeps it running", async () => {
    xkey("ctrl+w");
    const question = await waitForDialog();
    assert.ok(windowNamed("Close terminal\\?"), "the question is titled Close terminal?");
    assert.deepEqual(question.texts, ["This terminal is running. All processes will be killed."]);
    assert.deepEqual(question.buttons.map((b) => b.name).sort(), ["Cancel", "Close"]);
    click(question.buttons.find((b) => b.name === "Cancel"));
    await until(() => dialogs().length === 0, "the question to close");
    await sleep(300);
    assert.ok(await rowThere(), "the terminal stays");
    assert.ok(alive(shell) && alive(sleeper), "Cancel kills nothing");
  });

  it("Ctrl+W at the idle prompt closes the terminal at once", async () => {
    // With no window manager, the closed question leaves the X focus nowhere:
    // give it back to the window, as the user's next click would.
    xdotool("windowfocus", "--sync", window);
    await app.exec(`document.querySelector('[data-pane-layer][data-visible] .xterm-helper-textarea')?.focus()`);
    await focusInTerminal();
    xkey("ctrl+c");
    await until(() => !alive(sleeper), "sleep to end", 10000);
    await until(async () => (await app.invoke("is_bee_busy", { beeId: terminal() })) === false, "the prompt", 10000);
    xkey("ctrl+w");
    const t0 = Date.now();
    while (groupMembers(shell).length > 0 && Date.now() - t0 < 1500) await sleep(20);
    assert.deepEqual(groupMembers(shell), [], "the shell is gone within the moment");
    await app.waitFor(`return !document.querySelector('[data-bee-row="' + arguments[0] + '"]')`, { args: [terminal()] });
    assert.deepEqual(dialogs(), [], "no question was asked");
  });
});
