// The bridge between the window and the page under two strains, in the real
// window:
//
//   cycles   a bee started and stopped 1,000 times from its sidebar row, its
//            pane mounted and shown (each start opens a channel and closes
//            the one before): the resident memory of the application and of
//            its web process after a warm-up of 100 cycles and after each
//            further 300, and the growth from the warm-up to the end.
//   payload  a 30 MB write_pty payload while a timer in the page ticks every
//            10 ms and the page makes round trips to the window's thread: the
//            longest gap between ticks once the page has handed the payload
//            over (its own serialising is printed apart) and between round
//            trips, beside the longest gaps of the same page over the same
//            time with no payload (the limit measured in the same run).
//
//   xvfb-run -a dbus-run-session -- node bench/bridge_e2e.mjs [cycles|payload ...] [--runs N]
//   (QUORVALA_APP_BINARY names the application)
import { mkdirSync, mkdtempSync, readFileSync, realpathSync, rmSync } from "node:fs";
import { cpus, loadavg, tmpdir } from "node:os";
import { join } from "node:path";
import { start, writeYollConfig } from "../tests/e2e/harness.mjs";
import { openAtStart } from "./open_project.mjs";

const args = process.argv.slice(2);
const runsAt = args.indexOf("--runs");
const runs = runsAt >= 0 ? Number(args.splice(runsAt, 2)[1]) : 1;
const cases = args.length ? args : ["cycles", "payload"];
const sleep = (ms) => new Promise((r) => setTimeout(r, ms));
const idSafe = (text) => text.replace(/[^a-zA-Z0-9\-/_:]/g, "_");

function rssMiB(pid) {
  try {
    const m = readFileSync(`/proc/${pid}/status`, "utf8").match(/^VmRSS:\s+(\d+) kB/m);
    return m ? Number(m[1]) / 1024 : NaN;
  } catch {
    return NaN;
  }
}

async function withApp(bees, fn) {
  const work = realpathSync(mkdtempSync(join(tmpdir(), "quorvala-bridge-bench-")));
  const home = join(work, "home");
  const dir = join(work, "project");
  mkdirSync(join(home, ".quorvala"), { recursive: true });
  mkdirSync(dir, { recursive: true });
  writeYollConfig(dir, "bridge", Object.entries(bees));
  openAtStart(home, dir);
  const app = await start({ home });
  try {
    return await fn(app, idSafe(dir));
  } finally {
    for (const bee of await app.invoke("list_bees").catch(() => [])) await app.invoke("kill_bee", { beeId: bee.id }).catch(() => {});
    await app.quit();
    rmSync(work, { recursive: true, force: true });
  }
}

// Cycles `n` start/stop cycles of the bee through its row's buttons, in the page.
const CYCLES = `
  const [beeId, n] = [arguments[0], arguments[1]];
  const done = arguments[arguments.length - 1];
  const Q = window.__QUORVALA__;
  // The row's buttons are there while the pointer is over it.
  const row = () => {
    const r = document.querySelector('[data-bee-row="' + beeId + '"]');
    r.dispatchEvent(new MouseEvent("mouseover", { bubbles: true }));
    return r;
  };
  const until = async (fn, what) => {
    const end = performance.now() + 10000;
    while (!(await fn())) {
      if (performance.now() > end) throw new Error("timed out waiting for " + what);
      await new Promise((r) => setTimeout(r, 5));
    }
  };
  const status = () => Q.invoke("get_bee_status", { beeId }).then((s) => s.status, () => "unknown");
  (async () => {
    for (let i = 0; i < n; i++) {
      await until(() => row().querySelector('[data-action="start"]'), "the start button");
      row().querySelector('[data-action="start"]').click();
      await until(async () => row().dataset.status === "running" && (await status()) === "running", "running");
      await until(() => row().querySelector('[data-action="stop"]'), "the stop button");
      row().querySelector('[data-action="stop"]').click();
      await until(async () => (await status()) !== "running", "stopped");
    }
    done({ ok: true });
  })().catch((e) => done({ error: String(e) }));`;

async function cycles() {
  return withApp({ cycled: "echo started; exec sleep 100000" }, async (app, project) => {
    const beeId = `${project}/cycled`;
    await app.waitFor(`return !!document.querySelector('[data-bee-row="' + arguments[0] + '"]')`, { args: [beeId], timeout: 30000 });
    await app.exec(`document.querySelector('[data-bee-row="' + arguments[0] + '"]').click();`, [beeId]);
    const procs = () => ({ app: app.pid(), web: app.webProcesses()[0] });
    const samples = [];
    const sample = async (done) => {
      await sleep(2000);
      const p = procs();
      samples.push({ done, app: rssMiB(p.app), web: rssMiB(p.web) });
    };
    let done = 0;
    for (const batch of [100, 300, 300, 300]) {
      const t = Date.now();
      // In steps of 50, well within the driver's script timeout.
      for (let left = batch; left > 0; left -= 50) {
        const r = await app.execAsync(CYCLES, [beeId, Math.min(50, left)]);
        if (r.error) throw new Error(`after ${done} cycles: ${r.error}`);
        done += Math.min(50, left);
      }
      await sample(done);
      const s = samples[samples.length - 1];
      console.log(`  after ${done} cycles (${((Date.now() - t) / batch).toFixed(0)} ms a cycle): app ${s.app.toFixed(1)} MiB, web process ${s.web.toFixed(1)} MiB`);
    }
    const first = samples[0];
    const last = samples[samples.length - 1];
    return { appGrowth: last.app - first.app, webGrowth: last.web - first.web, appBase: first.app, webBase: first.web };
  });
}

// The 30 MB payload, or none (`big` false): the longest gaps of a 10 ms
// timer and of round trips to the window's thread while it goes.
const PAYLOAD = `
  const big = arguments[0];
  const done = arguments[arguments.length - 1];
  const Q = window.__QUORVALA__;
  const data = new Array(10500000).fill(65);
  let answered = false, longestTrip = 0, trips = 0;
  const gaps = []; // [from, to] between ticks
  let lastTick = performance.now();
  const timer = setInterval(() => { const now = performance.now(); gaps.push([lastTick, now]); lastTick = now; }, 10);
  const t0 = performance.now();
  const sent = big
    ? Q.invoke("write_pty", { data }).catch(() => undefined)
    : new Promise((r) => setTimeout(r, 1500));
  // The page's own part: turning the payload into its message.
  const handedOver = performance.now();
  sent.finally(() => { answered = true; });
  (async () => {
    let last = performance.now();
    while (!answered) {
      await Q.invoke("plugin:app|name");
      const now = performance.now();
      longestTrip = Math.max(longestTrip, now - last);
      last = now;
      trips++;
    }
    clearInterval(timer);
    const after = gaps.filter(([from]) => from >= handedOver).map(([from, to]) => to - from);
    done({ ms: performance.now() - t0, serialise: handedOver - t0, longestTick: Math.max(0, ...after), longestTrip, trips });
  })();`;

async function payload() {
  return withApp({ idle: "sleep 100000" }, async (app) => {
    await sleep(3000);
    const idle = await app.execAsync(PAYLOAD, [false]);
    const loaded = await app.execAsync(PAYLOAD, [true]);
    return { idle, loaded };
  });
}

const median = (xs) => [...xs].sort((a, b) => a - b)[Math.floor(xs.length / 2)];

for (const name of cases) {
  const rows = [];
  for (let i = 0; i < runs; i++) {
    console.log(`== ${name}, run ${i + 1} (load average ${loadavg()[0].toFixed(1)} on ${cpus().length} cores)`);
    if (name === "cycles") {
      const r = await cycles();
      rows.push(r);
      console.log(
        `  growth from 100 to 1,000 cycles: app ${r.appGrowth.toFixed(1)} MiB (${((r.appGrowth / r.appBase) * 100).toFixed(1)}% of ${r.appBase.toFixed(0)}), ` +
          `web process ${r.webGrowth.toFixed(1)} MiB (${((r.webGrowth / r.webBase) * 100).toFixed(1)}% of ${r.webBase.toFixed(0)}); ` +
          `${(((r.appGrowth + r.webGrowth) * 1024) / 900).toFixed(1)} KiB a cycle`,
      );
    } else if (name === "payload") {
      const r = await payload();
      rows.push(r);
      console.log(
        `  30 MB write_pty answered in ${r.loaded.ms.toFixed(0)} ms (the page's own serialising ${r.loaded.serialise.toFixed(0)} ms); ` +
          `then the longest timer gap ${r.loaded.longestTick.toFixed(0)} ms ` +
          `(idle page ${r.idle.longestTick.toFixed(0)} ms), longest round trip to the window ${r.loaded.longestTrip.toFixed(0)} ms ` +
          `(idle ${r.idle.longestTrip.toFixed(0)} ms), ${r.loaded.trips} round trips meanwhile`,
      );
    } else {
      throw new Error(`unknown case ${name}: cycles, payload`);
    }
  }
  if (runs > 1 && name === "cycles") {
    console.log(`median of ${runs}: growth app ${median(rows.map((r) => r.appGrowth)).toFixed(1)} MiB, web process ${median(rows.map((r) => r.webGrowth)).toFixed(1)} MiB`);
  }
  if (runs > 1 && name === "payload") {
    console.log(
      `median of ${runs}: longest timer gap ${median(rows.map((r) => r.loaded.longestTick)).toFixed(0)} ms (idle ${median(rows.map((r) => r.idle.longestTick)).toFixed(0)} ms), ` +
        `longest round trip ${median(rows.map((r) => r.loaded.longestTrip)).toFixed(0)} ms (idle ${median(rows.map((r) => r.idle.longestTrip)).toFixed(0)} ms)`,
    );
  }
}
