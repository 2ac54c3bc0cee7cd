// Every way out of the application ends its bees, even one that ignores
// SIGTERM and SIGHUP: closing the window and answering OK in the quit
// question, the page's exit, and the termination signals.
import { describe, it } from "node:test";
import assert from "node:assert/strict";
import { chmodSync, existsSync, mkdtempSync, readFileSync, rmSync, writeFileSync } from "node:fs";
import { tmpdir } from "node:os";
import { join } from "node:path";
import { appBinary, start } from "./harness.mjs";
import { alive, click, dialogs, processesOf, processesWhere, until, waitForDialog, windowButton, windowNamed } from "./desktop.mjs";

const STUBBORN = "trap '' TERM HUP INT; while :; do sleep 1; done";
const QUESTION = "2 process(es) are still running. All processes will be terminated.";

// Children of a process that are running.
const childrenOf = (pid) => processesWhere((p) => p.ppid === pid);

// Starts a calm and a stubborn bee; their pids once the stubborn one's trap
// is in place (its loop has started a sleep).
async function startBees(app) {
  const pids = {};
  for (const [id, command] of [["calm", "sleep 300"], ["stubborn", STUBBORN]]) {
    const info = await app.invoke("spawn_bee", {
      beeId: id, name: id, interactive: false,
      channel: await app.exec("return new window.__QUORVALA__.Channel().toJSON()"),
      config: { command },
    });
    assert.equal(info.status, "running");
    pids[id] = info.pid;
  }
  await until(() => childrenOf(pids.stubborn).length > 0, "the stubborn bee's loop", 10000);
  return pids;
}

// Ends whatever a failed test left running: the bees' own process groups.
function cleanUp(pids) {
  for (const pid of Object.values(pids)) {
    if (pid > 1 && alive(pid)) {
      try {
        process.kill(-pid, "SIGKILL");
      } catch {
        // gone meanwhile
      }
    }
  }
}

async function expectGone(pids) {
  const deadline = Date.now() + 5000;
  while (Object.values(pids).some(alive) && Date.now() < deadline) await new Promise((r) => setTimeout(r, 100));
  assert.deepEqual(Object.entries(pids).filter(([, pid]) => alive(pid)).map(([id]) => id), [], "bees still running");
}

describe("exit", () => {
  it("asks before closing the window while bees run: Cancel keeps it, OK ends every bee and exits with 0", async () => {
    // The executable runs under a wrapper that keeps its exit status.
    const dir = mkdtempSync(join(tmpdir(), "quorvala-e2e-exit-"));
    const wrapper = join(dir, "quorvala");
    const status = join(dir, "status");
    writeFileSync(wrapper, `#!/bin/sh\n"${appBinary()}" "$@"\necho $? > "${status}"\n`);
    chmodSync(wrapper, 0o755);
    const app = await start({ binary: wrapper });
    let pids = {};
    try {
      pids = await startBees(app);
      const [pid] = processesOf(appBinary(), app.home);
      assert.ok(pid, "the application's process");

      // The window's close button, as a user clicks it.
      const close = windowButton("Close");
      assert.ok(close, "the window's close button");
      click(close);
      let dialog = await waitForDialog();
      assert.ok(windowNamed("Quit Quorvala\\?"), "the question is titled Quit Quorvala?");
      assert.deepEqual(dialog.texts, ["Quit Quorvala?", QUESTION]);
      assert.deepEqual(dialog.buttons.map((b) => b.name).sort(), ["Cancel", "OK"]);
      click(dialog.buttons.find((b) => b.name === "Cancel"));
      await until(() => dialogs().length === 0, "the question to close");
      assert.equal(await app.exec("return 6 * 7"), 42, "the window is still open");
      assert.ok(alive(pids.calm) && alive(pids.stubborn), "Cancel stops nothing");

      click(close);
      dialog = await waitForDialog();
      click(dialog.buttons.find((b) => b.name === "OK"));
      await until(() => !alive(pid) && existsSync(status), "the application to exit", 15000);
      assert.equal(readFileSync(status, "utf8").trim(), "0");
      await expectGone(pids);
    } finally {
      cleanUp(pids);
      for (const pid of processesOf(appBinary(), app.home)) process.kill(pid, "SIGKILL");
      await app.quit();
      rmSync(dir, { recursive: true, force: true });
    }
  });

  for (const way of ["SIGTERM", "SIGINT", "SIGHUP", "the page's exit"]) {
    it(`ends every bee, including one that ignores TERM and HUP, on ${way}`, async () => {
      const app = await start();
      let pids = {};
      try {
        pids = await startBees(app);
        const [pid] = processesOf(appBinary(), app.home);
        assert.ok(pid, "the application's process");
        if (way.startsWith("SIG")) process.kill(pid, way);
        else await app.invoke("plugin:process|exit", { code: 0 }).catch(() => null);
        await until(() => !alive(pid), "the application to exit", 15000);
        await expectGone(pids);
      } finally {
        cleanUp(pids);
        await app.quit();
      }
    });
  }
});
