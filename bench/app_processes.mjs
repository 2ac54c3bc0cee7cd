// The running application's processes, read from /proc, for the window
// benchmarks: the newest process of the application binary and its web and
// network processes. The guard that ends the bees after the application is
// a fork of it, started after it: it is never taken for the application.
import { readdirSync, readFileSync, realpathSync } from "node:fs";
import { appBinary } from "../tests/e2e/harness.mjs";

/** What /proc/<...>/stat at `path` says (command name, parent, minor page faults, CPU ticks, start); null when gone. */
export function procStat(path) {
  try {
    const s = readFileSync(path, "utf8");
    const rest = s.slice(s.lastIndexOf(")") + 2).split(" ");
    return {
      comm: s.slice(s.indexOf("(") + 1, s.lastIndexOf(")")),
      ppid: Number(rest[1]),
      minorFaults: Number(rest[7]),
      ticks: Number(rest[11]) + Number(rest[12]),
      start: Number(rest[19]),
    };
  } catch {
    return null;
  }
}

/** { app, web, network }: the application's pid (null when none runs) and its web and network processes' pids. */
export function appProcesses() {
  const target = realpathSync(appBinary());
  let app = null;
  const all = [];
  for (const name of readdirSync("/proc")) {
    if (!/^\d+$/.test(name)) continue;
    const pid = Number(name);
    const st = procStat(`/proc/${pid}/stat`);
    if (!st) continue;
    all.push({ pid, ...st });
    if (st.comm === "quorvala-guard") continue;
    try {
      if (realpathSync(`/proc/${pid}/exe`) === target && (!app || st.start > app.start)) app = { pid, ...st };
    } catch {
      // not ours to read
    }
  }
  const kids = app ? all.filter((p) => p.ppid === app.pid) : [];
  return {
    app: app && app.pid,
    web: kids.filter((p) => p.comm.startsWith("WebKitWebProces")).map((p) => p.pid),
    network: kids.filter((p) => p.comm.startsWith("WebKitNetworkPr")).map((p) => p.pid),
  };
}
