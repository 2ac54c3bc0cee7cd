// What many bees cost while they are quiet: the real window with a project of
// N auto-started bees (every bee's pane mounted, one of them shown), the CPU
// of the application and of its web process read from /proc over a quiet
// window after a settle, the page's `invoke` latency, and for the largest
// case how smoothly the sidebar scrolls (the frame intervals while it
// scrolls, beside those of the same page standing still).
//
// The start comes first: the time from the application's start until every
// row shows its bee running and the page then answers a one-line script, and
// meanwhile the longest the page kept a polling script waiting and the
// longest gap of a 20 ms heartbeat in the page (its main thread busy).
//
//   xvfb-run -a dbus-run-session -- node bench/many_bees_e2e.mjs [case ...]
//   cases: silent60 (60 × `sleep`), lines60 (60 × one line a second,
//          measured once the shown pane is full and scrolls at each line),
//          silent200 (200 × `sleep`); default all three. wake60 (60 × a
//          loop that wakes each second and prints nothing) tells the cost of
//          the output in lines60 from that of the processes.
//   QUORVALA_APP_BINARY names the application; SETTLE_S and MEASURE_S
//   change the settle (12 s) and the measuring window (15 s).
//
// The goals of each case are printed beside its figures as ratios (figure /
// goal: under 1 meets it). The machine's load average is printed too: other
// work on the machine shows up in wall time, not in these per-process CPU
// figures, but a loaded machine still stretches latencies.
import { mkdirSync, mkdtempSync, readFileSync, readdirSync, realpathSync, rmSync } from "node:fs";
import { cpus, loadavg, tmpdir } from "node:os";
import { join } from "node:path";
import { start, writeManyBees } from "../tests/e2e/harness.mjs";
import { appProcesses, procStat } from "./app_processes.mjs";
import { openAtStart } from "./open_project.mjs";

const SETTLE_MS = Number(process.env.SETTLE_S || 12) * 1000;
const MEASURE_MS = Number(process.env.MEASURE_S || 15) * 1000;
// The start of N bees: all running within 50 ms a bee (10 s for 200), and
// the page never keeping a script waiting longer than 200 ms meanwhile.
const START_GOAL_MS_PER_BEE = 50;
const FREEZE_GOAL_MS = 200;
const TICKS = 100; // clock ticks per second (sysconf(_SC_CLK_TCK) on Linux)
const sleep = (ms) => new Promise((r) => setTimeout(r, ms));

const CASES = {
  silent60: { bees: 60, command: "sleep 100000", goalCores: 0.05 },
  lines60: { bees: 60, command: 'i=0; while :; do i=$((i+1)); echo "line $i"; sleep 1; done', goalCores: 0.25, goalP50: 5, scrolls: true },
  silent200: { bees: 200, command: "sleep 100000", goalCores: 0.1 },
  // Not a goal: lines60 without the lines (the same processes wake every
  // second), to tell the cost of the output from that of the processes.
  wake60: { bees: 60, command: "while :; do sleep 1; done", goalCores: 0.25 },
};

// CPU ticks per thread of a process, by thread name (threads of one name added up).
function threadTicks(pid) {
  const out = {};
  let dir = [];
  try {
    dir = readdirSync(`/proc/${pid}/task`);
  } catch {
    return out;
  }
  for (const tid of dir) {
    const st = procStat(`/proc/${pid}/task/${tid}/stat`);
    if (!st) continue;
    const name = Number(tid) === pid ? "(main)" : st.comm;
    out[name] = (out[name] || 0) + st.ticks;
  }
  return out;
}


// Seconds since the machine booted (the unit of a process's start time in /proc).
function uptimeSeconds() {
  return Number(readFileSync("/proc/uptime", "utf8").split(" ")[0]);
}

// One poll of the start: how many rows show a running bee. The first poll
// starts the page's heartbeat, whose longest gap between two of its 20 ms
// ticks is the main thread's longest stretch busy with something else.
// (WebKit stretches a repeating timer whose callback changes nothing on
// screen to a second: the heartbeat is a 20 ms timer set anew from a message
// each time, which it leaves alone. The longest gap between two drawn frames
// is kept beside it.)
const START_POLL = `
  if (!window.__benchBeat) {
    const b = (window.__benchBeat = { last: performance.now(), max: 0, frame: 0, frameMax: 0, on: true });
    const ch = new MessageChannel();
    ch.port1.onmessage = () => {
      if (b.on) b.timer = setTimeout(beat, 20);
    };
    const beat = () => {
      const n = performance.now();
      b.max = Math.max(b.max, n - b.last);
      b.last = n;
      ch.port2.postMessage(0);
    };
    b.timer = setTimeout(beat, 20);
    const frame = (t) => {
      if (b.frame) b.frameMax = Math.max(b.frameMax, t - b.frame);
      b.frame = t;
      if (b.on) requestAnimationFrame(frame);
    };
    requestAnimationFrame(frame);
  }
  return document.querySelectorAll('[data-bee-row][data-status="running"]').length;`;


function percentile(sorted, p) {
  if (sorted.length === 0) return NaN;
  return sorted[Math.min(sorted.length - 1, Math.floor((p / 100) * sorted.length))];
}

async function runCase(name) {
  const c = CASES[name];
  const home = mkdtempSync(join(tmpdir(), "quorvala-bench-home-"));
  const dir = realpathSync(mkdtempSync(join(tmpdir(), "quorvala-bench-project-")));
  writeManyBees(dir, c.bees, c.command);
  mkdirSync(join(home, ".quorvala"), { recursive: true });
  openAtStart(home, dir);
  const app = await start({ home });
  const result = { name, bees: c.bees };
  try {
    // The start: from the application process's own start until every bee
    // runs (as its row shows), polled with one-line scripts; each poll's
    // round trip is how long the page kept it waiting. A heartbeat in the
    // page tells the longest time its main thread did not get to a timer.
    const appPid = appProcesses().app;
    const sinceAppStart = () => uptimeSeconds() - procStat(`/proc/${appPid}/stat`).start / TICKS;
    result.windowSeconds = sinceAppStart();
    const end = Date.now() + 300000;
    let longestWait = 0;
    for (;;) {
      const t = Date.now();
      let running = 0;
      try {
        running = await app.exec(START_POLL);
      } catch {
        // not answered within the driver's time limit
      }
      longestWait = Math.max(longestWait, Date.now() - t);
      if (running >= c.bees) break;
      if (Date.now() > end) throw new Error(`only ${running} bees started`);
      await sleep(100);
    }
    result.startSeconds = sinceAppStart();
    // The CPU the start took, from each process's own counters (robust to
    // other load on the machine, unlike the times above).
    {
      const p = appProcesses();
      result.startCpu = {
        app: (procStat(`/proc/${p.app}/stat`)?.ticks ?? 0) / TICKS,
        webMain: p.web.length ? (threadTicks(p.web[0])["(main)"] ?? 0) / TICKS : 0,
        web: p.web.reduce((acc, pid) => acc + (procStat(`/proc/${pid}/stat`)?.ticks ?? 0) / TICKS, 0),
      };
    }
    // Then a one-line script, answered; the heartbeat stops (it is no part
    // of what the quiet bees cost).
    const t = Date.now();
    const beat = await app.exec(
      "const b = window.__benchBeat; b.on = false; clearTimeout(b.timer); return { max: b.max, frameMax: b.frameMax };",
    );
    longestWait = Math.max(longestWait, Date.now() - t);
    result.answerSeconds = sinceAppStart();
    result.longestWaitMs = longestWait;
    result.longestBeatGapMs = beat.max;
    result.longestFrameGapMs = beat.frameMax;
    await app.exec(`const r = document.querySelector('[data-bee-row$="/bee000"]'); if (r) r.click();`);
    // A pane that prints a line a second is soon full and scrolls at each
    // line, which costs more than the lines before: measure that steady state.
    if (c.scrolls) {
      for (;;) {
        const first = await app.exec(
          `const r = document.querySelector('[data-terminal-pane$="/bee000"] .xterm-rows'); return r && r.firstChild ? r.firstChild.textContent.trim() : ""`,
        );
        if (first !== "" && first !== "line 1") break;
        if (Date.now() > end) throw new Error("the shown pane never scrolled");
        await sleep(1000);
      }
    }
    await sleep(SETTLE_MS);

    const procs = appProcesses();
    // A process's own figure counts the threads that ended meanwhile too (the
    // web process starts and ends rendering threads); the per-thread figures
    // below cover the threads alive at both ends.
    const total = (pid) => procStat(`/proc/${pid}/stat`)?.ticks ?? 0;
    const totals = () => ({ app: total(procs.app), web: procs.web.map(total), net: procs.network.map(total) });
    const before = { app: threadTicks(procs.app), web: procs.web.map(threadTicks), net: procs.network.map(threadTicks) };
    const beforeTotals = totals();
    const t0 = process.hrtime.bigint();
    await sleep(MEASURE_MS);
    const seconds = Number(process.hrtime.bigint() - t0) / 1e9;
    const after = { app: threadTicks(procs.app), web: procs.web.map(threadTicks), net: procs.network.map(threadTicks) };
    const afterTotals = totals();
    const cores = (a, b) => (b - a) / TICKS / seconds;
    result.app = cores(beforeTotals.app, afterTotals.app);
    result.web = procs.web.reduce((acc, _, i) => acc + cores(beforeTotals.web[i], afterTotals.web[i]), 0);
    result.net = procs.network.reduce((acc, _, i) => acc + cores(beforeTotals.net[i], afterTotals.net[i]), 0);
    result.appThreads = Object.fromEntries(
      Object.keys(after.app)
        .map((k) => [k, ((after.app[k] || 0) - (before.app[k] || 0)) / TICKS / seconds])
        .filter(([, v]) => v > 0)
        .sort((a, b) => b[1] - a[1]),
    );
    result.webThreads = {};
    procs.web.forEach((_, i) => {
      for (const k of Object.keys(after.web[i] || {})) {
        const v = ((after.web[i][k] || 0) - (before.web[i][k] || 0)) / TICKS / seconds;
        if (v > 0) result.webThreads[k] = (result.webThreads[k] || 0) + v;
      }
    });
    result.webMain =
      procs.web.length > 0
        ? ((after.web[0]["(main)"] || 0) - (before.web[0]["(main)"] || 0)) / TICKS / seconds
        : 0;

    // invoke latency, measured in the page: 100 calls, 30 ms apart.
    const lat = await app.execAsync(
      `const done = arguments[arguments.length - 1];
       const Q = window.__QUORVALA__;
       (async () => {
         const times = [];
         for (let i = 0; i < 100; i++) {
           const t = performance.now();
           await Q.invoke("get_bee_status", { beeId: "none" }).catch(() => undefined);
           times.push(performance.now() - t);
           await new Promise((r) => setTimeout(r, 30));
         }
         done(times);
       })();`,
    );
    lat.sort((a, b) => a - b);
    result.p50 = percentile(lat, 50);
    result.max = lat[lat.length - 1];

    // The sidebar scrolled by 8 px a frame for 3 s: the frame intervals,
    // beside those of the same page for 1 s without scrolling.
    if (c.bees >= 200) {
      const frames = await app.execAsync(
        `const done = arguments[arguments.length - 1];
         const rows = document.querySelectorAll('[data-bee-row]');
         let el = rows.length ? rows[0].parentElement : null;
         while (el && el.scrollHeight <= el.clientHeight + 1) el = el.parentElement;
         if (!el) { done({ error: "no scrolling sidebar" }); return; }
         const idle = [];
         const gaps = [];
         let last = 0, dir = 8, t0 = 0;
         const still = (t) => {
           if (last) idle.push(t - last);
           last = t;
           if (!t0) t0 = t;
           if (t - t0 < 1000) { requestAnimationFrame(still); return; }
           t0 = t;
           requestAnimationFrame(step);
         };
         const step = (t) => {
           gaps.push(t - last);
           last = t;
           if (el.scrollTop + el.clientHeight >= el.scrollHeight - 1) dir = -8;
           else if (el.scrollTop <= 0) dir = 8;
           el.scrollTop += dir;
           if (t - t0 < 3000) requestAnimationFrame(step);
           else done({ idle, gaps, rows: rows.length });
         };
         requestAnimationFrame(still);`,
      );
      if (frames.error) {
        result.scroll = { error: frames.error };
      } else {
        const g = frames.gaps.sort((a, b) => a - b);
        const idle = frames.idle.sort((a, b) => a - b);
        const frame = percentile(idle, 50);
        result.scroll = {
          rows: frames.rows,
          frames: g.length,
          p50: percentile(g, 50),
          p95: percentile(g, 95),
          max: g[g.length - 1],
          frame,
          // A gap of more than one and a half idle frames lost at least one frame.
          dropped: g.filter((x) => x > 1.5 * frame).length,
        };
      }
    }
    for (const bee of await app.invoke("list_bees")) await app.invoke("kill_bee", { beeId: bee.id }).catch(() => {});
  } finally {
    await app.quit();
    rmSync(home, { recursive: true, force: true });
    rmSync(dir, { recursive: true, force: true });
  }
  return result;
}

const names = process.argv.slice(2).length ? process.argv.slice(2) : ["silent60", "lines60", "silent200"];
const ratio = (figure, goal) => `${figure.toFixed(figure < 10 ? 2 : 0)}/${goal} = ${(figure / goal).toFixed(2)}`;
for (const name of names) {
  if (!CASES[name]) throw new Error(`unknown case ${name}; cases: ${Object.keys(CASES).join(", ")}`);
  const load = loadavg()[0];
  const r = await runCase(name);
  const c = CASES[name];
  const both = r.app + r.web;
  const startGoal = (c.bees * START_GOAL_MS_PER_BEE) / 1000;
  console.log(
    `== ${name}: ${r.bees} bees (load average ${load.toFixed(1)} before, ${loadavg()[0].toFixed(1)} after, on ${cpus().length} cores)`,
  );
  console.log(
    `  start: window answered ${r.windowSeconds.toFixed(1)} s after the application started; all running at ${r.startSeconds.toFixed(1)} s ` +
      `(goal ${ratio(r.startSeconds, startGoal)}), page answering at ${r.answerSeconds.toFixed(1)} s (goal ${ratio(r.answerSeconds, startGoal)})`,
  );
  console.log(
    `  page unanswered during the start: longest script wait ${r.longestWaitMs.toFixed(0)} ms (goal ${ratio(r.longestWaitMs, FREEZE_GOAL_MS)}), ` +
      `longest heartbeat gap ${r.longestBeatGapMs.toFixed(0)} ms (goal ${ratio(r.longestBeatGapMs, FREEZE_GOAL_MS)}), ` +
      `longest time between two drawn frames ${r.longestFrameGapMs.toFixed(0)} ms`,
  );
  console.log(
    `  CPU of the start: web process ${r.startCpu.web.toFixed(2)} s (its main thread ${r.startCpu.webMain.toFixed(2)} s), app ${r.startCpu.app.toFixed(2)} s`,
  );
  console.log(`  app ${r.app.toFixed(3)} cores, web process ${r.web.toFixed(3)} (its main thread ${r.webMain.toFixed(3)}), network ${r.net.toFixed(3)}`);
  console.log(`  app + web after the settle: ${both.toFixed(3)} cores (goal ${ratio(both, c.goalCores)})`);
  console.log(
    `  app threads: ${Object.entries(r.appThreads)
      .slice(0, 6)
      .map(([k, v]) => `${k} ${v.toFixed(3)}`)
      .join(", ")}`,
  );
  console.log(
    `  web process threads: ${Object.entries(r.webThreads)
      .sort((a, b) => b[1] - a[1])
      .slice(0, 6)
      .map(([k, v]) => `${k} ${v.toFixed(3)}`)
      .join(", ")}`,
  );
  console.log(
    `  invoke p50 ${r.p50.toFixed(2)} ms, max ${r.max.toFixed(2)} ms` + (c.goalP50 ? ` (p50 goal ${ratio(r.p50, c.goalP50)})` : ""),
  );
  if (r.scroll?.error) console.log(`  sidebar scroll: ${r.scroll.error}`);
  else if (r.scroll) {
    const s = r.scroll;
    console.log(
      `  sidebar scroll (${s.rows} rows, ${s.frames} frames in 3 s): frame interval p50 ${s.p50.toFixed(1)} ms, p95 ${s.p95.toFixed(1)} ms, ` +
        `max ${s.max.toFixed(1)} ms, ${s.dropped} with a frame lost; p95 goal 1.5 idle frames: ${ratio(s.p95, 1.5 * s.frame)}`,
    );
  }
}
