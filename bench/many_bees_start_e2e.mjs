// How fast a large project's bees start, beside tmux opening the same number
// of windows in the same run: the real window opens a project of N
// `auto_start` bees (each prints its id, then sleeps), and the bench reads
//   - the seconds from the page being up (its document loaded) until every
//     row shows its bee running, against tmux's seconds for N windows of the
//     same command (one client: `new-session`, then a file of `new-window`
//     lines), and their ratio;
//   - meanwhile the longest round trip of the page's own commands to the back
//     end (a probe in the page alternates `list_bees` and `get_bee_status`)
//     and the longest gap between two drawn frames;
//   - then, with the N running, the page-side cost of one `spawn_bee`;
//   - and that nothing was lost: N bees, each exactly once (N distinct
//     processes, each with its own QUORVALA_BEE_ID), rows in file order, each
//     bee's output its own line.
// The round trips and frame gaps are watched until every bee's pane has
// joined too (they join after their bees run), and the seconds until then
// are printed beside the start's. The web process's page faults until every
// bee ran are printed with what one fault costs on this machine now (a
// virtual machine can make them many times dearer than bare metal).
// Then the same bees in the warm page, every pane up: the project's Stop all
// and Start all, each with how long its click took to handle, the longest
// frame gap (and, for Start all, the longest round trip) from the click until
// every row shows it, and the seconds until all run again.
// Each figure is the median of ROUNDS runs (3), printed beside its goal as a
// ratio (figure / goal: under 1 meets it).
//
//   xvfb-run -a dbus-run-session -- node bench/many_bees_start_e2e.mjs
//   BEES (200) and ROUNDS (3) change the size and the number of runs;
//   QUORVALA_APP_BINARY names the application. tmux comes from the Debian
//   package (scripts/install-deps.sh).
import { execFileSync, spawnSync } from "node:child_process";
import { mkdirSync, mkdtempSync, readFileSync, realpathSync, rmSync, writeFileSync } from "node:fs";
import { cpus, loadavg, tmpdir } from "node:os";
import { join } from "node:path";
import { start, writeManyBees } from "../tests/e2e/harness.mjs";
import { openAtStart } from "./open_project.mjs";
import { appProcesses, procStat } from "./app_processes.mjs";

const BEES = Number(process.env.BEES || 200);
const ROUNDS = Number(process.env.ROUNDS || 3);
const GOAL_RATIO_TO_TMUX = 1.2;
const GOAL_ROUND_TRIP_MS = 100;
const GOAL_FRAME_GAP_MS = 100;
const GOAL_SPAWN_MS = 5;
const SPAWN_SAMPLES = 20;
const COMMAND = 'echo "[$QUORVALA_BEE_ID]"; exec sleep 300';
const sleep = (ms) => new Promise((r) => setTimeout(r, ms));
const median = (xs) => {
  const s = [...xs].sort((a, b) => a - b);
  return s.length % 2 ? s[(s.length - 1) / 2] : (s[s.length / 2 - 1] + s[s.length / 2]) / 2;
};

// What one minor page fault costs on this machine now: fresh pages of a
// large buffer (mapped, never touched) are written once each. A virtual
// machine whose hypervisor handles the page tables makes this many times
// dearer than on bare metal; the web process's warm-up is mostly faults.
function pageFaultMicros() {
  const PAGE = 4096;
  const times = [];
  for (let i = 0; i < 3; i++) {
    const b = Buffer.allocUnsafeSlow(64 << 20);
    const t0 = process.hrtime.bigint();
    for (let o = 0; o < b.length; o += PAGE) b[o] = 1;
    times.push(Number(process.hrtime.bigint() - t0) / 1e3 / (b.length / PAGE));
  }
  return median(times);
}
const webFaults = () => appProcesses().web.reduce((n, pid) => n + (procStat(`/proc/${pid}/stat`)?.minorFaults ?? 0), 0);

// tmux: a server of its own, one client that makes the session and then reads
// a file of new-window lines; done when the server lists N windows.
function tmuxSeconds(n) {
  const dir = mkdtempSync(join(tmpdir(), "quorvala-bench-tmux-"));
  const socket = join(dir, "sock");
  const lines = [];
  for (let i = 1; i < n; i++) lines.push(`new-window -d ${JSON.stringify(COMMAND.replace("$QUORVALA_BEE_ID", `w${i}`))}`);
  writeFileSync(join(dir, "windows.conf"), lines.join("\n") + "\n");
  const env = { ...process.env, TMUX: "" };
  const t0 = process.hrtime.bigint();
  const r = spawnSync(
    "tmux",
    ["-S", socket, "-f", "/dev/null", "new-session", "-d", "-x", "80", "-y", "24", COMMAND.replace("$QUORVALA_BEE_ID", "w0"), ";", "source-file", join(dir, "windows.conf")],
    { env, encoding: "utf8" },
  );
  if (r.status !== 0) throw new Error(`tmux failed: ${r.stderr || r.error}`);
  let windows = 0;
  for (;;) {
    const out = execFileSync("tmux", ["-S", socket, "list-windows", "-F", "#{pane_pid}"], { env, encoding: "utf8" });
    windows = out.split("\n").filter(Boolean).length;
    if (windows >= n) break;
  }
  const seconds = Number(process.hrtime.bigint() - t0) / 1e9;
  spawnSync("tmux", ["-S", socket, "kill-server"], { env });
  rmSync(dir, { recursive: true, force: true });
  return seconds;
}


// Installed by the first poll: the longest gap between drawn frames, and a
// probe that keeps one command at a time in flight to the back end and
// keeps its longest round trip. Each poll counts the running rows and says
// when (page clock) it counted them.
const POLL = `
  const Q = window.__QUORVALA__;
  if (!window.__benchStart) {
    const b = (window.__benchStart = { on: true, frame: 0, frameMax: 0, rtMax: 0, rtCount: 0, long: [] });
    // Timed when the callback runs: a frame's own timestamp can be older
    // than the work that held it up.
    const frame = () => {
      const t = performance.now();
      if (b.frame) b.frameMax = Math.max(b.frameMax, t - b.frame);
      if (b.frame && t - b.frame > 100 && b.long.length < 20) {
        b.long.push([Math.round(b.frame), Math.round(t - b.frame),
                     document.querySelectorAll('[data-bee-row][data-status="running"]').length,
                     document.querySelectorAll('[data-terminal-pane]').length]);
      }
      b.frame = t;
      if (b.on) requestAnimationFrame(frame);
    };
    requestAnimationFrame(frame);
    (async () => {
      for (let i = 0; b.on; i++) {
        const t = performance.now();
        if (i % 2) await Q.invoke("list_bees").catch(() => undefined);
        else await Q.invoke("get_bee_status", { beeId: "none" }).catch(() => undefined);
        b.rtMax = Math.max(b.rtMax, performance.now() - t);
        b.rtCount++;
        await new Promise((r) => setTimeout(r, 10));
      }
    })();
  }
  const nav = performance.getEntriesByType("navigation")[0];
  return {
    running: document.querySelectorAll('[data-bee-row][data-status="running"]').length,
    panes: document.querySelectorAll('[data-terminal-pane]').length,
    at: performance.now(),
    pageUp: nav ? nav.domContentLoadedEventEnd : 0,
  };`;

async function runApp(n) {
  const home = mkdtempSync(join(tmpdir(), "quorvala-bench-home-"));
  const dir = realpathSync(mkdtempSync(join(tmpdir(), "quorvala-bench-project-")));
  writeManyBees(dir, n, COMMAND);
  mkdirSync(join(home, ".quorvala"), { recursive: true });
  openAtStart(home, dir);
  const app = await start({ home });
  const r = {};
  try {
    const end = Date.now() + 300000;
    // Polls until `key` (running rows, panes) counts `n`; the last poll.
    const until = async (key) => {
      for (;;) {
        const p = await app.exec(POLL);
        if (p[key] >= n) return p;
        if (Date.now() > end) throw new Error(`only ${p[key]} of ${n} ${key}`);
        await sleep(20);
      }
    };
    let p = await until("running");
    r.startSeconds = (p.at - p.pageUp) / 1000;
    r.webFaults = webFaults();
    // The panes join after their bees run: the window must stay as quick
    // until the last one is up, so the probe goes on until then.
    p = await until("panes");
    r.panesSeconds = (p.at - p.pageUp) / 1000;
    const b = await app.exec("const b = window.__benchStart; b.on = false; return { frameMax: b.frameMax, rtMax: b.rtMax, rtCount: b.rtCount, long: b.long };");
    r.frameGapMs = b.frameMax;
    r.roundTripMs = b.rtMax;
    r.probes = b.rtCount;
    // Where the long frames were: seconds after the page was up, how long, bees running and panes up after it.
    r.longFrames = b.long.map(([at, ms, running, panes]) => `${((at - p.pageUp) / 1000).toFixed(2)} s: ${ms} ms (${running} running, ${panes} panes)`);

    // Nothing lost: every bee once, its own process and output, rows in file order.
    const bees = await app.invoke("list_bees");
    const pids = new Set();
    let ownEnv = 0;
    let ownOutput = 0;
    for (const bee of bees) {
      pids.add(bee.pid);
      try {
        const env = readFileSync(`/proc/${bee.pid}/environ`, "utf8").split("\0");
        if (env.includes(`QUORVALA_BEE_ID=${bee.id}`)) ownEnv++;
      } catch {
        // gone
      }
      const backlog = await app.invoke("attach_channel", { beeId: bee.id, channel: "__CHANNEL__:999999999" });
      const text = Buffer.from(backlog).toString("utf8");
      if (text === `[${bee.id}]\r\n`) ownOutput++;
    }
    const rows = await app.exec("return [...document.querySelectorAll('[data-bee-row]')].map((r) => r.getAttribute('data-bee-row'))");
    const names = rows.map((id) => id.slice(id.lastIndexOf("/") + 1));
    const expected = Array.from({ length: n }, (_, i) => `bee${String(i).padStart(3, "0")}`);
    r.lost = {
      bees: bees.length,
      distinctPids: pids.size,
      ownEnv,
      ownOutput,
      fileOrder: JSON.stringify(names) === JSON.stringify(expected),
    };

    // One spawn_bee as the page sees it, with the N running.
    r.spawnMs = await app.execAsync(
      `const done = arguments[arguments.length - 1];
       const Q = window.__QUORVALA__;
       (async () => {
         const times = [];
         for (let i = 0; i < ${SPAWN_SAMPLES}; i++) {
           const t = performance.now();
           await Q.invoke("spawn_bee", { beeId: "bench/extra" + i, name: "extra", config: { command: "sleep 300" },
                                         interactive: false, channel: "__CHANNEL__:999999999" });
           times.push(performance.now() - t);
           await Q.invoke("kill_bee", { beeId: "bench/extra" + i }).catch(() => undefined);
         }
         times.sort((a, b) => a - b);
         done(times[Math.floor(times.length / 2)]);
       })();`,
    );
    // The same bees in a warm page: every pane is up and the page's code has
    // run before. The project's Stop all, then its Start all (the header's
    // buttons), each watched afresh from its click until every row shows it,
    // and the frame after.
    const watch = async (click, key, count) => {
      await app.exec("if (window.__benchStart) { window.__benchStart.on = false; delete window.__benchStart; }");
      await app.exec(POLL);
      await sleep(300);
      // The click's own handling counts: the frames are timed from before it.
      const [t0, clicked] = await app.exec(
        `const b = window.__benchStart; b.frameMax = 0; b.rtMax = 0; b.long = [];
         b.frame = performance.now();
         document.querySelector('${click}').click(); return [b.frame, performance.now()];`,
      );
      let p;
      for (;;) {
        p = await app.exec(POLL);
        if (p[key] === count) break;
        if (Date.now() > end) throw new Error(`${p[key]} ${key}, not ${count}, after ${click}`);
        await sleep(20);
      }
      await sleep(300);
      const b = await app.exec("const b = window.__benchStart; b.on = false; return { frameMax: b.frameMax, rtMax: b.rtMax, long: b.long };");
      return { clickMs: clicked - t0, seconds: (p.at - t0) / 1000, frameMax: b.frameMax, rtMax: b.rtMax, long: b.long.map(([at, ms, running]) => `${((at - t0) / 1000).toFixed(2)} s: ${ms} ms (${running} running)`) };
    };
    const stopped = await watch('[data-action="stop-all"]', "running", 0);
    r.stopFrameGapMs = stopped.frameMax;
    r.stopClickMs = stopped.clickMs;
    const warm = await watch('[data-action="start-all"]', "running", n);
    r.warmSeconds = warm.seconds;
    r.warmFrameGapMs = warm.frameMax;
    r.warmRoundTripMs = warm.rtMax;
    r.warmLongFrames = warm.long;
    r.startClickMs = warm.clickMs;
    for (const bee of await app.invoke("list_bees")) await app.invoke("kill_bee", { beeId: bee.id }).catch(() => {});
  } finally {
    await app.quit();
    rmSync(home, { recursive: true, force: true });
    rmSync(dir, { recursive: true, force: true });
  }
  return r;
}

// A figure beside its goal: "figure unit (goal goal unit: figure/goal)", under 1 meets it.
const vsGoal = (figure, goal, unit) =>
  `${figure.toFixed(figure < 10 ? 2 : 0)}${unit} (goal ${goal}${unit}: ${(figure / goal).toFixed(2)})`;
const rounds = [];
for (let i = 0; i < ROUNDS; i++) {
  const load = loadavg()[0];
  const tmux = tmuxSeconds(BEES);
  const r = await runApp(BEES);
  r.tmux = tmux;
  r.faultMicros = pageFaultMicros();
  r.ratio = r.startSeconds / tmux;
  rounds.push(r);
  console.log(
    `round ${i + 1} (load ${load.toFixed(1)}): ${BEES} bees running ${r.startSeconds.toFixed(2)} s after the page was up, ` +
      `tmux ${tmux.toFixed(2)} s (ratio ${r.ratio.toFixed(2)}); every pane up at ${r.panesSeconds.toFixed(2)} s; longest round trip ${r.roundTripMs.toFixed(1)} ms ` +
      `(${r.probes} probes), longest frame gap ${r.frameGapMs.toFixed(1)} ms; one spawn_bee ${r.spawnMs.toFixed(2)} ms; ` +
      `lost: ${JSON.stringify(r.lost)}; Stop all: its click ${r.stopClickMs.toFixed(0)} ms, longest frame gap ${r.stopFrameGapMs.toFixed(0)} ms; then Start all: its click ${r.startClickMs.toFixed(0)} ms, all running at ${r.warmSeconds.toFixed(2)} s, longest round trip ${r.warmRoundTripMs.toFixed(1)} ms, ` +
      `longest frame gap ${r.warmFrameGapMs.toFixed(1)} ms; web process page faults until every bee ran ${r.webFaults} (one costs ${r.faultMicros.toFixed(2)} µs here now)`,
  );
  if (r.longFrames.length) console.log(`  frames over 100 ms: ${r.longFrames.join("; ")}`);
  if (r.warmLongFrames.length) console.log(`  warm page, frames over 100 ms after Start all: ${r.warmLongFrames.join("; ")}`);
}
const m = (key) => median(rounds.map((r) => r[key]));
console.log(`== ${BEES} bees, medians of ${ROUNDS} (on ${cpus().length} cores, load ${loadavg()[0].toFixed(1)} now)`);
console.log(`  start: ${m("startSeconds").toFixed(2)} s; tmux ${m("tmux").toFixed(2)} s; ratio to tmux ${vsGoal(m("ratio"), GOAL_RATIO_TO_TMUX, "")}`);
console.log(`  every pane up: ${m("panesSeconds").toFixed(2)} s after the page was up`);
console.log(`  longest round trip while starting (until every pane is up): ${vsGoal(m("roundTripMs"), GOAL_ROUND_TRIP_MS, " ms")}`);
console.log(`  longest frame gap while starting (until every pane is up): ${vsGoal(m("frameGapMs"), GOAL_FRAME_GAP_MS, " ms")}`);
console.log(
  `  warm page (every pane up), Stop all: its click handled in ${m("stopClickMs").toFixed(0)} ms; longest frame gap ` +
    vsGoal(m("stopFrameGapMs"), GOAL_FRAME_GAP_MS, " ms"),
);
console.log(
  `  warm page, then Start all: its click handled in ${m("startClickMs").toFixed(0)} ms; ${m("warmSeconds").toFixed(2)} s until all run; longest round trip ` +
    `${vsGoal(m("warmRoundTripMs"), GOAL_ROUND_TRIP_MS, " ms")}; longest frame gap ${vsGoal(m("warmFrameGapMs"), GOAL_FRAME_GAP_MS, " ms")}`,
);
console.log(
  `  web process page faults from its start until every bee ran: ${m("webFaults")}; one fault costs ${m("faultMicros").toFixed(2)} µs ` +
    `on this machine now, so the faults alone took about ${((m("webFaults") * m("faultMicros")) / 1000).toFixed(0)} ms`,
);
console.log(`  one spawn_bee with ${BEES} running: ${vsGoal(m("spawnMs"), GOAL_SPAWN_MS, " ms")}`);
const whole = rounds.every(
  (r) => r.lost.bees === BEES && r.lost.distinctPids === BEES && r.lost.ownEnv === BEES && r.lost.ownOutput === BEES && r.lost.fileOrder,
);
console.log(`  nothing lost (every bee once, own process, environment and output, rows in file order): ${whole ? "yes" : "NO"}`);
