// The real window, the real page, real invocations.
import { after, before, describe, it } from "node:test";
import assert from "node:assert/strict";
import { execFileSync } from "node:child_process";
import { closeSync, constants, mkdtempSync, openSync, rmSync, truncateSync, writeFileSync } from "node:fs";
import { tmpdir } from "node:os";
import { join } from "node:path";
import { start } from "./harness.mjs";

// A 1x1 PNG.
const PNG = Buffer.from(
  "iVBORw0KGgoAAAANSUhEUgAAAAEAAAABCAYAAAAfFcSJAAAADUlEQVR42mP8z8BQDwAEhQGAhKmMIQAAAABJRU5ErkJggg==",
  "base64",
);

describe("the Quorvala window", () => {
  let app;
  before(async () => {
    app = await start();
  });
  after(async () => {
    await app?.quit();
  });

  it("opens the embedded page titled Quorvala", async () => {
    assert.equal(await app.title(), "Quorvala");
    assert.equal(await app.invoke("plugin:window|title", { label: "main" }), "Quorvala");
    assert.match(await app.url(), /^quorvala:\/\/localhost\//);
    assert.equal(await app.exec("return document.getElementById('root') !== null"), true);
  });

  it("serves HTML pages with the content security policy", async () => {
    const csp = await app.execAsync(
      `const done = arguments[0];
       fetch("/index.html").then((r) => done(r.headers.get("content-security-policy")), (e) => done("fetch failed: " + e));`,
    );
    assert.match(csp, /default-src 'self'/);
    assert.match(csp, /img-src 'self' data: asset: http:\/\/asset\.localhost/);
    assert.match(csp, /style-src 'self' 'unsafe-inline'/);
    assert.match(csp, /script-src 'self'( 'sha256-[A-Za-z0-9+/]{43}=')+/);
    // An inline script is refused by that policy.
    const ran = await app.execAsync(
      `const done = arguments[0];
       window.__inlineRan = false;
       const s = document.createElement("script");
       s.textContent = "window.__inlineRan = true";
       document.body.appendChild(s);
       setTimeout(() => done(window.__inlineRan), 50);`,
    );
    assert.equal(ran, false);
  });

  it("rejects load_settings on a fresh HOME, then round-trips a saved document", async () => {
    await assert.rejects(app.invoke("load_settings"), (e) => {
      assert.match(e.rejected, /^Config error: Failed to read settings: /);
      return true;
    });
    const doc = JSON.stringify({ theme: "dark", language: "pt", queenMcpPort: 6275 }, null, 2);
    assert.equal(await app.invoke("save_settings", { json: doc }), null);
    assert.equal(await app.invoke("load_settings"), doc);
  });

  it("answers unknown commands and malformed invocations with their error text", async () => {
    await assert.rejects(app.invoke("no_such_command"), (e) => e.rejected === "Command no_such_command not found");
    await assert.rejects(app.invoke("Load_Settings"), (e) => e.rejected === "Command Load_Settings not found");
    await assert.rejects(app.invoke("save_settings", {}), (e) =>
      /^invalid args `json` for command `save_settings`: command save_settings missing required key json$/.test(e.rejected));
    await assert.rejects(app.invoke("save_settings", { json: 5 }), (e) => /^invalid args `json`/.test(e.rejected));
    await assert.rejects(app.invoke("save_settings", { json: "{not json" }), (e) => /^Invalid input: Invalid JSON: /.test(e.rejected));
    // A bytes payload, a huge payload and an unparsable one are all answered.
    const bytes = await app.execAsync(
      `const done = arguments[0];
       window.__QUORVALA__.invoke("save_settings", new Uint8Array([1, 2, 3])).then(() => done("resolved"), (e) => done(e));`,
    );
    assert.match(bytes, /expected a value for key json but the IPC call used a bytes payload/);
    const huge = await app.execAsync(
      `const done = arguments[0];
       window.__QUORVALA__.invoke("save_settings", { json: "x".repeat(70 * 1024 * 1024) }).then(() => done("resolved"), (e) => done(e));`,
    );
    assert.match(huge, /larger than the limit/);
    const raw = await app.execAsync(
      `const done = arguments[0];
       const before = Date.now();
       window.webkit.messageHandlers.quorvala.postMessage('{"id":1,"kind":"json","cmd":"x"}\\n{broken');
       window.__QUORVALA__.invoke("list_bees").then((v) => done(Array.isArray(v)), (e) => done(e));`,
    );
    assert.equal(raw, true);
  });

  it("keeps the order of invocations, events and channel messages", async () => {
    const got = await app.execAsync(
      `const done = arguments[0];
       const Q = window.__QUORVALA__;
       const seen = [];
       Q.event.listen("e2e:ping", (e) => seen.push(e.payload)).then(async (unlisten) => {
         for (let i = 0; i < 20; i++) Q.event.emit("e2e:ping", i);
         await Q.event.emit("e2e:ping", "last");
         setTimeout(() => { unlisten(); done(seen); }, 100);
       });`,
    );
    assert.deepEqual(got, [...Array.from({ length: 20 }, (_, i) => i), "last"]);
    const ch = await app.exec(
      `const c = new window.__QUORVALA__.Channel(); return [c.id > 0, JSON.stringify({ channel: c })];`,
    );
    assert.equal(ch[0], true);
    assert.match(ch[1], /^\{"channel":"__CHANNEL__:\d+"\}$/);
  });

  it("hands a bee's output to the page's channel as byte chunks, in order", async () => {
    const got = await app.execAsync(
      `const done = arguments[0];
       const Q = window.__QUORVALA__;
       const chunks = [];
       const ch = new Q.Channel((c) => {
         chunks.push(c);
         const text = new TextDecoder().decode(new Uint8Array(chunks.flatMap((x) => Array.from(x))));
         if (text.includes("line 300")) done({ text, allBytes: chunks.every((x) => x instanceof Uint8Array && x.length <= 4096) });
       });
       Q.invoke("spawn_bee", {
         beeId: "e2e-echo", name: "echo", interactive: false, channel: ch,
         config: { command: "i=1; while [ $i -le 300 ]; do echo line $i; i=$((i+1)); done; sleep 5" },
       }).catch((e) => done({ error: e }));
       setTimeout(() => done({ timeout: true, n: chunks.length }), 15000);`,
    );
    assert.equal(got.error, undefined);
    assert.equal(got.timeout, undefined);
    assert.equal(got.allBytes, true);
    const lines = got.text.split("\r\n").filter((l) => l.startsWith("line "));
    assert.deepEqual(lines.slice(0, 300), Array.from({ length: 300 }, (_, i) => `line ${i + 1}`));
    assert.equal(await app.invoke("kill_bee", { beeId: "e2e-echo" }), null);
  });

  it("serves local images through the asset protocol only inside its scope", async () => {
    const dir = mkdtempSync(join(tmpdir(), "quorvala-asset-"));
    // Outside every scope root: not the temporary folder, the data folder or
    // the executable's folder.
    const outside = mkdtempSync("/var/tmp/quorvala-outside-");
    try {
      writeFileSync(join(dir, "in.png"), PNG);
      writeFileSync(join(outside, "out.png"), PNG);
      const load = (url) =>
        app.execAsync(
          `const done = arguments[1];
           const img = new Image();
           img.onload = () => done("loaded");
           img.onerror = () => done("refused");
           img.src = arguments[0];`,
          [url],
        );
      const asset = (p) => "asset://localhost/" + encodeURIComponent(p);
      assert.equal(await load(asset(join(dir, "in.png"))), "loaded");
      assert.equal(await load(asset(join(outside, "out.png"))), "refused");
      assert.equal(await load(asset(join(dir, "..", "..", outside, "out.png"))), "refused");
      assert.equal(await load("asset://localhost/" + join(dir, "%2e%2e", "in.png")), "refused");
      assert.equal(await load(asset(join(dir, "missing.png"))), "refused");
    } finally {
      rmSync(dir, { recursive: true, force: true });
      rmSync(outside, { recursive: true, force: true });
    }
  });

  it("serves no FIFO or oversized file through the asset protocol, and never waits for one", async () => {
    const dir = mkdtempSync(join(tmpdir(), "quorvala-asset-"));
    const fifo = join(dir, "pipe.png");
    execFileSync("mkfifo", [fifo]);
    // A real image followed by 80 MiB of nothing: too large to serve.
    const big = join(dir, "big.png");
    writeFileSync(big, PNG);
    truncateSync(big, 80 << 20);
    // Opening the FIFO for writing lets a reader that waits for one go on.
    const unblock = () => {
      try {
        closeSync(openSync(fifo, constants.O_WRONLY | constants.O_NONBLOCK));
      } catch {
        // no reader waits
      }
    };
    // Should the window wait for the FIFO after all, the test frees it.
    let freed = false;
    const rescue = setInterval(() => {
      freed = true;
      unblock();
    }, 8000);
    try {
      // While the FIFO is asked for, a command still goes through the window.
      const got = await app.execAsync(
        `const [src, done] = arguments;
         window.__fifoImage = null;
         const img = new Image();
         img.onload = () => { window.__fifoImage = "loaded"; };
         img.onerror = () => { window.__fifoImage = "refused"; };
         img.src = src;
         window.__QUORVALA__.invoke("list_bees").then(() => done({ answered: true }), (e) => done({ error: String(e) }));`,
        ["asset://localhost/" + encodeURIComponent(fifo)],
      );
      assert.equal(got.error, undefined);
      assert.equal(freed, false, "the window waited for the FIFO until the test freed it");
      assert.equal(await app.waitFor("return window.__fifoImage", { timeout: 15000 }), "refused");
      const load = await app.execAsync(
        `const [src, done] = arguments;
         const img = new Image();
         img.onload = () => done("loaded");
         img.onerror = () => done("refused");
         img.src = src;`,
        ["asset://localhost/" + encodeURIComponent(big)],
      );
      assert.equal(load, "refused");
    } finally {
      clearInterval(rescue);
      unblock();
      rmSync(dir, { recursive: true, force: true });
    }
  });

  it("enforces the page's permissions", async () => {
    for (const op of ["plugin:window|close", "plugin:window|set_size", "plugin:shell|execute", "plugin:dialog|confirm"]) {
      await assert.rejects(app.invoke(op, { label: "main" }), (e) => e.rejected === `Command ${op} not allowed by ACL`);
    }
    await assert.rejects(app.invoke("plugin:shell|open", { path: "file:///etc/passwd" }), (e) => /Not allowed to open/.test(e.rejected));
    assert.equal(await app.invoke("plugin:notification|is_permission_granted"), true);
    assert.equal(await app.invoke("plugin:app|version"), "0.15.2");
    assert.equal(await app.invoke("plugin:app|name"), "Quorvala");
    await app.invoke("plugin:window|set_title", { label: "main", value: "proj — bee" });
    assert.equal(await app.invoke("plugin:window|title", { label: "main" }), "proj — bee");
    const size = await app.invoke("plugin:window|inner_size", { label: "main" });
    assert.deepEqual(size, { width: 1280, height: 800 });
  });

  it("takes screenshots of a page that has nothing left to repaint", async () => {
    // Nothing on the page changes any more: the app's tree is hidden (its
    // own updates paint nothing), nothing animates.
    await app.exec(`
      const still = document.createElement("style");
      still.id = "e2e-still";
      still.textContent = "#root { display: none !important } *, *::before, *::after { animation: none !important; transition: none !important; }";
      document.head.appendChild(still);`);
    try {
      const [width, height] = await app.exec("return [Math.round(innerWidth * devicePixelRatio), Math.round(innerHeight * devicePixelRatio)]");
      for (let shot = 0; shot < 3; shot++) {
        await new Promise((r) => setTimeout(r, 700));
        const png = await app.screenshot();
        assert.equal(png.subarray(1, 4).toString("latin1"), "PNG");
        assert.deepEqual([png.readUInt32BE(16), png.readUInt32BE(20)], [width, height]);
      }
    } finally {
      await app.exec(`document.getElementById("e2e-still")?.remove()`);
    }
  });

  it("refuses to navigate the window to any other origin", async () => {
    await app.exec(`setTimeout(() => { window.location.href = "https://example.com/"; }, 0); return null;`);
    await new Promise((r) => setTimeout(r, 700));
    assert.match(await app.url(), /^quorvala:\/\/localhost\//);
    assert.equal(await app.exec("return typeof window.__QUORVALA__.invoke"), "function");
  });
});
