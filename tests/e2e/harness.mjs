// End-to-end harness: drives the real Quorvala window through WebKitWebDriver
// (W3C WebDriver over HTTP), under the X display the runner provides
// (scripts/test-e2e.sh runs every tests/e2e/*.test.mjs under xvfb-run).
//
//   import { start } from "./harness.mjs";
//   const app = await start({ home });            // a fresh HOME is made when omitted
//   await app.invoke("load_settings");            // resolves or throws { rejected: text }
//   await app.exec("return document.title");
//   await app.execAsync("const done = arguments[arguments.length - 1]; done(1)");
//   await app.screenshot("/tmp/window.png");
//   await app.keys(["\uE009", ","]);            // Ctrl+, as real key events
//   await app.quit();
//   await closeApp(app);                          // kills the bees first, then quits
//
//   const app = await start({ projects: [dir] }); // opens dir's yoll.yml at start
//   await closeApp(app, dir);                     // ... and removes dir afterwards
import { execFileSync, spawn } from "node:child_process";
import { existsSync, mkdirSync, mkdtempSync, readFileSync, readdirSync, readlinkSync, rmSync, writeFileSync } from "node:fs";
import { createServer } from "node:net";
import { tmpdir } from "node:os";
import { dirname, join, resolve } from "node:path";
import { fileURLToPath } from "node:url";

const repo = resolve(dirname(fileURLToPath(import.meta.url)), "..", "..");

// The executable under test: QUORVALA_APP_BINARY, else the default build.
export function appBinary() {
  return resolve(process.env.QUORVALA_APP_BINARY || join(repo, "build", "release", "quorvala"));
}

export const DRIVER = process.env.WEBKIT_WEBDRIVER || "/usr/bin/WebKitWebDriver";

// Writes `dir`/yoll.yml: the project `name` with `bees`, in their order,
// each [key, command, autoStart].
export function writeYollConfig(dir, name, bees) {
  const lines = [`name: ${name}`, "", "bees:"];
  for (const [key, command, autoStart] of bees) {
    lines.push(`  ${key}:`, `    command: ${JSON.stringify(command)}`);
    if (autoStart) lines.push("    auto_start: true");
  }
  writeFileSync(join(dir, "yoll.yml"), lines.join("\n") + "\n");
}

// Writes `dir`/yoll.yml: the project "many" with `n` bees bee000, bee001...
// that run `command` and start with it.
export function writeManyBees(dir, n, command) {
  writeYollConfig(dir, "many", Array.from({ length: n }, (_, i) => [`bee${String(i).padStart(3, "0")}`, command, true]));
}

// Writes the settings of `home` so that the projects in `dirs` (folders
// holding a yoll.yml) open at start: the one workspace, active, lists them.
// With `inWorkspace: false` no workspace is active and they open from the
// list of open projects only, so Add project on one opens it again.
export function openAtStart(home, dirs, { inWorkspace = true } = {}) {
  const files = [dirs].flat().map((dir) => join(dir, "yoll.yml"));
  mkdirSync(join(home, ".quorvala"), { recursive: true });
  writeFileSync(
    join(home, ".quorvala", "settings.json"),
    JSON.stringify({
      workspaces: [{ id: "w", name: "Work", projectPaths: inWorkspace ? files : [] }],
      activeWorkspaceId: inWorkspace ? "w" : "none",
      openProjectPaths: files,
      theme: "dark",
    }),
  );
}

function freePort() {
  return new Promise((res, rej) => {
    const srv = createServer();
    srv.unref();
    srv.on("error", rej);
    srv.listen(0, "127.0.0.1", () => {
      const { port } = srv.address();
      srv.close(() => res(port));
    });
  });
}

const sleep = (ms) => new Promise((r) => setTimeout(r, ms));

// Child process ids of a process.
function childrenOf(pid) {
  const out = [];
  try {
    for (const task of readdirSync(`/proc/${pid}/task`)) {
      const list = readFileSync(`/proc/${pid}/task/${task}/children`, "utf8").trim();
      if (list) out.push(...list.split(/\s+/).map(Number));
    }
  } catch {
    // gone
  }
  return out;
}

function exeOf(pid) {
  try {
    return readlinkSync(`/proc/${pid}/exe`);
  } catch {
    return "";
  }
}

function commOf(pid) {
  try {
    return readFileSync(`/proc/${pid}/comm`, "utf8").trim();
  } catch {
    return "";
  }
}

// Running: present and not a zombie.
function running(pid) {
  try {
    const stat = readFileSync(`/proc/${pid}/stat`, "utf8");
    return stat[stat.lastIndexOf(")") + 2] !== "Z";
  } catch {
    return false;
  }
}

function signal(pid, sig) {
  try {
    process.kill(pid, sig);
  } catch {
    // already gone
  }
}

class WebDriverError extends Error {
  constructor(status, value) {
    super(`WebDriver ${status}: ${value && (value.error || "")} ${value && (value.message || "")}`.trim());
    this.status = status;
    this.value = value;
  }
}

async function request(base, method, path, body, timeoutMs = 60000) {
  const res = await fetch(base + path, {
    method,
    headers: body === undefined ? {} : { "content-type": "application/json" },
    body: body === undefined ? undefined : JSON.stringify(body),
    signal: AbortSignal.timeout(timeoutMs),
  });
  const text = await res.text();
  let data = {};
  try {
    data = text ? JSON.parse(text) : {};
  } catch {
    data = { value: { message: text } };
  }
  if (!res.ok) throw new WebDriverError(res.status, data.value);
  return data.value;
}

// The screenshot's frame keeper (see app.screenshot): a fully transparent
// 1x1 element under <html>, whose colour alternates between two transparent
// values at every animation frame until it is stopped and removed.
const FRAME_KEEPER_START = `
  if (!window.__harnessFrameKeeper) {
    const el = document.createElement("div");
    el.setAttribute("aria-hidden", "true");
    el.style.cssText = "position:fixed;left:0;top:0;width:1px;height:1px;pointer-events:none;z-index:2147483647;background:rgba(0,0,0,0)";
    document.documentElement.appendChild(el);
    const keeper = { el, frame: 0, on: false };
    const tick = () => {
      keeper.on = !keeper.on;
      el.style.backgroundColor = keeper.on ? "rgba(255,255,255,0)" : "rgba(0,0,0,0)";
      keeper.frame = requestAnimationFrame(tick);
    };
    keeper.frame = requestAnimationFrame(tick);
    window.__harnessFrameKeeper = keeper;
  }`;
const FRAME_KEEPER_STOP = `
  const keeper = window.__harnessFrameKeeper;
  if (keeper) {
    cancelAnimationFrame(keeper.frame);
    keeper.el.remove();
    delete window.__harnessFrameKeeper;
  }`;

// Starts WebKitWebDriver and a Quorvala session.
//   home: HOME for the application (a fresh temporary folder when omitted,
//         removed again by quit()); env: extra environment; cwd: working folder;
//   projects: folders whose yoll.yml the window opens at start (openAtStart,
//         with inWorkspace), written into the settings of HOME first.
export async function start({ home, env = {}, cwd, projects, inWorkspace, binary = appBinary(), timeoutMs = 60000 } = {}) {
  if (!existsSync(binary)) throw new Error(`no application at ${binary}: build it first (make app)`);
  if (!process.env.DISPLAY) throw new Error("no DISPLAY: run under xvfb-run (scripts/test-e2e.sh)");
  const ownHome = !home;
  const appHome = home || mkdtempSync(join(tmpdir(), "quorvala-e2e-home-"));
  if (projects) openAtStart(appHome, projects, { inWorkspace });
  const port = await freePort();
  const logs = [];
  const driver = spawn(DRIVER, [`--port=${port}`, "--host=127.0.0.1"], {
    cwd: cwd || appHome,
    env: {
      ...process.env,
      HOME: appHome,
      XDG_CONFIG_HOME: join(appHome, ".config"),
      XDG_DATA_HOME: join(appHome, ".local", "share"),
      XDG_CACHE_HOME: join(appHome, ".cache"),
      QUORVALA_AUTOMATION: "1",
      MESA_SHADER_CACHE_DISABLE: "true",
      ...env,
    },
    stdio: ["ignore", "pipe", "pipe"],
  });
  driver.stdout.on("data", (d) => logs.push(String(d)));
  driver.stderr.on("data", (d) => logs.push(String(d)));
  const exited = new Promise((r) => driver.on("exit", (code, signal) => r({ code, signal })));

  const base = `http://127.0.0.1:${port}`;
  const deadline = Date.now() + 15000;
  for (;;) {
    try {
      await request(base, "GET", "/status", undefined, 2000);
      break;
    } catch (e) {
      if (driver.exitCode !== null || Date.now() > deadline) {
        driver.kill("SIGKILL");
        throw new Error(`WebKitWebDriver did not start: ${e.message}\n${logs.join("")}`);
      }
      await sleep(100);
    }
  }

  let sessionId;
  try {
    const created = await request(base, "POST", "/session", {
      capabilities: {
        alwaysMatch: {
          "webkitgtk:browserOptions": { binary, useOverlayScrollbars: true, args: [] },
        },
      },
    }, timeoutMs);
    sessionId = created.sessionId;
  } catch (e) {
    driver.kill("SIGKILL");
    throw new Error(`could not start a session: ${e.message}\n${logs.join("")}`);
  }
  const s = (path) => `/session/${sessionId}${path}`;

  const app = {
    home: appHome,
    logs: () => logs.join(""),
    // Runs a script in the page; `return` gives its value.
    exec: (script, args = []) => request(base, "POST", s("/execute/sync"), { script, args }),
    // Runs a script whose last argument is the callback that ends it.
    execAsync: (script, args = []) => request(base, "POST", s("/execute/async"), { script, args }),
    // Invokes a command through the page bridge: resolves with its result,
    // or throws an Error whose `rejected` is the rejection value.
    invoke: async (cmd, args) => {
      const r = await app.execAsync(
        `const done = arguments[arguments.length - 1];
         window.__QUORVALA__.invoke(arguments[0], arguments[1] === null ? undefined : arguments[1])
           .then((v) => done({ ok: true, v: v === undefined ? null : v }), (e) => done({ ok: false, e }));`,
        [cmd, args === undefined ? null : args],
      );
      if (r.ok) return r.v;
      const err = new Error(`${cmd} rejected: ${typeof r.e === "string" ? r.e : JSON.stringify(r.e)}`);
      err.rejected = r.e;
      throw err;
    },
    // Presses keys through WebDriver's input actions, as real key events:
    // `await app.keys(["\uE009", ","])` holds Control, presses the comma, lets go.
    keys: (keys) =>
      request(base, "POST", s("/actions"), {
        actions: [
          {
            type: "key",
            id: "keyboard",
            actions: [
              ...keys.map((value) => ({ type: "keyDown", value })),
              ...[...keys].reverse().map((value) => ({ type: "keyUp", value })),
            ],
          },
        ],
      }),
    // The application's process id (the driver started it).
    pid: () => childrenOf(driver.pid).find((pid) => exeOf(pid) === binary) ?? null,
    // Its web processes' ids.
    webProcesses: () => {
      const pid = childrenOf(driver.pid).find((p) => exeOf(p) === binary);
      return pid ? childrenOf(pid).filter((c) => /^WebKitWebProces/.test(commOf(c)) && running(c)) : [];
    },
    title: () => request(base, "GET", s("/title")),
    url: () => request(base, "GET", s("/url")),
    // Saves a PNG of the page to `path` and returns its bytes.
    //
    // WebDriver's screenshot waits for the page's next presentation update.
    // Where the window paints without compositing (OpenGL in software), the
    // web process of WebKitGTK 2.50 answers that wait only from a frame that
    // paints something: on a page with nothing left to repaint it answers
    // when the page next changes, however long that is. So while the
    // screenshot waits, a transparent pixel outside the page's own tree
    // changes at every animation frame (it draws nothing), and the next frame
    // answers.
    screenshot: async (path) => {
      await app.exec(FRAME_KEEPER_START);
      let b64;
      try {
        b64 = await request(base, "GET", s("/screenshot"));
      } finally {
        await app.exec(FRAME_KEEPER_STOP);
      }
      const png = Buffer.from(b64, "base64");
      if (path) writeFileSync(path, png);
      return png;
    },
    // Waits until `script` returns a truthy value.
    waitFor: async (script, { timeout = 10000, interval = 100, args = [] } = {}) => {
      const end = Date.now() + timeout;
      for (;;) {
        const v = await app.exec(script, args);
        if (v) return v;
        if (Date.now() > end) throw new Error(`timed out waiting for: ${script}`);
        await sleep(interval);
      }
    },
    // Ends the session, then the application (SIGTERM, as a desktop session
    // would; SIGKILL after 10 s) and the driver.
    quit: async () => {
      try {
        await request(base, "DELETE", s(""), undefined, 5000);
      } catch {
        // the window may be gone, or a quit dialog holds it open
      }
      const apps = childrenOf(driver.pid).filter((pid) => exeOf(pid) === binary);
      for (const pid of apps) signal(pid, "SIGTERM");
      const end = Date.now() + 10000;
      while (apps.some(running) && Date.now() < end) await sleep(50);
      for (const pid of apps.filter(running)) signal(pid, "SIGKILL");
      driver.kill("SIGTERM");
      const t = setTimeout(() => driver.kill("SIGKILL"), 5000);
      await exited;
      clearTimeout(t);
      if (ownHome) {
        // The web processes may still be writing their caches for a moment.
        for (let attempt = 1; ; attempt++) {
          try {
            rmSync(appHome, { recursive: true, force: true });
            break;
          } catch (e) {
            if (attempt === 20) {
              process.stderr.write(`harness: could not remove ${appHome}: ${e.message}\n`);
              break;
            }
            await sleep(250);
          }
        }
      }
    },
  };
  // The page is ready once the bridge is there and the document has loaded.
  await app.waitFor("return !!window.__QUORVALA__ && document.readyState === 'complete'", { timeout: 20000 });
  return app;
}

// A test file's teardown: kills every bee the window still runs (the window
// may be gone already), quits, then removes the `folders` (the projects,
// a HOME of the test's own). The window is left alone when it never started.
export async function closeApp(app, ...folders) {
  if (app) {
    for (const bee of await app.invoke("list_bees").catch(() => [])) {
      await app.invoke("kill_bee", { beeId: bee.id }).catch(() => {});
    }
    await app.quit();
  }
  for (const folder of folders) if (folder) rmSync(folder, { recursive: true, force: true });
}

// git in `cwd` with a fixed author, no system config and `cwd` as its HOME.
export const git = (cwd, ...args) =>
  execFileSync("git", ["-c", "user.name=T", "-c", "user.email=t@example.com", ...args], {
    cwd,
    env: { ...process.env, GIT_CONFIG_NOSYSTEM: "1", HOME: cwd },
    stdio: ["ignore", "pipe", "pipe"],
  }).toString();
