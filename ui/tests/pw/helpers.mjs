// Shared set-up of the page tests: one browser and one static server per test
// file, and a page started with a scripted settings document, project configs
// and running bees on the recording fake bridge.
import { after, before } from "node:test";
import assert from "node:assert/strict";
import { build } from "esbuild";
import path from "node:path";
import { fileURLToPath } from "node:url";
import { launchChromium, openPage, serveDist } from "../pw-support.mjs";
import { writers } from "./writers.mjs";

export const SHOP = "/w/shop/yoll.yml";
export const API = "/w/api/yoll.yml";

/** A project config with bees in the given order: [key, {command, type?, auto_start?}]. */
export function config(name, bees, icon = null) {
  return { name, icon, bees: Object.fromEntries(bees) };
}

export const shopConfig = config("shop", [
  ["Claude", { command: "claude", type: "agent" }],
  ["Dev", { command: "npm run dev", auto_start: true }],
  ["Test", { command: "npm test" }],
]);
export const apiConfig = config("api", [["Server", { command: "cargo run" }]]);
/** The shop with three stopped commands, T1 to T3 (ids /w/shop/T1 ...). */
export const threeCommandsConfig = config("shop", [
  ["T1", { command: "make one" }],
  ["T2", { command: "make two" }],
  ["T3", { command: "make three" }],
]);
export const THREE_COMMANDS = ["/w/shop/T1", "/w/shop/T2", "/w/shop/T3"];

export function workspaceSettings(paths, extra = {}) {
  return {
    workspaces: [{ id: "work-1", name: "Work", projectPaths: paths }],
    activeWorkspaceId: "work-1",
    notifyOnlyWhenHidden: false,
    ...extra,
  };
}

// `window.__yollRead(text)` in the page: a yoll.yml text as the back end
// reads it (name, icon and bees), through the yaml package bundled by esbuild.
const READER = (
  await build({
    stdin: {
      contents: `import { parse } from "yaml";
        window.__yollRead = (text) => {
          const doc = parse(text) ?? {};
          return { name: doc.name, icon: doc.icon ?? null, bees: doc.bees ?? {} };
        };`,
      resolveDir: path.resolve(path.dirname(fileURLToPath(import.meta.url)), "../.."),
      loader: "js",
    },
    bundle: true,
    format: "iife",
    write: false,
    logLevel: "silent",
  })
).outputFiles[0].text;

/** Runs in the page before its scripts: installs the scripted replies. */
function install(d) {
  if (d.platform) Object.defineProperty(Navigator.prototype, "platform", { get: () => d.platform });
  if (d.settings !== null) __fake.reply("load_settings", JSON.stringify(d.settings));
  // Each config's file on the fake disk: its writer A text, until the page
  // writes another (read back through the node side's YAML reader).
  const texts = new Map(Object.entries(d.texts));
  const written = new Set();
  const missing = (path) => Promise.reject(`Config error: Failed to read ${path}: No such file or directory (os error 2)`);
  __fake.yollTexts = texts;
  __fake.reply("load_yoll_config", (a) =>
    Object.prototype.hasOwnProperty.call(d.configErrors, a.path)
      ? Promise.reject(d.configErrors[a.path])
      : written.has(a.path)
      ? window.__yollRead(texts.get(a.path))
      : Object.prototype.hasOwnProperty.call(d.configs, a.path)
      ? JSON.parse(JSON.stringify(d.configs[a.path]))
      : missing(a.path),
  );
  __fake.reply("read_yoll_config_text", (a) => (texts.has(a.path) ? texts.get(a.path) : missing(a.path)));
  __fake.reply("update_yoll_config", (a) => {
    if (!texts.has(a.path)) return missing(a.path);
    if (texts.get(a.path) !== a.previousText) return Promise.reject(`Config error: ${a.path} changed on disk while it was being edited`);
    texts.set(a.path, a.configYaml);
    written.add(a.path);
    return window.__yollRead(a.configYaml);
  });
  __fake.reply("get_bee_status", (a) =>
    Object.prototype.hasOwnProperty.call(d.running, a.beeId)
      ? { id: a.beeId, name: a.beeId, command: "x", status: "running", exitCode: null, pid: 7 }
      : Promise.reject(`Process not found: ${a.beeId}`),
  );
  __fake.reply("attach_channel", (a) => d.running[a.beeId] ?? []);
  __fake.reply("read_clipboard_image", "");
  __fake.reply("read_clipboard_text", "");
  if (d.dialogOpen !== undefined) __fake.dialog.open = d.dialogOpen;
}

/**
 * Per test file: `const ctx = useBrowser()` gives `ctx.start(options)` once the
 * file's `before` hook has run. Options: settings (null: no document), configs
 * (path → YollConfig; its file's text is what writer A makes of it, and
 * once the page has written the file, the config is read from the text it
 * wrote), configErrors (path → the error text its load fails with; any other
 * path without a config fails as a missing file), running
 * (bee id → backlog bytes), platform, viewport, clock (true: the page runs on
 * Playwright's paused fake clock: its timers fire only as the test moves it
 * on with page.clock.runFor), script and scriptArg (a function run in the page
 * before its scripts, after the scripted replies: more replies of its own).
 */
export function useBrowser() {
  const ctx = {};
  before(async () => {
    ctx.server = await serveDist();
    ctx.browser = await launchChromium();
  });
  after(async () => {
    await ctx.browser?.close();
    await ctx.server?.close();
  });
  ctx.start = async (options = {}) => {
    const data = {
      settings: options.settings === undefined ? workspaceSettings([SHOP]) : options.settings,
      configs: options.configs ?? { [SHOP]: shopConfig, [API]: apiConfig },
      configErrors: options.configErrors ?? {},
      texts: {},
      running: options.running ?? {},
      platform: options.platform ?? null,
      dialogOpen: options.dialogOpen,
    };
    for (const [path, c] of Object.entries(data.configs)) {
      if (!Object.prototype.hasOwnProperty.call(data.configErrors, path)) data.texts[path] = writers.serializeProjectConfig(c);
    }
    const page = await openPage(
      ctx.browser,
      ctx.server.url,
      install,
      data,
      { viewport: options.viewport ?? { width: 1200, height: 800 } },
      async (p) => {
        if (options.clock) {
          await p.clock.install({ time: new Date("2025-01-01T00:00:00Z") });
          await p.clock.pauseAt(new Date("2025-01-01T00:00:01Z"));
        }
        await p.addInitScript({ content: READER });
        if (options.script) await p.addInitScript(options.script, options.scriptArg ?? null);
      },
    );
    if (options.waitForRows !== false && data.settings && (data.settings.workspaces?.length ?? 0) > 0) {
      await page.locator("[data-bee-row]").first().waitFor();
    }
    return page;
  };
  return ctx;
}

/** The args of every recorded call of `cmd`. */
export function callsOf(page, cmd) {
  return page.evaluate((c) => __fake.callsOf(c), cmd);
}

/** Waits until `fn` (async, node side) returns a truthy value; returns it. */
export async function eventually(fn, what = "condition", timeout = 4000) {
  const end = Date.now() + timeout;
  let last;
  for (;;) {
    last = await fn();
    if (last) return last;
    if (Date.now() > end) assert.fail(`timed out waiting for ${what} (last: ${JSON.stringify(last)})`);
    await new Promise((r) => setTimeout(r, 50));
  }
}

/** Text written to the bee through write_pty, decoded, one entry per call. */
export async function writtenTo(page, beeId) {
  const calls = await callsOf(page, "write_pty");
  return calls.filter((c) => c.beeId === beeId).map((c) => Buffer.from(c.data).toString("utf8"));
}

/** The settings document of the last save. */
export async function lastSavedSettings(page) {
  const saves = await callsOf(page, "save_settings");
  return saves.length ? JSON.parse(saves[saves.length - 1].json) : null;
}

export const row = (page, beeId) => page.locator(`[data-bee-row="${beeId}"]`);
export const pane = (page, beeId) => page.locator(`[data-terminal-pane="${beeId}"]`);

/** Text on the terminal pane's screen. */
export function screenText(page, beeId) {
  return pane(page, beeId).locator(".xterm-rows").innerText();
}

/** Dispatches a right click at exact window coordinates on an element. */
export function rightClickAt(page, selector, x, y) {
  return page.locator(selector).first().evaluate(
    (el, p) => el.dispatchEvent(new MouseEvent("contextmenu", { bubbles: true, cancelable: true, clientX: p.x, clientY: p.y })),
    { x, y },
  );
}

export const sleep = (ms) => new Promise((r) => setTimeout(r, ms));
export const menu = (page) => page.locator("[data-context-menu]");

/** Waits until each of these bees' rows shows it running. */
export async function eventuallyRunning(page, beeIds) {
  for (const id of beeIds) {
    await eventually(async () => (await row(page, id).getAttribute("data-status")) === "running", `${id} runs`);
  }
}

/** How often each bee was spawned and killed so far. */
export async function startsAndKills(page) {
  const count = (calls) => calls.reduce((m, c) => ({ ...m, [c.beeId]: (m[c.beeId] ?? 0) + 1 }), {});
  return { spawns: count(await callsOf(page, "spawn_bee")), kills: count(await callsOf(page, "kill_bee")) };
}
