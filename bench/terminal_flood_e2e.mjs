// A flooding command in the visible, active terminal pane of the real window:
// a 54 MB `cat` of base64 text, timed from the Start button to the end of the
// bee's process (flow control makes the process wait for the page), beside
// the raw pseudo-terminal drain of the same command measured in the same
// run. Meanwhile keystrokes go to another bee (`cat`, its pane hidden) and
// the page times each from `write_pty` to its echoed byte; the window's
// responsiveness is the longest gap between the page's frames and between
// round trips to the window's thread.
//
//   xvfb-run -a -s "-screen 0 1600x1000x24" dbus-run-session -- node bench/terminal_flood_e2e.mjs [runs]
//   (QUORVALA_APP_BINARY names the application; bench_pty_drain comes from
//    the same build folder). Goals: ratio ≥ 0.5, echo p99 < 50 ms.
import { execFileSync } from "node:child_process";
import { mkdirSync, mkdtempSync, realpathSync, rmSync, statSync, writeFileSync } from "node:fs";
import { cpus, loadavg, tmpdir } from "node:os";
import { dirname, join } from "node:path";
import { appBinary, start } from "../tests/e2e/harness.mjs";
import { openAtStart } from "./open_project.mjs";

const runs = Number(process.argv[2] || 1);
const sleep = (ms) => new Promise((r) => setTimeout(r, ms));
const idSafe = (text) => text.replace(/[^a-zA-Z0-9\-/_:]/g, "_");

const work = realpathSync(mkdtempSync(join(tmpdir(), "quorvala-flood-")));
const file = join(work, "flood.b64");
execFileSync("sh", ["-c", `head -c 40000000 /dev/urandom | base64 > '${file}'`]);
const size = statSync(file).size;
const command = `cat '${file}'`;

function rawDrain() {
  const out = execFileSync(join(dirname(appBinary()), "bench_pty_drain"), ["--command", command], { encoding: "utf8" });
  const m = out.match(/=\s*([\d.]+) MB\/s/);
  if (!m) throw new Error(`no rate in: ${out}`);
  return Number(m[1]);
}

function percentile(sorted, p) {
  return sorted[Math.min(sorted.length - 1, Math.floor((p / 100) * sorted.length))];
}

async function once() {
  const home = join(work, "home");
  const dir = join(work, "project");
  rmSync(home, { recursive: true, force: true });
  mkdirSync(join(home, ".quorvala"), { recursive: true });
  mkdirSync(dir, { recursive: true });
  writeFileSync(
    join(dir, "yoll.yml"),
    ["name: flood", "", "bees:", "  flood:", `    command: ${JSON.stringify(command)}`, "  echo:", "    command: cat", "    auto_start: true", ""].join("\n"),
  );
  openAtStart(home, dir);
  const project = idSafe(dir);
  const raw = rawDrain();
  const app = await start({ home });
  try {
    await app.waitFor(`return !!document.querySelector('[data-bee-row="' + arguments[0] + '"]')`, {
      args: [`${project}/flood`],
      timeout: 30000,
    });
    const end = Date.now() + 30000;
    while (!(await app.invoke("list_bees")).some((b) => b.id === `${project}/echo` && b.status === "running")) {
      if (Date.now() > end) throw new Error("the echo bee did not start");
      await sleep(200);
    }
    // Show the flood bee's pane, then press its Start button.
    await app.exec(`document.querySelector('[data-bee-row="' + arguments[0] + '"]').click();`, [`${project}/flood`]);
    await app.waitFor(
      `const p = document.querySelector('[data-pane-layer="' + arguments[0] + '"][data-visible]');
       return !!p && [...p.querySelectorAll('button')].some((b) => /start/i.test(b.textContent));`,
      { args: [`${project}/flood`], timeout: 20000 },
    );
    await sleep(1000);
    const r = await app.execAsync(
      `const [floodId, echoId] = [arguments[0], arguments[1]];
       const done = arguments[arguments.length - 1];
       const Q = window.__QUORVALA__;
       (async () => {
       let ended = false, t0 = 0, t1 = 0;
       let longestFrame = 0, lastFrame = 0, longestTrip = 0;
       const frame = (t) => { if (lastFrame) longestFrame = Math.max(longestFrame, t - lastFrame); lastFrame = t; if (!ended) requestAnimationFrame(frame); };
       Q.event.listen("bee:status:" + floodId, (e) => {
         if (t0 && !ended && e.payload && e.payload.status !== "running") { ended = true; t1 = performance.now(); }
       });
       // Keystrokes to the echo bee: its echo heard on a channel of our own.
       let waiting = null;
       const echo = new Q.Channel((c) => {
         if (waiting && c.includes(waiting.code)) { const w = waiting; waiting = null; w.resolve(performance.now() - w.t); }
       });
       await Q.invoke("attach_channel", { beeId: echoId, channel: echo });
       const pane = document.querySelector('[data-pane-layer="' + floodId + '"]');
       const button = [...pane.querySelectorAll('button')].find((b) => /start/i.test(b.textContent));
       requestAnimationFrame(frame);
       t0 = performance.now();
       button.click();
       const echoes = [];
       (async () => { // round trips to the window's thread
         let last = performance.now();
         while (!ended) { await Q.invoke("plugin:app|name"); const now = performance.now(); longestTrip = Math.max(longestTrip, now - last); last = now; await new Promise((r) => setTimeout(r, 5)); }
       })();
       await new Promise((r) => setTimeout(r, 200));
       let i = 0;
       while (!ended) {
         const code = 97 + (i++ % 26);
         const p = new Promise((resolve) => { waiting = { code, t: performance.now(), resolve }; });
         Q.invoke("write_pty", { beeId: echoId, data: [code] });
         const ms = await Promise.race([p, new Promise((r) => setTimeout(() => r(null), 2000))]);
         if (ms !== null) echoes.push(ms); else waiting = null;
         await new Promise((r) => setTimeout(r, 20));
       }
       echo.close();
       done({ seconds: (t1 - t0) / 1000, echoes, longestFrame, longestTrip });
       })().catch((e) => done({ error: String(e) }));`,
      [`${project}/flood`, `${project}/echo`],
    );
    if (r.error) throw new Error(r.error);
    return { raw, ...r, load: loadavg()[0] };
  } finally {
    for (const bee of await app.invoke("list_bees").catch(() => [])) await app.invoke("kill_bee", { beeId: bee.id }).catch(() => {});
    await app.quit();
  }
}

const rows = [];
try {
  for (let i = 0; i < runs; i++) {
    const r = await once();
    const rate = size / 1e6 / r.seconds;
    const e = r.echoes.sort((a, b) => a - b);
    const row = {
      rate,
      raw: r.raw,
      ratio: rate / r.raw,
      p50: percentile(e, 50),
      p99: percentile(e, 99),
      n: e.length,
      frame: r.longestFrame,
      trip: r.longestTrip,
      load: r.load,
    };
    rows.push(row);
    console.log(
      `run ${i + 1}: ${(size / 1e6).toFixed(1)} MB in ${r.seconds.toFixed(2)} s = ${rate.toFixed(1)} MB/s; raw drain ${r.raw.toFixed(1)} MB/s; ` +
        `ratio ${row.ratio.toFixed(2)} (goal ≥ 0.5); echo p50 ${row.p50.toFixed(1)} ms, p99 ${row.p99.toFixed(1)} ms of ${row.n} ` +
        `(p99 / 50 ms goal: ${(row.p99 / 50).toFixed(2)}); longest frame gap ${row.frame.toFixed(0)} ms, ` +
        `longest window round trip ${row.trip.toFixed(0)} ms; load average ${row.load.toFixed(1)} on ${cpus().length} cores`,
    );
  }
  if (rows.length > 1) {
    const med = (k) => rows.map((r) => r[k]).sort((a, b) => a - b)[Math.floor(rows.length / 2)];
    console.log(
      `median of ${rows.length}: ratio ${med("ratio").toFixed(2)}, ${med("rate").toFixed(1)} MB/s (raw ${med("raw").toFixed(1)}), ` +
        `echo p99 ${med("p99").toFixed(1)} ms, longest frame gap ${med("frame").toFixed(0)} ms`,
    );
  }
} finally {
  rmSync(work, { recursive: true, force: true });
}
