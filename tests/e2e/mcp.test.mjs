// The MCP server inside the real application: the official MCP SDK client
// over the SSE and the Streamable HTTP transport drives a bee running cat,
// the page hears the server's events, and `notify` reaches the desktop's
// notification service (a stand-in on the test's session bus) or fails.
import { after, before, describe, it } from "node:test";
import assert from "node:assert/strict";
import { spawnSync } from "node:child_process";
import { existsSync } from "node:fs";
import { dirname, join, resolve } from "node:path";
import { fileURLToPath, pathToFileURL } from "node:url";
import { startNotificationService } from "./desktop.mjs";
import { start } from "./harness.mjs";

const here = dirname(fileURLToPath(import.meta.url));
const clientDir = resolve(here, "..", "mcp-client");
const sleep = (ms) => new Promise((r) => setTimeout(r, ms));
const EVENTS = ["queen:bee-spawned", "queen:promote-orchestrator", "queen:bee-killed", "notification:send"];

// The SDK lives in the client test's own packages.
function ensureClientPackages() {
  if (existsSync(join(clientDir, "node_modules", "@modelcontextprotocol", "sdk", "package.json"))) return;
  const r = spawnSync("npm", ["ci", "--no-audit", "--no-fund"], { cwd: clientDir, stdio: "inherit" });
  if (r.status !== 0) throw new Error("npm ci failed in tests/mcp-client");
}

describe("MCP server in the application", () => {
  let app;
  let port;
  let sdk;
  let notifications;

  before(async () => {
    ensureClientPackages();
    sdk = await import(pathToFileURL(join(clientDir, "sdk_session.mjs")).href);
    notifications = await startNotificationService();
    app = await start();
    const end = Date.now() + 20000;
    while (!(port = (await app.invoke("get_queen_mcp_status")).port)) {
      if (Date.now() > end) throw new Error("the MCP server did not bind");
      await sleep(100);
    }
    await app.exec(
      `window.__mcpEvents = [];
       for (const name of arguments[0])
         window.__QUORVALA__.event.listen(name, (e) => window.__mcpEvents.push({ event: name, payload: e.payload }));`,
      [EVENTS],
    );
  });

  after(async () => {
    if (app) await app.quit();
    if (notifications) await notifications.stop();
  });

  // The first event the page heard that matches.
  async function waitFor(pred, what, ms = 10000) {
    const end = Date.now() + ms;
    for (;;) {
      const hit = (await app.exec("return window.__mcpEvents")).find(pred);
      if (hit) return hit;
      if (Date.now() > end) throw new Error(`the page heard no ${what}`);
      await sleep(100);
    }
  }

  const transports = [
    ["sse", () => new sdk.SSEClientTransport(new URL(`http://127.0.0.1:${port}/sse`))],
    ["streamable-http", () => new sdk.StreamableHTTPClientTransport(new URL(`http://localhost:${port}/mcp`))],
  ];
  for (const [label, make] of transports) {
    it(`serves the SDK client over ${label}`, async (t) => {
      await sdk.session(label, make(), { check: (name, fn) => t.test(name, fn), waitFor });
    });
  }

  it("shows notify through the notification service, and fails when there is none", async () => {
    const notify = async (title) => {
      const res = await fetch(`http://127.0.0.1:${port}/mcp`, {
        method: "POST",
        headers: { "content-type": "application/json" },
        body: JSON.stringify({ jsonrpc: "2.0", id: 7, method: "tools/call", params: { name: "notify", arguments: { title, body: "from the queen" } } }),
      });
      assert.equal(res.status, 200);
      return res.json();
    };
    const shown = await notify("Shown");
    assert.deepEqual(JSON.parse(shown.result.content[0].text), { success: true });
    assert.deepEqual(notifications.shown.at(-1), { title: "Shown", body: "from the queen" });

    await notifications.stop();
    notifications = null;
    const refused = await notify("Nobody listens");
    assert.equal(refused.error.code, -32603);
    assert.match(refused.error.message, /^Failed to send notification: .+/);
    // The page has heard of it all the same.
    await waitFor((l) => l.event === "notification:send" && l.payload.title === "Nobody listens", "notification:send");
  });

  it("is registered in ~/.claude.json with the bound port", async () => {
    const status = await app.invoke("get_queen_mcp_status");
    assert.deepEqual(status, { enabled: true, port });
  });
});
