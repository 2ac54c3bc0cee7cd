// The bridge between the window and the page, under strain: a channel the
// page closes lets go of its bee on the shell's side too; the shell holds a
// bee back until the page has taken its output in; a huge invocation payload
// does not stop the window's thread; and a page whose web process keeps
// dying is not reloaded in a loop.
import { after, before, describe, it } from "node:test";
import assert from "node:assert/strict";
import { execFileSync } from "node:child_process";
import { dirname, join, resolve } from "node:path";
import { fileURLToPath } from "node:url";
import { threadTicks, until } from "./desktop.mjs";
import { closeApp, start } from "./harness.mjs";

const repo = resolve(dirname(fileURLToPath(import.meta.url)), "..", "..");
const sleep = (ms) => new Promise((r) => setTimeout(r, ms));

const waitUntil = (fn, { timeout = 20000, interval = 100, what = "condition" } = {}) => until(fn, what, timeout, interval);

describe("channels and payloads in the real window", () => {
  let app;
  before(async () => {
    app = await start();
  });
  after(async () => {
    await closeApp(app);
  });

  it("holds a bee back until the page has taken its output in, and lets it go when the channel closes", async () => {
    // The handler takes nothing in (its promise stays open): the bee must be
    // held at the channel's window, not run to its end.
    await app.exec(
      `const Q = window.__QUORVALA__;
       window.__held = { bytes: 0 };
       window.__heldChannel = new Q.Channel((c) => { window.__held.bytes += c.length; return new Promise(() => {}); });
       Q.invoke("spawn_bee", { beeId: "e2e/held", name: "held", interactive: false, channel: window.__heldChannel,
         config: { command: "head -c 20000000 /dev/zero | tr '\\\\0' h; echo; echo all-written" } });`,
    );
    await waitUntil(() => app.exec("return window.__held.bytes > 0"), { what: "first output" });
    await sleep(1500);
    const status = await app.invoke("get_bee_status", { beeId: "e2e/held" });
    assert.equal(status.status, "running", "the bee is held back while the page has not taken its output in");
    const seen = await app.exec("return window.__held.bytes");
    assert.ok(seen < 8 * 1024 * 1024, `the page got ${seen} bytes of 20 MB while taking nothing in`);

    // Closed by the page: the shell forgets the channel, the bee is no longer
    // held and runs to its end (into its own buffer), and the handler hears
    // nothing more.
    await app.exec("window.__heldChannel.close(); window.__heldChannel.close();");
    const after = await app.exec("return window.__held.bytes");
    await waitUntil(async () => (await app.invoke("get_bee_status", { beeId: "e2e/held" })).status !== "running", {
      what: "the bee to end once its channel is closed",
    });
    assert.equal(await app.exec("return window.__held.bytes"), after);
    const ended = await app.invoke("get_bee_status", { beeId: "e2e/held" });
    assert.deepEqual([ended.status, ended.exitCode], ["stopped", 0]);
    // Its output went on into its buffer: the tail is there for the next attach.
    const backlog = await app.exec(
      `const ch = new window.__QUORVALA__.Channel(() => {});
       return window.__QUORVALA__.invoke("attach_channel", { beeId: "e2e/held", channel: ch })
         .then((b) => { ch.close(); return b; });`,
    );
    assert.match(Buffer.from(backlog).toString("latin1"), /all-written/);
  });

  it("parses a 30 MB payload off the window's thread: the window keeps answering meanwhile", async () => {
    // A 30 MB write_pty payload (10.5 million byte values, and no bee id, so
    // that the command refuses it as soon as it is parsed), then a few round
    // trips to the window's own thread (plugin calls), one after another: the
    // first is answered before the big invocation. Each thread's own CPU
    // counters show where the parse ran: not on the window's thread (the
    // process's first), which only took the payload in and answered.
    const pid = app.pid();
    assert.ok(pid, "the application's process");
    const before = threadTicks(pid);
    const r = await app.execAsync(
      `const done = arguments[arguments.length - 1];
       const Q = window.__QUORVALA__;
       const data = new Array(10500000).fill(65);
       let answered = false, pings = 0;
       const big = Q.invoke("write_pty", { data }).then(
         () => "ok", (e) => String(e)).finally(() => { answered = true; });
       const size = JSON.stringify({ data }).length;
       (async () => {
         while (!answered && pings < 3) {
           await Q.invoke("plugin:app|name");
           if (!answered) pings++;
         }
         done({ pings, size, answer: await big });
       })();`,
    );
    const spent = [...threadTicks(pid)].map(([tid, ticks]) => [tid, ticks - (before.get(tid) ?? 0)]);
    assert.ok(r.size > 30e6, `payload of ${r.size} bytes`);
    assert.match(r.answer, /beeId/);
    assert.ok(r.pings > 0, "the window answered a round trip sent after the payload before the payload's answer");
    const window = spent.find(([tid]) => tid === pid)?.[1] ?? 0;
    const [parser, parsed] = spent.filter(([tid]) => tid !== pid).reduce((a, b) => (b[1] > a[1] ? b : a), [0, 0]);
    assert.ok(
      parsed > window,
      `the parse ran on thread ${parser} (${parsed} ticks), not on the window's (${window} ticks): ${JSON.stringify(spent)}`,
    );
  });
});

describe("a web process that keeps dying", () => {
  let app;
  before(async () => {
    app = await start();
  });
  after(async () => {
    if (app) await app.quit();
  });

  it("is replaced a bounded number of times, then the window shows a plain error", async () => {
    const pid = app.pid();
    assert.ok(pid, "the application's process");
    let web = await waitUntil(() => app.webProcesses()[0], { what: "a web process" });
    // Three ends are each answered with a fresh web process and the page.
    for (let i = 0; i < 3; i++) {
      process.kill(web, "SIGKILL");
      const killed = web;
      web = await waitUntil(() => app.webProcesses().find((p) => p !== killed), { what: `web process ${i + 2}` });
      // (The automation session ends with the first web process, so the page
      // itself cannot be asked here.)
      await sleep(1500);
    }
    // The fourth is not: no new web process comes, the application stays,
    // and the window says why.
    process.kill(web, "SIGKILL");
    await sleep(4000);
    assert.deepEqual(app.webProcesses(), [], "no web process is started again");
    assert.ok(app.pid() === pid, "the application still runs");
    const out = execFileSync("/usr/bin/python3", [join(repo, "tests/e2e/atspi_dialogs.py"), "--labels", "dev.quorvala.desktop"], {
      encoding: "utf8",
      timeout: 20000,
    });
    const labels = JSON.parse(out);
    assert.ok(
      labels.some((t) => t.includes("stopped working")),
      `the window shows the error; labels: ${JSON.stringify(labels)}`,
    );
    assert.match(app.logs(), /not loading it again/);
  });
});
