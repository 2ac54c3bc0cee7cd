// A flooding bee's output through the real page channel in the real window,
// beside the raw pseudo-terminal drain rate measured in the same run, and the
// memory growth of the application and its web process during a flood.
//
//   xvfb-run -a dbus-run-session -- node bench/pty_channel_e2e.mjs [MB] [flood-seconds]
//   (defaults 200 MB and 30 s; QUORVALA_APP_BINARY names the application,
//    bench_pty_drain is taken from the same build folder)
import { execFileSync } from "node:child_process";
import { existsSync, readFileSync } from "node:fs";
import { dirname, join } from "node:path";
import { appBinary, start } from "../tests/e2e/harness.mjs";
import { appProcesses } from "./app_processes.mjs";

const megabytes = Number(process.argv[2] || 200);
const floodSeconds = Number(process.argv[3] || 30);
const total = megabytes * 1000 * 1000;
const sleep = (ms) => new Promise((r) => setTimeout(r, ms));

function rawDrain() {
  const bin = join(dirname(appBinary()), "bench_pty_drain");
  if (!existsSync(bin)) return null;
  const out = execFileSync(bin, [String(total)], { encoding: "utf8" });
  const m = out.match(/raw pty drain:.*=\s*([\d.]+) MB\/s/);
  return m ? Number(m[1]) : null;
}

function rssBytes(pid) {
  try {
    const m = readFileSync(`/proc/${pid}/status`, "utf8").match(/VmRSS:\s+(\d+) kB/);
    return m ? Number(m[1]) * 1024 : 0;
  } catch {
    return 0;
  }
}

const mb = (bytes) => (bytes / 1e6).toFixed(1);

const raw = rawDrain();
const app = await start();
try {
  // 1. Throughput: the page counts what reaches its channel's onmessage.
  const r = await app.execAsync(
    `const [total, done] = [arguments[0], arguments[1]];
     const Q = window.__QUORVALA__;
     let bytes = 0, messages = 0, t0 = 0;
     const ch = new Q.Channel((c) => {
       if (!t0) t0 = performance.now();
       bytes += c.length; messages++;
       if (bytes >= total) done({ bytes, messages, ms: performance.now() - t0 });
     });
     Q.invoke("spawn_bee", { beeId: "bench/flood", name: "flood", interactive: false, channel: ch,
       config: { command: "head -c " + total + " /dev/zero | tr '\\\\0' a" } }).catch((e) => done({ error: String(e) }));`,
    [total],
  );
  if (r.error) throw new Error(r.error);
  const rate = r.bytes / 1e6 / (r.ms / 1000);
  await app.invoke("kill_bee", { beeId: "bench/flood" }).catch(() => {});

  // 2. Memory during an endless flood.
  const procs = appProcesses();
  const pids = [procs.app, ...procs.web].filter(Boolean);
  await sleep(1000);
  const base = Object.fromEntries(pids.map((p) => [p, rssBytes(p)]));
  const peak = { ...base };
  await app.exec(
    `const Q = window.__QUORVALA__;
     window.__flood = { bytes: 0 };
     const ch = new Q.Channel((c) => { window.__flood.bytes += c.length; });
     Q.invoke("spawn_bee", { beeId: "bench/endless", name: "endless", interactive: false, channel: ch,
       config: { command: "cat /dev/zero | tr '\\\\0' a" } });`,
  );
  const t0 = Date.now();
  while (Date.now() - t0 < floodSeconds * 1000) {
    for (const p of pids) peak[p] = Math.max(peak[p], rssBytes(p));
    await sleep(250);
  }
  const flooded = await app.exec(`return window.__flood.bytes`);
  await app.invoke("kill_bee", { beeId: "bench/endless" }).catch(() => {});

  console.log(`raw pty drain (no channel):  ${raw === null ? "unavailable (build bench_pty_drain)" : raw.toFixed(1) + " MB/s"}`);
  console.log(`page channel onmessage:      ${rate.toFixed(1)} MB/s (${mb(r.bytes)} MB in ${(r.ms / 1000).toFixed(2)} s, ${r.messages} messages)`);
  if (raw) console.log(`ratio page/raw:              ${(rate / raw).toFixed(2)}`);
  console.log(`flood of ${floodSeconds} s:            ${mb(flooded)} MB reached the page (${(flooded / 1e6 / floodSeconds).toFixed(1)} MB/s)`);
  let growth = 0;
  for (const p of pids) {
    const role = p === procs.app ? "application" : "web process";
    growth += peak[p] - base[p];
    console.log(`memory growth ${role} ${p}: ${mb(peak[p] - base[p])} MB (rss ${mb(base[p])} -> peak ${mb(peak[p])} MB)`);
  }
  console.log(`memory growth, all together:  ${mb(growth)} MB (goal: under 100 MB; rate goal: 0.6 of raw and 50 MB/s)`);
} finally {
  await app.quit();
}
