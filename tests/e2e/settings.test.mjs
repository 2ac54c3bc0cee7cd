// The settings view in the real window on a temporary HOME: a terminal setting
// reaches settings.json, the hook is installed at the first start and the hook
// switch removes and installs it, a refused Gemini CLI telemetry change is
// turned back, the integration switches write the agent CLIs' files, a custom
// port takes effect at the next start, with the Codex and Gemini CLI entries
// brought to it, and a custom port held by another program gives way to a
// free one that the registrations and the tab name. Screenshots of the view in both themes go to
// $QUORVALA_E2E_SHOTS (default: a folder in the temporary directory).
import { after, before, describe, it } from "node:test";
import assert from "node:assert/strict";
import { existsSync, mkdirSync, mkdtempSync, readFileSync, rmSync, statSync, writeFileSync } from "node:fs";
import { connect, createServer } from "node:net";
import { tmpdir } from "node:os";
import { join } from "node:path";
import { startNotificationService, until as untilEvery } from "./desktop.mjs";
import { start } from "./harness.mjs";

const shots = process.env.QUORVALA_E2E_SHOTS || join(tmpdir(), "quorvala-page-shots");
mkdirSync(shots, { recursive: true });
const sleep = (ms) => new Promise((r) => setTimeout(r, ms));
const read = (path) => readFileSync(path, "utf8");
const readJson = (path) => JSON.parse(read(path));

const until = (fn, what, timeout = 10000) => untilEvery(fn, what, timeout, 50);

// 6280 when it is free now, else another free port.
function customPort() {
  const tryListen = (port) =>
    new Promise((res) => {
      const srv = createServer();
      srv.once("error", () => res(null));
      srv.listen(port, "127.0.0.1", () => {
        const bound = srv.address().port;
        srv.close(() => res(bound));
      });
    });
  return tryListen(6280).then((p) => p ?? tryListen(0));
}

function accepts(port) {
  return new Promise((res) => {
    const sock = connect({ host: "127.0.0.1", port });
    sock.once("connect", () => {
      sock.destroy();
      res(true);
    });
    sock.once("error", () => res(false));
  });
}

const click = (app, selector) =>
  app.exec(
    `const el = document.querySelector(arguments[0]);
     if (!el) throw new Error("no " + arguments[0]);
     el.click();`,
    [selector],
  );
const exists = (app, selector) => app.exec("return !!document.querySelector(arguments[0])", [selector]);
const checked = (app, cli) =>
  app.exec(`return document.querySelector('[data-integration="${cli}"] [data-switch]').getAttribute("aria-checked")`);

/** Types text into a field one character at a time, as the browser reports typing to React. */
const typeInto = (app, selector, text) =>
  app.exec(
    `const input = document.querySelector(arguments[0]);
     const set = Object.getOwnPropertyDescriptor(HTMLInputElement.prototype, "value").set;
     input.focus();
     set.call(input, "");
     input.dispatchEvent(new Event("input", { bubbles: true }));
     for (const ch of arguments[1]) {
       set.call(input, input.value + ch);
       input.dispatchEvent(new Event("input", { bubbles: true }));
     }`,
    [selector, text],
  );

async function openTab(app, id) {
  await click(app, `[data-settings-tab="${id}"]`);
  await app.waitFor(`return document.querySelector('[data-settings-view]')?.getAttribute('data-tab') === arguments[0]`, {
    args: [id],
  });
}

/** Waits until the Integrations tab has its statuses (its switches are usable). */
const integrationsLoaded = (app) =>
  app.waitFor(`return !!document.querySelector('[data-integration="claude"] [data-switch]:not([disabled])')`);

describe("the settings view in the real window", () => {
  let app;
  let work;
  let home;
  let port;
  const settingsFile = () => join(home, ".quorvala", "settings.json");
  const codexFile = () => join(home, ".codex", "config.toml");
  const geminiFile = () => join(home, ".gemini", "settings.json");

  before(async () => {
    work = mkdtempSync(join(tmpdir(), "quorvala-e2e-settings-"));
    home = join(work, "home");
    mkdirSync(join(home, ".codex"), { recursive: true });
    writeFileSync(codexFile(), 'model = "o3"\n');
    app = await start({ home, cwd: work, projects: [] });
    port = await until(async () => (await app.invoke("get_queen_mcp_status")).port, "the MCP server's port", 20000);
    await app.waitFor("return !!document.querySelector('[data-open-settings]')", { timeout: 20000 });
  });
  after(async () => {
    await app?.quit();
    if (work) rmSync(work, { recursive: true, force: true });
  });

  it("opens with Ctrl+, and writes a line height of 1.2 to settings.json within a second", async () => {
    await app.keys(["\uE009", ","]);
    await app.waitFor("return document.querySelector('[data-settings-view]')?.getAttribute('data-tab') === 'appearance'");
    await app.screenshot(join(shots, "settings-dark.png"));
    const clicked = Date.now();
    await click(app, '[data-setting="lineHeight"] [data-choice="1.2"]');
    await until(() => read(settingsFile()).includes('"lineHeight": 1.2,'), "lineHeight in settings.json", 1000);
    assert.ok(Date.now() - clicked <= 1000);
    assert.equal(readJson(settingsFile()).lineHeight, 1.2);

    // The light theme, applied at once and saved with the document.
    await click(app, '[data-setting="theme"] [data-choice="light"]');
    assert.equal(await app.exec("return document.documentElement.getAttribute('data-theme')"), "light");
    await until(() => readJson(settingsFile()).theme === "light", "theme in settings.json");
    await sleep(300);
    await app.screenshot(join(shots, "settings-light.png"));
  });

  it("installs the hook script either way and keeps exactly one Notification entry while on", async () => {
    await openTab(app, "notifications");
    const script = join(home, ".quorvala", "hooks", "on-agent-stop.sh");
    const entries = () => {
      const doc = readJson(join(home, ".claude", "settings.json"));
      return (doc.hooks?.Notification ?? []).filter((group) => group.hooks?.some((h) => h.command === script));
    };
    // On by default, and so installed by the first start, untouched.
    await until(() => existsSync(join(home, ".claude", "settings.json")) && entries().length === 1, "hook installed at start");
    assert.equal(statSync(script).mode & 0o777, 0o755);
    assert.equal(await app.exec(`return document.querySelector('[data-setting="notifyOnHook"] [data-switch]').getAttribute("aria-checked")`), "true");
    await click(app, '[data-setting="notifyOnHook"] [data-switch]');
    await until(() => entries().length === 0, "hook entry removed");
    assert.equal(statSync(script).mode & 0o777, 0o755);
    await until(() => readJson(settingsFile()).notifyOnHook === false, "notifyOnHook off saved");

    await click(app, '[data-setting="notifyOnHook"] [data-switch]');
    await until(() => entries().length === 1, "one hook entry");
    assert.deepEqual(entries(), [{ hooks: [{ command: script, type: "command" }], matcher: "" }]);
    assert.equal(statSync(script).mode & 0o777, 0o755);
  });

  it("turns Gemini CLI's telemetry switch back off, saying why, while ~/.gemini does not exist", async () => {
    await openTab(app, "agents");
    await app.waitFor("return !!document.querySelector('[data-gemini-telemetry] [data-switch]')");
    await click(app, "[data-gemini-telemetry] [data-switch]");
    await app.waitFor("return !!document.querySelector('[data-setting=\"geminiTelemetry\"] [data-setting-error]')");
    assert.equal(
      await app.exec(`return document.querySelector('[data-setting="geminiTelemetry"] [data-setting-error]').textContent`),
      "Not changed: Config error: ~/.gemini does not exist: Gemini CLI has not run yet",
    );
    assert.equal(await app.exec("return document.querySelector('[data-gemini-telemetry] [data-switch]').getAttribute('aria-checked')"), "false");
    assert.equal(existsSync(join(home, ".gemini")), false);
  });

  it("registers and unregisters Claude Code and Codex with the running port", async () => {
    await openTab(app, "integrations");
    await integrationsLoaded(app);
    const claude = () => readJson(join(home, ".claude.json")).mcpServers?.quorvala;
    // Registered at start.
    assert.equal(await checked(app, "claude"), "true");
    await click(app, '[data-integration="claude"] [data-switch]');
    await until(async () => (await checked(app, "claude")) === "false", "Claude off");
    assert.equal(claude(), undefined);
    await click(app, '[data-integration="claude"] [data-switch]');
    await until(async () => (await checked(app, "claude")) === "true", "Claude on");
    assert.deepEqual(claude(), { type: "sse", url: `http://localhost:${port}/sse` });

    await click(app, '[data-integration="codex"] [data-switch]');
    await until(async () => (await checked(app, "codex")) === "true", "Codex on");
    assert.equal(read(codexFile()), `model = "o3"\n\n[mcp_servers.quorvala]\nurl = "http://localhost:${port}/mcp"\n`);
    await click(app, '[data-integration="codex"] [data-switch]');
    await until(async () => (await checked(app, "codex")) === "false", "Codex off");
    assert.equal(read(codexFile()), 'model = "o3"\n');
    await click(app, '[data-integration="codex"] [data-switch]');
    await until(async () => (await checked(app, "codex")) === "true", "Codex on again");

    await click(app, '[data-integration="gemini"] [data-switch]');
    await until(async () => (await checked(app, "gemini")) === "true", "Gemini on");
    assert.deepEqual(readJson(geminiFile()).mcpServers.quorvala, { type: "sse", url: `http://localhost:${port}/sse` });
  });

  it("switches Gemini CLI's telemetry on from the Agents tab", async () => {
    await openTab(app, "agents");
    await app.waitFor("return !!document.querySelector('[data-gemini-telemetry] [data-switch]')");
    await click(app, "[data-gemini-telemetry] [data-switch]");
    await until(() => readJson(geminiFile()).telemetry, "telemetry in Gemini CLI's settings");
    assert.equal(
      JSON.stringify(readJson(geminiFile()).telemetry),
      JSON.stringify({ enabled: true, outfile: `${home}/.gemini/telemetry.log`, target: "local" }),
    );
  });

  it("takes a custom port at the next start and brings the Codex and Gemini CLI entries to it", async () => {
    const next = await customPort();
    await openTab(app, "integrations");
    await integrationsLoaded(app);
    await click(app, '[data-port-mode="custom"]');
    await app.waitFor("return !!document.querySelector('[data-port-field]')");
    assert.equal(await exists(app, "[data-restart-notice]"), false);
    await typeInto(app, "[data-port-field]", String(next));
    await app.exec(`document.querySelector("[data-port-field]").blur()`);
    await app.waitFor("return !!document.querySelector('[data-restart-notice]')");
    assert.equal(
      await app.exec("return document.querySelector('[data-restart-notice]').textContent"),
      "Port changes take effect after restarting Quorvala.",
    );
    await until(() => readJson(settingsFile()).queenMcpPort === next, "queenMcpPort saved");

    await app.quit();
    app = null;
    app = await start({ home, cwd: work });
    assert.equal(
      await until(async () => (await app.invoke("get_queen_mcp_status")).port, "the MCP server's port", 20000),
      next,
    );
    assert.ok(await accepts(next), `the server listens on 127.0.0.1:${next}`);
    await until(() => read(codexFile()).includes(`:${next}/mcp`), "Codex entry on the new port");
    assert.equal(read(codexFile()), `model = "o3"\n\n[mcp_servers.quorvala]\nurl = "http://localhost:${next}/mcp"\n`);
    await until(() => readJson(geminiFile()).mcpServers.quorvala.url.includes(`:${next}/`), "Gemini entry on the new port");
    const gemini = readJson(geminiFile());
    assert.deepEqual(gemini.mcpServers.quorvala, { type: "sse", url: `http://localhost:${next}/sse` });
    assert.equal(gemini.telemetry.enabled, true);
    assert.deepEqual(readJson(join(home, ".claude.json")).mcpServers.quorvala, {
      type: "sse",
      url: `http://localhost:${next}/sse`,
    });

    // The tab shows the registrations on the new port, with no notice.
    await app.waitFor("return !!document.querySelector('[data-open-settings]')", { timeout: 20000 });
    await click(app, "[data-open-settings]");
    await openTab(app, "integrations");
    await integrationsLoaded(app);
    assert.equal(await checked(app, "codex"), "true");
    assert.equal(await exists(app, "[data-restart-notice]"), false);
    assert.equal(await app.exec("return document.querySelector('[data-port-field]').value"), String(next));
  });

  it("takes a free port when the custom one is held by another program, registers it and says so", async () => {
    const holder = createServer();
    await new Promise((r) => holder.listen(0, "127.0.0.1", r));
    const held = holder.address().port;
    const notifications = await startNotificationService();
    try {
      await app.quit();
      app = null;
      const doc = readJson(settingsFile());
      writeFileSync(settingsFile(), JSON.stringify({ ...doc, queenMcpPort: held }, null, 2));
      app = await start({ home, cwd: work });
      const running = await until(async () => (await app.invoke("get_queen_mcp_status")).port, "the MCP server's port", 20000);
      assert.notEqual(running, held);
      assert.ok(await accepts(running), `the server listens on 127.0.0.1:${running}`);
      assert.deepEqual(await app.invoke("get_mcp_server_status"), {
        port: running,
        requestedPort: held,
        requestedPortInUse: true,
        failure: "",
      });

      // Every registration names the port this run has, never the held one.
      await until(() => read(codexFile()).includes(`:${running}/mcp`), "Codex entry on the free port");
      await until(() => readJson(geminiFile()).mcpServers.quorvala.url === `http://localhost:${running}/sse`, "Gemini entry");
      assert.equal(readJson(join(home, ".claude.json")).mcpServers.quorvala.url, `http://localhost:${running}/sse`);
      await until(() => notifications.shown.length > 0, "the notification");
      assert.deepEqual(notifications.shown[0], {
        title: `Port ${held} is in use by another program`,
        body: `The Zudar MCP server listens on port ${running} for this run, and the agents' registrations name it.`,
      });

      // The tab names both ports; the stored choice is kept for the next start.
      await app.waitFor("return !!document.querySelector('[data-open-settings]')", { timeout: 20000 });
      await click(app, "[data-open-settings]");
      await openTab(app, "integrations");
      await integrationsLoaded(app);
      await app.waitFor("return !!document.querySelector('[data-port-fallback]')");
      assert.equal(
        await app.exec("return document.querySelector('[data-port-fallback]').textContent"),
        `Port ${held} is in use by another program: the server listens on port ${running} for this run, and the registrations name it.`,
      );
      assert.equal(await exists(app, "[data-restart-notice]"), false);
      assert.equal(await exists(app, "[data-server-down]"), false);
      assert.equal(await app.exec("return document.querySelector('[data-port-field]').value"), String(held));
      assert.equal(readJson(settingsFile()).queenMcpPort, held);
      await app.screenshot(join(shots, "settings-port-taken.png"));
    } finally {
      await notifications.stop();
      holder.close();
    }
  });
});
