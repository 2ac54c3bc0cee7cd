// Ending the application ends its bees, even one that ignores SIGTERM.
import { describe, it } from "node:test";
import assert from "node:assert/strict";
import { readFileSync } from "node:fs";
import { start } from "./harness.mjs";

// Alive unless gone or a zombie waiting for a parent that no longer exists.
function alive(pid) {
  try {
    const stat = readFileSync(`/proc/${pid}/stat`, "utf8");
    return stat.slice(stat.lastIndexOf(")") + 2, stat.lastIndexOf(")") + 3) !== "Z";
  } catch {
    return false;
  }
}

describe("exit", () => {
  it("kills every bee, including one that ignores SIGTERM, when the application is terminated", async () => {
    const app = await start();
    const pids = [];
    try {
      for (const [id, command] of [["calm", "sleep 300"], ["stubborn", "trap '' TERM; sleep 300"]]) {
        const info = await app.invoke("spawn_bee", {
          beeId: id, name: id, interactive: false,
          channel: await app.exec("return new window.__QUORVALA__.Channel().toJSON()"),
          config: { command },
        });
        assert.equal(info.status, "running");
        pids.push(info.pid);
      }
      for (const pid of pids) assert.ok(alive(pid), `bee ${pid} runs`);
    } finally {
      await app.quit();  // the driver ends the application with SIGTERM
    }
    const deadline = Date.now() + 5000;
    while (pids.some(alive) && Date.now() < deadline) await new Promise((r) => setTimeout(r, 100));
    assert.deepEqual(pids.filter(alive), []);
  });
});
