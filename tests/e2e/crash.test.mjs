// After a crash: no bee outlives the application, even when it is killed with
// SIGKILL and the bee ignores TERM and HUP; a page that starts again (a
// reload) shows the bees that run as running and stops them; a settings file
// that is there but cannot be read is said at start and left as it is.
import { describe, it } from "node:test";
import assert from "node:assert/strict";
import { lstatSync, mkdirSync, mkdtempSync, readFileSync, realpathSync, rmSync, writeFileSync } from "node:fs";
import { tmpdir } from "node:os";
import { join } from "node:path";
import { alive, processesOf, processesWhere, until } from "./desktop.mjs";
import { appBinary, closeApp, start } from "./harness.mjs";

const idSafe = (text) => text.replace(/[^a-zA-Z0-9\-/_:]/g, "_");
const sleep = (ms) => new Promise((r) => setTimeout(r, ms));

// Live processes whose process group or session a bee's pid leads.
const treeOf = (leader) => processesWhere((p) => p.pgrp === leader || p.session === leader);

function endTree(leader) {
  for (const pid of treeOf(leader)) {
    try {
      process.kill(pid, "SIGKILL");
    } catch {
      // gone meanwhile
    }
  }
}

const rowStatus = `const r = document.querySelector('[data-bee-row="' + arguments[0] + '"]');
  return r ? r.dataset.status : null;`;

describe("after a crash", () => {
  it("a SIGKILL of the application leaves no process of a bee that ignores TERM and HUP", async () => {
    const app = await start();
    let leader = 0;
    try {
      const info = await app.invoke("spawn_bee", {
        beeId: "crash/stubborn",
        name: "stubborn",
        interactive: false,
        channel: await app.exec("return new window.__QUORVALA__.Channel().toJSON()"),
        config: { command: "trap '' TERM HUP; sleep 3007" },
      });
      leader = info.pid;
      // The trap is in place once the sleep runs (in the shell's place, or as its child).
      const sleeping = () =>
        processesWhere((p) => p.comm === "sleep" && (p.pgrp === leader || p.session === leader)).length > 0;
      await until(sleeping, "the bee's sleep", 10000);
      const [pid] = processesOf(appBinary(), app.home);
      assert.ok(pid, "the application's process");
      process.kill(pid, "SIGKILL");
      await sleep(2000);
      assert.deepEqual(treeOf(leader), [], "the bee's processes 2 s after the SIGKILL");
      assert.deepEqual(processesOf(appBinary(), app.home, { withGuard: true }), [], "the application and its guard are gone");
    } finally {
      if (leader) endTree(leader);
      await app.quit();
    }
  });

  it("a reloaded page shows two bees started from it as running, and Stop all stops both", async () => {
    const dir = realpathSync(mkdtempSync(join(tmpdir(), "quorvala-e2e-crash-")));
    writeFileSync(join(dir, "yoll.yml"), 'name: crash\nbees:\n  One:\n    command: "sleep 3101"\n  Two:\n    command: "sleep 3102"\n');
    const projectId = idSafe(dir);
    const ids = [`${projectId}/One`, `${projectId}/Two`];
    const app = await start({ projects: [dir] });
    const pids = [];
    try {
      for (const id of ids) {
        await app.waitFor(rowStatus, { args: [id], timeout: 20000 });
        // A row's buttons are there while the pointer is over it.
        await app.exec(`document.querySelector('[data-bee-row="' + arguments[0] + '"]').dispatchEvent(new MouseEvent("mouseover", { bubbles: true }))`, [id]);
        await app.waitFor(`return !!document.querySelector('[data-bee-row="' + arguments[0] + '"] [data-action="start"]')`, { args: [id], timeout: 10000 });
        await app.exec(`document.querySelector('[data-bee-row="' + arguments[0] + '"] [data-action="start"]').click()`, [id]);
        await app.waitFor(`const r = document.querySelector('[data-bee-row="' + arguments[0] + '"]');
          return !!r && r.dataset.status === "running";`, { args: [id], timeout: 10000 });
      }
      for (const bee of await app.invoke("list_bees")) pids.push(bee.pid);
      assert.equal(pids.length, 2);

      await app.exec("location.reload()");
      await sleep(500);
      for (const id of ids) {
        await app.waitFor(`const r = document.querySelector('[data-bee-row="' + arguments[0] + '"]');
          return !!r && r.dataset.status === "running";`, { args: [id], timeout: 20000 });
      }
      assert.deepEqual(await Promise.all(ids.map((id) => app.exec(rowStatus, [id]))), ["running", "running"]);

      await app.exec(`document.querySelector('[data-project-group="' + arguments[0] + '"] [data-action="stop-all"]').click()`, [projectId]);
      await until(() => pids.every((pid) => !alive(pid)), "both bees to end", 5000);
      const left = (await app.invoke("list_bees")).filter((b) => b.status === "running");
      assert.deepEqual(left, []);
      for (const id of ids) {
        await app.waitFor(`const r = document.querySelector('[data-bee-row="' + arguments[0] + '"]');
          return !!r && r.dataset.status !== "running";`, { args: [id], timeout: 5000 });
      }
    } finally {
      for (const pid of pids) endTree(pid);
      await closeApp(app, dir);
    }
  });

  it("says a settings file that cannot be read at start, asks for no first workspace and leaves the file alone", async () => {
    const home = mkdtempSync(join(tmpdir(), "quorvala-e2e-crash-home-"));
    // A directory where the file should be: it is there, and reading it fails.
    mkdirSync(join(home, ".quorvala", "settings.json"), { recursive: true });
    writeFileSync(join(home, ".quorvala", "settings.json", "keep"), "mine");
    const app = await start({ home });
    try {
      const text = await app.waitFor(`const n = document.querySelector("[data-notice] [data-notice-text]");
        return n ? n.textContent : null;`, { timeout: 20000 });
      assert.match(text, /^Your settings could not be read: Config error: Failed to read settings: Is a directory \(os error 21\)\./);
      assert.equal(await app.exec(`return !!document.querySelector('[data-dialog="workspace-onboarding"]')`), false);
      // A change is kept in the page and not saved over the file.
      await app.exec(`document.querySelector("[data-open-settings]").click()`);
      await app.waitFor(`return !!document.querySelector('[role="switch"]')`);
      await app.exec(`document.querySelector('[role="switch"]').click()`);
      await sleep(1500);
      assert.ok(lstatSync(join(home, ".quorvala", "settings.json")).isDirectory());
      assert.equal(readFileSync(join(home, ".quorvala", "settings.json", "keep"), "utf8"), "mine");
      assert.equal(await app.exec(`return document.querySelectorAll("[data-notice]").length`), 1, "said once");
    } finally {
      await app.quit();
      rmSync(home, { recursive: true, force: true });
    }
  });
});
