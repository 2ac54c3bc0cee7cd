// The desktop around the window, as a user meets it: native dialogs read
// through the accessibility bus (atspi_dialogs.py) and answered with
// xdotool, the application's own process, and a stand-in notification
// service on the test's session bus.
import { execFileSync, spawn, spawnSync } from "node:child_process";
import { readdirSync, readFileSync, readlinkSync } from "node:fs";
import { dirname, join, resolve } from "node:path";
import readline from "node:readline";
import { fileURLToPath } from "node:url";

const repo = resolve(dirname(fileURLToPath(import.meta.url)), "..", "..");
export const APP_NAME = "dev.quorvala.desktop";
const sleep = (ms) => new Promise((r) => setTimeout(r, ms));

function run(cmd, args) {
  const r = spawnSync(cmd, args, { encoding: "utf8" });
  if (r.status !== 0) throw new Error(`${cmd} ${args.join(" ")} failed: ${r.stderr || r.error}`);
  return r.stdout.trim();
}

function accessible(...args) {
  const out = execFileSync("/usr/bin/python3", [join(repo, "tests/e2e/atspi_dialogs.py"), APP_NAME, ...args], {
    encoding: "utf8",
    timeout: 20000,
  });
  return JSON.parse(out);
}

// The application's open dialogs: [{ role, texts, buttons: [{ name, x, y, width, height }] }].
export function dialogs() {
  return accessible();
}

// The texts of the table cells in the application's windows: a GTK file
// chooser's list of the files it offers.
export function tableCells() {
  return accessible("--cells");
}

// The main window's button of this name (its close button is "Close").
export function windowButton(name) {
  for (const w of accessible("--windows")) {
    const b = w.buttons.find((x) => x.name === name);
    if (b) return b;
  }
  return null;
}

export async function waitForDialog(timeout = 40000) {
  const end = Date.now() + timeout;
  for (;;) {
    const open = dialogs();
    if (open.length) return open[0];
    if (Date.now() > end) throw new Error("no dialog appeared");
    await sleep(300);
  }
}

// The X window with exactly this title, or "".
export function windowNamed(title) {
  return spawnSync("xdotool", ["search", "--name", `^${title}$`], { encoding: "utf8" }).stdout.trim();
}

// Clicks the middle of a button that dialogs() reported.
export function click(button) {
  const x = Math.round(button.x + button.width / 2);
  const y = Math.round(button.y + button.height / 2);
  run("xdotool", ["mousemove", String(x), String(y), "click", "1"]);
}

// Running: present and not a zombie.
export function alive(pid) {
  try {
    const stat = readFileSync(`/proc/${pid}/stat`, "utf8");
    return stat[stat.lastIndexOf(")") + 2] !== "Z";
  } catch {
    return false;
  }
}

// The pids of the running executable `exe` whose HOME is `home` (the guard
// process, a fork of it, only `withGuard`).
export function processesOf(exe, home, { withGuard = false } = {}) {
  const pids = [];
  for (const name of readdirSync("/proc")) {
    if (!/^\d+$/.test(name)) continue;
    try {
      if (readlinkSync(`/proc/${name}/exe`) !== exe) continue;
      // The guard that ends the bees after the application is a fork of it.
      if (!withGuard && readFileSync(`/proc/${name}/comm`, "utf8").trim() === "quorvala-guard") continue;
      const env = readFileSync(`/proc/${name}/environ`, "utf8").split("\0");
      if (env.includes(`HOME=${home}`) && alive(Number(name))) pids.push(Number(name));
    } catch {
      // gone, or not ours to read
    }
  }
  return pids;
}

// The live (not zombie) processes that `match` picks by what their
// /proc/<pid>/stat says: match({ pid, comm, ppid, pgrp, session }).
export function processesWhere(match) {
  const out = [];
  for (const name of readdirSync("/proc")) {
    if (!/^\d+$/.test(name)) continue;
    try {
      const stat = readFileSync(`/proc/${name}/stat`, "utf8");
      const [state, ppid, pgrp, session] = stat.slice(stat.lastIndexOf(")") + 2).split(" ");
      if (state === "Z" || state === "X") continue;
      const comm = stat.slice(stat.indexOf("(") + 1, stat.lastIndexOf(")"));
      const pid = Number(name);
      if (match({ pid, comm, ppid: Number(ppid), pgrp: Number(pgrp), session: Number(session) })) out.push(pid);
    } catch {
      // gone meanwhile
    }
  }
  return out;
}

// Live processes of a process group.
export const groupMembers = (pgid) => processesWhere((p) => p.pgrp === pgid);

// CPU time each thread of a process has used so far (user and system, in
// clock ticks), by thread id.
export function threadTicks(pid) {
  const ticks = new Map();
  for (const tid of readdirSync(`/proc/${pid}/task`)) {
    try {
      // The fields after the name in parentheses; utime and stime are the 12th and 13th of them.
      const stat = readFileSync(`/proc/${pid}/task/${tid}/stat`, "utf8");
      const f = stat.slice(stat.lastIndexOf(")") + 2).split(" ");
      ticks.set(Number(tid), Number(f[11]) + Number(f[12]));
    } catch {
      // the thread ended meanwhile
    }
  }
  return ticks;
}

// Polls `fn` every `interval` ms until it returns a truthy value, which it returns.
export async function until(fn, what, timeout = 30000, interval = 200) {
  const end = Date.now() + timeout;
  for (;;) {
    const v = await fn();
    if (v) return v;
    if (Date.now() > end) throw new Error(`timed out waiting for ${what}`);
    await sleep(interval);
  }
}

// The stand-in notification service: `shown` collects what it was asked to
// show; `stop()` ends it.
export async function startNotificationService() {
  const child = spawn("/usr/bin/python3", [join(repo, "tests/e2e/notification_service.py")], { stdio: ["pipe", "pipe", "inherit"] });
  const shown = [];
  const exited = new Promise((r) => child.once("exit", r));
  await new Promise((resolve, reject) => {
    readline.createInterface({ input: child.stdout }).on("line", (line) => {
      if (line === "READY") resolve();
      else if (line === "LOST") reject(new Error("another notification service owns the name"));
      else if (line.startsWith("{")) shown.push(JSON.parse(line));
    });
    exited.then((code) => reject(new Error(`the notification service ended (${code})`)));
  });
  return {
    shown,
    stop: async () => {
      child.stdin.end();
      await exited;
    },
  };
}
