// A project of many `auto_start` bees in the real window: they all start at
// once, before their panes join, each exactly once, with its own process,
// environment and output; a pane that joins later shows what its bee printed
// before it, and answers the terminal query the bee sent then (the bee waits
// for the answer and prints it).
import { after, before, describe, it } from "node:test";
import assert from "node:assert/strict";
import { mkdtempSync, readFileSync, realpathSync } from "node:fs";
import { tmpdir } from "node:os";
import { join } from "node:path";
import { closeApp, start, writeYollConfig } from "./harness.mjs";

const BEES = 60;
const idSafe = (text) => text.replace(/[^a-zA-Z0-9\-/_:]/g, "_");
const keyOf = (i) => `bee${String(i).padStart(2, "0")}`;
// Prints its id and asks the terminal for its background colour, reads the
// first bytes of the answer (the terminal is made raw, so they come without
// a newline) and prints them.
const COMMAND =
  "stty -icanon -echo; printf 'hello %s ' \"$QUORVALA_BEE_ID\"; printf '\\033]11;?\\007'; " +
  "a=$(dd bs=1 count=5 2>/dev/null); printf 'answered:%s\\n' \"${a#?}\"; exec sleep 300";

describe("a project of many bees in the real window", () => {
  let app;
  let dir;
  let ids;
  before(async () => {
    dir = realpathSync(mkdtempSync(join(tmpdir(), "quorvala-many-")));
    writeYollConfig(dir, "many", Array.from({ length: BEES }, (_, i) => [keyOf(i), COMMAND, true]));
    ids = Array.from({ length: BEES }, (_, i) => `${idSafe(dir)}/${keyOf(i)}`);
    // The page counts, at each frame, the running rows and the panes there are.
    app = await start({ projects: [dir] });
  });
  after(() => closeApp(app, dir));

  it("starts every bee once, before its pane, each with its own process, environment and output", async () => {
    await app.exec(`
      window.__many = { panesWhenAllRan: null };
      const count = () => {
        const running = document.querySelectorAll('[data-bee-row][data-status="running"]').length;
        if (running >= ${BEES}) {
          window.__many.panesWhenAllRan = document.querySelectorAll('[data-terminal-pane]').length;
          return;
        }
        requestAnimationFrame(count);
      };
      count();`);
    await app.waitFor(`return window.__many.panesWhenAllRan !== null`, { timeout: 60000 });
    // They ran before most of their panes were there: their starts did not wait for them.
    const panes = await app.exec(`return window.__many.panesWhenAllRan`);
    assert.ok(panes < BEES, `${panes} panes when all ${BEES} bees ran`);

    const bees = await app.invoke("list_bees");
    assert.deepEqual(bees.map((b) => b.id).sort(), [...ids].sort());
    assert.equal(new Set(bees.map((b) => b.pid)).size, BEES);
    for (const bee of bees) {
      const env = readFileSync(`/proc/${bee.pid}/environ`, "utf8").split("\0");
      assert.ok(env.includes(`QUORVALA_BEE_ID=${bee.id}`), bee.id);
    }
    // Every pane joins in the end.
    await app.waitFor(`return document.querySelectorAll('[data-terminal-pane]').length >= ${BEES}`, { timeout: 60000 });
  });

  it("a pane that joined after its bee had printed shows that output and answered the bee's query", async () => {
    // Each bee's output is its own, once, and the answer came from its pane.
    for (const id of [ids[BEES - 1], ids[BEES >> 1], ids[1]]) {
      await app.exec(`document.querySelector('[data-bee-row="' + arguments[0] + '"]').click()`, [id]);
      await app.waitFor(
        `const p = document.querySelector('[data-terminal-pane="' + arguments[0] + '"] .xterm-rows');
         return !!p && p.textContent.includes("answered:");`,
        { args: [id], timeout: 15000 },
      );
      const text = await app.exec(
        `return document.querySelector('[data-terminal-pane="' + arguments[0] + '"] .xterm-rows').textContent`,
        [id],
      );
      assert.equal(text.split("hello ").length - 1, 1, text);
      assert.ok(text.includes(`hello ${id} answered:]11;`), text);
    }
    // The back end's copy of every bee's output (read last: reading it takes
    // the bee's output from its pane): its own line, once, answered.
    for (const id of ids) {
      const backlog = Buffer.from(await app.invoke("attach_channel", { beeId: id, channel: "__CHANNEL__:999999999" })).toString("utf8");
      assert.ok(backlog.startsWith(`hello ${id} `) && backlog.includes("answered:]11;"), `${id}: ${JSON.stringify(backlog)}`);
    }
  });
});
