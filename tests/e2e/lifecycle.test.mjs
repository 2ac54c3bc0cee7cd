// The bees' lifecycle in the real window: the sidebar lists a project's bees
// in the order of its file, opening a project again keeps its
// running bees running and attached, and a pane that attaches to a bee that
// prints all the while shows the replayed backlog first and then the newer
// output, in the order the bee printed it.
import { after, before, describe, it } from "node:test";
import assert from "node:assert/strict";
import { mkdtempSync, realpathSync } from "node:fs";
import { tmpdir } from "node:os";
import { join } from "node:path";
import { closeApp, start, writeYollConfig } from "./harness.mjs";

const idSafe = (text) => text.replace(/[^a-zA-Z0-9\-/_:]/g, "_");
const sleep = (ms) => new Promise((r) => setTimeout(r, ms));

/** The rows of a bee's terminal screen (arguments: bee id). */
const screenRows = `const p = document.querySelector('[data-terminal-pane="' + arguments[0] + '"] .xterm-rows');
  return p ? [...p.children].map((r) => r.textContent) : null;`;
const rowStatus = `const r = document.querySelector('[data-bee-row="' + arguments[0] + '"]');
  return r ? r.dataset.status : null;`;
/** True when a bee's terminal screen shows the text (arguments: bee id, text). */
const screenHas = `const p = document.querySelector('[data-terminal-pane="' + arguments[0] + '"] .xterm-rows');
  return !!p && p.textContent.includes(arguments[1]);`;

// Bees that only sit there, named out of any sorted order.
const QUIET = ["Zulu", "Alpha", "Mike", "Bravo", "Kilo"].map((name) => [name, `echo ${name}`, false]);
const rowsOf = `return [...document.querySelectorAll('[data-project-group="' + arguments[0] + '"] [data-bee-row]')]
  .map((r) => r.dataset.beeRow.split("/").pop());`;

const writeConfig = (dir, bees) => writeYollConfig(dir, "cycle", bees);

describe("bee lifecycle in the real window", () => {
  let app;
  let dir;
  let projectId;
  before(async () => {
    dir = realpathSync(mkdtempSync(join(tmpdir(), "quorvala-cycle-project-")));
    projectId = idSafe(dir);
    writeConfig(dir, [["Echo", "echo started-$((6*7)); exec cat", true], ...QUIET]);
    // No workspace lists the project (it is open from the open list), so
    // Add project on its folder opens it again.
    app = await start({ projects: [dir], inWorkspace: false });
  });
  after(() => closeApp(app, dir));

  it("lists the bees in the order of the file", async () => {
    await app.waitFor(`return !!document.querySelector('[data-bee-row="' + arguments[0] + '"]')`, {
      args: [`${projectId}/Kilo`],
      timeout: 20000,
    });
    assert.deepEqual(await app.exec(rowsOf, [projectId]), ["Echo", "Zulu", "Alpha", "Mike", "Bravo", "Kilo"]);
  });

  it("opening a project again keeps its running bee running, with the same process and pane", async () => {
    const echo = `${projectId}/Echo`;
    await app.waitFor(screenHas, { args: [echo, "started-42"], timeout: 20000 });
    await app.waitFor(`const r = document.querySelector('[data-bee-row="' + arguments[0] + '"]');
      return !!r && r.dataset.status === "running";`, { args: [echo] });
    const pidOf = async () => (await app.invoke("list_bees")).find((b) => b.id === echo)?.pid;
    const pid = await pidOf();
    assert.ok(pid > 0);

    // The file gained a bee meanwhile; Add project on the folder loads it again.
    writeConfig(dir, [["Echo", "echo started-$((6*7)); exec cat", true], ...QUIET, ["Later", "echo later", false]]);
    await app.exec(`window.__QUORVALA__.dialog.open = () => Promise.resolve(arguments[0]);`, [dir]);
    await app.exec(`document.querySelector("[data-add-project]").click()`);
    await app.waitFor(`return !!document.querySelector('[data-bee-row="' + arguments[0] + '"]')`, {
      args: [`${projectId}/Later`],
    });
    await sleep(500);
    assert.equal(await app.exec(rowStatus, [echo]), "running");
    assert.equal(await pidOf(), pid);
    assert.deepEqual(await app.exec(rowsOf, [projectId]), ["Echo", "Zulu", "Alpha", "Mike", "Bravo", "Kilo", "Later"]);

    // Its pane is still attached: typing reaches cat, whose answer shows.
    await app.exec(`document.querySelector('[data-bee-row="' + arguments[0] + '"]').click()`, [echo]);
    await app.exec(
      `const ta = document.querySelector('[data-terminal-pane="' + arguments[0] + '"] textarea');
       ta.focus();
       ta.dispatchEvent(new InputEvent("input", { data: "after-reload\\r", inputType: "insertText", bubbles: true }));`,
      [echo],
    );
    await app.waitFor(
      `const p = document.querySelector('[data-terminal-pane="' + arguments[0] + '"] .xterm-rows');
       return p && p.textContent.split("after-reload").length >= 3;`,
      { args: [echo], timeout: 10000 },
    );
    // Running: the row offers Stop, not Start.
    assert.equal(await app.exec(rowStatus, [echo]), "running");
  });

  it("an attaching pane shows the backlog, then the output that came after it", async () => {
    // While the pane asks for the attach, the page also sends the terminal's
    // stop character (XOFF), which halts the bee's output right after the
    // channel took over: the screen must end with what the bee printed last.
    // New output lands in the attach's reply batch only now and then, so a
    // few bees attach one after another.
    await app.exec(`
      const original = JSON.stringify;
      const done = new Set();
      JSON.stringify = function (value, ...rest) {
        if (value && typeof value.beeId === "string" && value.beeId.startsWith("queen/flood") &&
            value.channel && !("name" in value) && !done.has(value.beeId)) {
          const beeId = value.beeId;
          done.add(beeId);
          queueMicrotask(() => window.__QUORVALA__.invoke("write_pty", { beeId, data: [19] }).catch(() => {}));
        }
        return original.call(this, value, ...rest);
      };`);
    const { port } = await app.invoke("get_queen_mcp_status");
    for (let round = 1; round <= 5; round++) {
      const res = await fetch(`http://127.0.0.1:${port}/mcp`, {
        method: "POST",
        headers: { "content-type": "application/json", accept: "application/json, text/event-stream" },
        body: JSON.stringify({
          jsonrpc: "2.0",
          id: round,
          method: "tools/call",
          params: {
            name: "spawn_bee",
            arguments: { name: `flood${round}`, command: 'i=0; while :; do i=$((i+1)); echo "line $i"; done', working_dir: dir },
          },
        }),
      });
      assert.equal(res.status, 200, await res.clone().text());
      const beeId = await app.waitFor(
        `const r = document.querySelector('[data-bee-row^="queen/flood' + arguments[0] + '-"]'); return r ? r.dataset.beeRow : null;`,
        { args: [round], timeout: 10000 },
      );
      // Shown, since a hidden pane draws nothing; the screen settles once the
      // output has stopped and been written.
      await app.exec(`document.querySelector('[data-bee-row="' + arguments[0] + '"]').click();`, [beeId]);
      let last = null;
      let same = 0;
      for (let i = 0; i < 100 && same < 5; i++) {
        await sleep(200);
        const rows = await app.exec(screenRows, [beeId]);
        const text = rows ? (rows.map((r) => r.trimEnd()).filter((r) => r !== "").at(-1) ?? null) : null;
        same = text !== null && text === last ? same + 1 : 0;
        last = text;
      }
      assert.ok(last, "the pane shows output");
      // What the bee printed last, as the back end holds it.
      const tail = await app.execAsync(
        `const done = arguments[arguments.length - 1];
         const q = window.__QUORVALA__;
         q.invoke("attach_channel", { beeId: arguments[0], channel: new q.Channel(() => {}) })
           .then((bytes) => done(new TextDecoder().decode(Uint8Array.from(bytes.slice(-200)))), (e) => done("error: " + e));`,
        [beeId],
      );
      const lastPrinted = tail.replace(/\r/g, "").split("\n").filter((l) => l !== "").at(-1);
      assert.match(lastPrinted, /^line \d+$/);
      assert.equal(last, lastPrinted, `round ${round}`);
      await app.invoke("kill_bee", { beeId });
    }
  });
});
