// The update check: once, 5 s after start; the question's exact text; what
// "Later" and "Update" lead to; silence whenever anything fails.
import { after, before, test } from "node:test";
import assert from "node:assert/strict";
import { FAKE_BRIDGE, launchChromium, serveDist } from "../pw-support.mjs";

let server;
let browser;
before(async () => {
  server = await serveDist();
  browser = await launchChromium();
});
after(async () => {
  await browser?.close();
  await server?.close();
});

const UPDATE = { rid: 7, version: "99.0.0", currentVersion: "0.15.2", date: null, body: "Notes" };
const QUESTION =
  "Quorvala 99.0.0 is available. You're currently on 0.15.2.\n\nWould you like to download and install it?";

// A page on a paused fake clock: timers fire only as the test moves time on.
// `script` runs in the page before its own scripts (scripting the fake).
async function start(script = () => {}, arg = null, settings = null) {
  const context = await browser.newContext({ viewport: { width: 1200, height: 800 } });
  const page = await context.newPage();
  page.errors = [];
  page.on("pageerror", (e) => page.errors.push(String(e)));
  await page.clock.install({ time: new Date("2025-01-01T00:00:00Z") });
  await page.clock.pauseAt(new Date("2025-01-01T00:00:01Z"));
  await page.addInitScript({ path: FAKE_BRIDGE });
  await page.addInitScript((s) => {
    if (s) __fake.reply("load_settings", JSON.stringify(s));
  }, settings);
  await page.addInitScript(script, arg);
  await page.goto(server.url);
  // Start-up has run once the settings were asked for.
  await page.waitForFunction(() => __fake.callsOf("load_settings").length === 1);
  return page;
}

const updaterCalls = (page) =>
  page.evaluate(() =>
    __fake.calls
      .filter((c) => /^(updater\.|dialog\.|process\.|notification\.send)/.test(c.cmd))
      .map((c) => ({ cmd: c.cmd, args: c.args })),
  );

// Moves the page's clock on and lets the awaited steps that follow settle.
async function advance(page, ms) {
  await page.clock.runFor(ms);
  for (let i = 0; i < 5; i++) await page.evaluate(() => new Promise((r) => queueMicrotask(r)));
  await page.waitForTimeout(50);
}

test("nothing before 5 s; then one check; no update: nothing else, ever", async () => {
  const page = await start();
  await advance(page, 4900);
  assert.deepEqual(await updaterCalls(page), []);
  await advance(page, 100);
  assert.deepEqual(await updaterCalls(page), [{ cmd: "updater.check", args: {} }]);
  await advance(page, 10 * 60 * 1000);
  assert.deepEqual(await updaterCalls(page), [{ cmd: "updater.check", args: {} }]);
  assert.deepEqual(page.errors, []);
});

test("an update: the question, then Later ends it for this run", async () => {
  const page = await start((u) => {
    __fake.update = u;
    __fake.dialog.ask = false;
  }, UPDATE);
  await advance(page, 5000);
  assert.deepEqual(await updaterCalls(page), [
    { cmd: "updater.check", args: {} },
    {
      cmd: "dialog.ask",
      args: { text: QUESTION, options: { title: "Update available", kind: "info", okLabel: "Update", cancelLabel: "Later" } },
    },
  ]);
  await advance(page, 10 * 60 * 1000);
  assert.equal((await updaterCalls(page)).length, 2, "nothing is asked, downloaded or restarted after Later");
  assert.deepEqual(page.errors, []);
});

test("Update downloads and installs the release found, then relaunches; the text stays English", async () => {
  const page = await start(
    (u) => {
      __fake.update = u;
      __fake.dialog.ask = true;
    },
    UPDATE,
    { language: "pt", workspaces: [] },
  );
  await advance(page, 5000);
  const calls = await updaterCalls(page);
  assert.deepEqual(
    calls.map((c) => c.cmd),
    ["updater.check", "dialog.ask", "updater.downloadAndInstall", "process.relaunch"],
  );
  assert.equal(calls[1].args.text, QUESTION);
  assert.equal(calls[1].args.options.okLabel, "Update");
  assert.deepEqual(calls[2].args, { rid: 7 });
  assert.deepEqual(page.errors, []);
});

test("failures end the check without a word", async (t) => {
  const cases = [
    ["the check throws", () => { __fake.update = () => { throw "download from releases failed"; }; }, ["updater.check"]],
    ["the check rejects", () => { __fake.update = () => Promise.reject("TLS failure"); }, ["updater.check"]],
    [
      "the install throws",
      (u) => { __fake.update = u; __fake.install = () => Promise.reject("signature verification failed"); },
      ["updater.check", "dialog.ask", "updater.downloadAndInstall"],
    ],
    [
      "the question fails",
      (u) => { __fake.update = u; __fake.dialog.ask = () => Promise.reject("no dialog"); },
      ["updater.check", "dialog.ask"],
    ],
    [
      "the relaunch fails",
      (u) => {
        __fake.update = u;
        window.__QUORVALA__.process.relaunch = () => Promise.reject("cannot relaunch");
      },
      ["updater.check", "dialog.ask", "updater.downloadAndInstall"],
    ],
  ];
  for (const [name, script, expected] of cases) {
    await t.test(name, async () => {
      const page = await start(script, UPDATE);
      await advance(page, 5000);
      await advance(page, 10 * 60 * 1000);
      assert.deepEqual((await updaterCalls(page)).map((c) => c.cmd), expected);
      assert.deepEqual(page.errors, [], "no unhandled error");
      assert.equal(await page.locator("text=/update|Update/").count(), 0, "the page shows nothing about it");
    });
  }
});
