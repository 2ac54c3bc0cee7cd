// Bees through the page's invoke in the real window: output channels, typing,
// resizing, re-attaching, killing a stubborn tree, crash reports, project
// config files and the config watcher of the start-up folder.
import { after, before, describe, it } from "node:test";
import assert from "node:assert/strict";
import { mkdirSync, mkdtempSync, realpathSync, renameSync, rmSync, writeFileSync } from "node:fs";
import { tmpdir } from "node:os";
import { join } from "node:path";
import { groupMembers } from "./desktop.mjs";
import { start } from "./harness.mjs";

const sleep = (ms) => new Promise((r) => setTimeout(r, ms));

// Page-side helpers: channels that keep every byte, and an event log.
const SETUP = `
  const Q = window.__QUORVALA__;
  if (!window.__bt) {
    window.__bt = {
      chans: {},
      events: [],
      channel(name) {
        const rec = { bytes: [], messages: 0 };
        rec.ch = new Q.Channel((chunk) => { rec.messages++; for (const b of chunk) rec.bytes.push(b); });
        this.chans[name] = rec;
        return rec.ch;
      },
      text(name) { return new TextDecoder().decode(new Uint8Array(this.chans[name].bytes)); },
      async listen(name) {
        await Q.event.listen(name, (e) => this.events.push({ name: e.event, payload: e.payload, t: performance.now() }));
      },
    };
  }`;

describe("bees in the real window", () => {
  let app;
  let project;
  before(async () => {
    project = realpathSync(mkdtempSync(join(tmpdir(), "quorvala-e2e-bees-")));
    writeFileSync(join(project, "yoll.yml"), "name: start\n");
    app = await start({ cwd: project });
    await app.exec(SETUP);
  });
  after(async () => {
    await app?.quit();
    rmSync(project, { recursive: true, force: true });
  });

  // Invokes a command in the page, creating the channel `chan` for it.
  const invokeWith = (cmd, args, chan) =>
    app.execAsync(
      `${SETUP}
       const [cmd, args, chan, done] = arguments;
       if (chan) args.channel = window.__bt.channel(chan);
       // Key order is read here: WebDriver's own serialisation may reorder it.
       Q.invoke(cmd, args).then((v) => done({ ok: true, v, keys: v && typeof v === "object" ? Object.keys(v) : null }),
                                (e) => done({ ok: false, e }));`,
      [cmd, args, chan || null],
    );
  const channelText = (name) => app.exec(`return window.__bt.text(arguments[0])`, [name]);
  const waitText = (name, needle, timeout = 10000) =>
    app.waitFor(`return window.__bt.text(arguments[0]).includes(arguments[1])`, { args: [name, needle], timeout });
  const listen = (name) => app.execAsync(`${SETUP} const done = arguments[arguments.length - 1]; window.__bt.listen(arguments[0]).then(() => done(true));`, [name]);
  const events = (name) => app.exec(`return window.__bt.events.filter((e) => e.name === arguments[0])`, [name]);
  const bytesOf = (text) => Array.from(new TextEncoder().encode(text));

  it("streams a bee's output to its channel in order", async () => {
    const r = await invokeWith("spawn_bee", {
      beeId: "e2e/seq", name: "Seq", interactive: false, config: { command: "seq 1 30000" },
    }, "seq");
    assert.ok(r.ok, JSON.stringify(r.e));
    assert.equal(r.v.status, "running");
    assert.deepEqual(r.keys, ["id", "name", "command", "workingDir", "status", "exitCode", "pid", "group", "startedAt"]);
    let expected = "";
    for (let i = 1; i <= 30000; i++) expected += `${i}\r\n`;
    await app.waitFor(`return window.__bt.chans.seq.bytes.length >= arguments[0]`, { args: [expected.length] });
    assert.equal(await channelText("seq"), expected);
    const messages = await app.exec(`return window.__bt.chans.seq.messages`);
    assert.ok(messages >= Math.ceil(expected.length / 4096), `${messages} messages`);
  });

  it("types into a bee, resizes its terminal and replays its backlog", async () => {
    const r = await invokeWith("spawn_bee", {
      beeId: "e2e/tty", name: "Tty", interactive: false,
      config: { command: "stty -echo; stty size; read line; echo \"got:$line\"; read x; stty size; read y" },
    }, "tty");
    assert.ok(r.ok, JSON.stringify(r.e));
    await waitText("tty", "24 80\r\n");
    assert.equal(await app.invoke("write_pty", { beeId: "e2e/tty", data: bytesOf("hello bee\n") }), null);
    await waitText("tty", "got:hello bee\r\n");
    assert.equal(await app.invoke("resize_pty", { beeId: "e2e/tty", cols: 120, rows: 40 }), null);
    await app.invoke("write_pty", { beeId: "e2e/tty", data: [10] });
    await waitText("tty", "40 120\r\n");

    // A fresh channel gets the backlog back as byte values, then live output.
    const again = await invokeWith("attach_channel", { beeId: "e2e/tty" }, "tty2");
    assert.ok(again.ok);
    assert.equal(new TextDecoder().decode(new Uint8Array(again.v)), "24 80\r\ngot:hello bee\r\n40 120\r\n");
    await app.invoke("write_pty", { beeId: "e2e/tty", data: [10] });
    await app.invoke("kill_bee", { beeId: "e2e/tty" });

    const missing = await invokeWith("attach_channel", { beeId: "e2e/none" }, "none");
    delete missing.keys;
    assert.deepEqual(missing, { ok: false, e: "Process not found: e2e/none" });
  });

  it("writes to a bee that does not read without holding up other bees' keystrokes", async () => {
    // The deaf bee never reads (raw mode: its terminal keeps the input); the
    // other echoes what it is sent.
    for (const [id, command] of [["e2e/deaf", "stty raw -echo; echo ready; sleep 300"], ["e2e/echo", "stty -echo; cat"]]) {
      const r = await invokeWith("spawn_bee", { beeId: id, name: id, interactive: false, config: { command } }, id);
      assert.ok(r.ok, JSON.stringify(r.e));
    }
    await waitText("e2e/deaf", "ready");
    const got = await app.execAsync(
      `${SETUP}
       const done = arguments[arguments.length - 1];
       const paste = new Array(1 << 20).fill(120);
       window.__deafWrite = null;
       Q.invoke("write_pty", { beeId: "e2e/deaf", data: paste }).then(
         () => { window.__deafWrite = "written"; }, (e) => { window.__deafWrite = e; });
       const sent = performance.now();
       Q.invoke("write_pty", { beeId: "e2e/echo", data: [104, 105, 10] }).then(async () => {
         const answered = window.__deafWrite;
         while (!window.__bt.text("e2e/echo").includes("hi") && performance.now() - sent < 10000) {
           await new Promise((r) => setTimeout(r, 10));
         }
         done({ answered, echoed: window.__bt.text("e2e/echo").includes("hi"), deafAtEcho: window.__deafWrite });
       }, (e) => done({ error: e }));`,
    );
    assert.equal(got.error, undefined);
    assert.ok(got.echoed, "the keystrokes reached the other bee");
    assert.equal(got.answered, null, "the other bee's write was answered while the paste was still pending");
    assert.equal(got.deafAtEcho, null, "the other bee echoed while the paste was still pending");
    // The paste fails once the program has read nothing for a while.
    const failure = await app.waitFor("return window.__deafWrite", { timeout: 15000 });
    assert.equal(failure, "PTY error: write timed out: the program is not reading its input");
    for (const id of ["e2e/deaf", "e2e/echo"]) await app.invoke("kill_bee", { beeId: id });
  });

  it("kills a tree that traps SIGTERM within a second and reports it", async () => {
    await listen("bee:status:e2e/stubborn");
    const r = await invokeWith("spawn_bee", {
      beeId: "e2e/stubborn", name: "Stubborn", interactive: false,
      config: { command: "trap '' TERM INT; sleep 300 & sleep 300 & echo up; wait" },
    }, "stubborn");
    assert.ok(r.ok);
    await waitText("stubborn", "up");
    const pgid = r.v.pid;
    assert.ok(groupMembers(pgid).length >= 3);
    const t0 = Date.now();
    assert.equal(await app.invoke("kill_bee", { beeId: "e2e/stubborn" }), null);
    while (groupMembers(pgid).length > 0 && Date.now() - t0 < 5000) await sleep(20);
    const took = Date.now() - t0;
    assert.deepEqual(groupMembers(pgid), []);
    assert.ok(took < 1000, `tree ended after ${took} ms`);
    await app.waitFor(`return window.__bt.events.some((e) => e.name === "bee:status:e2e/stubborn")`);
    await sleep(300);
    const ev = await events("bee:status:e2e/stubborn");
    assert.equal(ev.length, 1);
    assert.deepEqual(ev[0].payload, { beeId: "e2e/stubborn", exitCode: null, status: "stopped" });
    await assert.rejects(app.invoke("get_bee_status", { beeId: "e2e/stubborn" }), (e) => e.rejected === "Process not found: e2e/stubborn");
  });

  it("reports a crash, then asks for a restart two seconds later", async () => {
    await listen("bee:status:e2e/crash");
    await listen("bee:auto-restart:e2e/crash");
    const r = await invokeWith("spawn_bee", {
      beeId: "e2e/crash", name: "Crash", interactive: false, config: { command: "sleep 0.2; exit 3", env: { A: "1" } },
    }, "crash");
    assert.ok(r.ok);
    await app.waitFor(`return window.__bt.events.some((e) => e.name === "bee:auto-restart:e2e/crash")`, { timeout: 10000 });
    const [status] = await events("bee:status:e2e/crash");
    const [restart] = await events("bee:auto-restart:e2e/crash");
    assert.deepEqual(status.payload, { beeId: "e2e/crash", exitCode: 3, status: "crashed" });
    assert.deepEqual(restart.payload, {
      beeId: "e2e/crash",
      name: "Crash",
      config: {
        auto_restart: false, auto_start: false, command: "sleep 0.2; exit 3", env: { A: "1" }, group: null,
        restart_when_changed: [], type: "command", working_dir: null,
      },
    });
    const gap = restart.t - status.t;
    assert.ok(gap >= 1900 && gap < 3500, `auto-restart ${gap} ms after the status`);
    const info = await app.invoke("get_bee_status", { beeId: "e2e/crash" });
    assert.equal(info.status, "crashed");
    assert.equal(info.exitCode, 3);
    assert.equal(info.pid, null);
  });

  it("loads, creates and detects project config", async () => {
    const dir = join(project, "shop");
    mkdirSync(dir);
    const file = join(dir, "yoll.yml");
    assert.equal(await app.invoke("create_yoll_config", { path: file, configYaml: "name: shop\nbees:\n  web:\n    command: npm run dev\n" }), null);
    const loaded = await invokeWith("load_yoll_config", { path: file });
    assert.deepEqual(loaded.keys, ["name", "icon", "bees"]);
    assert.equal(loaded.v.bees.web.command, "npm run dev");
    await assert.rejects(app.invoke("load_yoll_config", { path: join(dir, "config.yml") }),
      (e) => e.rejected === "Config error: Config file must be named yoll.yml or yoll.yaml");
    await assert.rejects(app.invoke("create_yoll_config", { path: join(dir, "config.yml"), configYaml: "x" }),
      (e) => e.rejected === "Config error: Can only write yoll.yml files, not: config.yml");
    writeFileSync(join(dir, "package.json"), JSON.stringify({ scripts: { dev: "vite", watch: "w" } }));
    writeFileSync(join(dir, "compose.yml"), "");
    assert.deepEqual(await app.invoke("detect_project_stack", { dir }), {
      name: "shop",
      bees: [
        { name: "Dev", command: "npm run dev", type: "command" },
        { name: "Watch", command: "npm run watch", type: "command" },
        { name: "Docker", command: "docker compose up", type: "command" },
      ],
    });
  });

  it("broadcasts config:reloaded when the start-up folder's yoll.yml changes", async () => {
    await listen("config:reloaded");
    const file = join(project, "yoll.yml");
    writeFileSync(file + ".tmp", "name: edited\nbees:\n  api:\n    command: cargo run\n");
    renameSync(file + ".tmp", file);
    await app.waitFor(`return window.__bt.events.some((e) => e.name === "config:reloaded")`, { timeout: 10000 });
    const [ev] = await events("config:reloaded");
    assert.equal(ev.payload.name, "edited");
    assert.equal(ev.payload.icon, null);
    assert.equal(ev.payload.bees.api.command, "cargo run");
  });
});
