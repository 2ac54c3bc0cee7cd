// Self-update in the real window: a copy installed from the release package
// under a temporary prefix, a local HTTPS release host (tests/support/
// update-server.mjs, with a certificate made by openssl here) offering 99.0.0
// signed by a minisign key made here. The test key, certificate and address
// reach the app through QUORVALA_UPDATER_* (honoured only with
// QUORVALA_AUTOMATION=1, which the harness sets). The GTK question is read
// through the accessibility bus and answered with xdotool, as a user would.
import { after, before, describe, it } from "node:test";
import assert from "node:assert/strict";
import { spawnSync } from "node:child_process";
import { createHash } from "node:crypto";
import { mkdirSync, mkdtempSync, readFileSync, readdirSync, readlinkSync, rmSync, writeFileSync } from "node:fs";
import { tmpdir } from "node:os";
import { dirname, join, resolve } from "node:path";
import { fileURLToPath } from "node:url";
import { appBinary, start } from "./harness.mjs";
import { alive, click, dialogs, until, waitForDialog, windowNamed } from "./desktop.mjs";
import { startUpdateServer } from "../support/update-server.mjs";

const repo = resolve(dirname(fileURLToPath(import.meta.url)), "..", "..");
const QUESTION =
  "Quorvala 99.0.0 is available. You're currently on 0.15.2.\n\nWould you like to download and install it?";
const PACKAGE = "quorvala-99.0.0-linux-x86_64.tar.gz";
const QUIT_QUESTION = "1 process(es) are still running. All processes will be terminated.";
const sleep = (ms) => new Promise((r) => setTimeout(r, ms));
const sha256 = (file) => createHash("sha256").update(readFileSync(file)).digest("hex");

function run(cmd, args, options = {}) {
  const r = spawnSync(cmd, args, { encoding: "utf8", ...options });
  if (r.status !== 0) throw new Error(`${cmd} ${args.join(" ")} failed: ${r.stderr || r.error}`);
  return r.stdout.trim();
}

// Processes running the executable at `path` (the file there now, not a
// replaced one, whose link reads "… (deleted)").
function runningFrom(path) {
  const pids = [];
  for (const name of readdirSync("/proc")) {
    if (!/^\d+$/.test(name)) continue;
    try {
      if (readlinkSync(`/proc/${name}/exe`) !== path) continue;
      // The guard that ends the bees after the application is a fork of it.
      if (readFileSync(`/proc/${name}/comm`, "utf8").trim() === "quorvala-guard") continue;
      pids.push(Number(name));
    } catch {
      // gone, or not ours to read
    }
  }
  return pids;
}

describe("self-update", () => {
  let dir;
  let server;
  let unpacked;
  let pubkey;
  let servedSha;
  let installs = 0;

  before(async () => {
    dir = mkdtempSync(join(tmpdir(), "quorvala-e2e-update-"));
    // The release package of the build under test, as users get it.
    const pkg = run(join(repo, "scripts/package.sh"), ["--binary", appBinary(), "--out", join(dir, "pkg")]);
    mkdirSync(join(dir, "unpacked"));
    run("tar", ["-xzf", pkg, "-C", join(dir, "unpacked")]);
    unpacked = join(dir, "unpacked", readdirSync(join(dir, "unpacked"))[0]);

    // The test's certificate and signing key.
    run("openssl", ["req", "-x509", "-newkey", "ec", "-pkeyopt", "ec_paramgen_curve:prime256v1", "-nodes",
      "-keyout", join(dir, "host.key"), "-out", join(dir, "host.pem"), "-days", "2", "-subj", "/CN=quorvala e2e",
      "-addext", "subjectAltName=IP:127.0.0.1"]);
    run("minisign", ["-G", "-W", "-p", join(dir, "test.pub"), "-s", join(dir, "test.key")]);
    pubkey = readFileSync(join(dir, "test.pub")).toString("base64");

    // Release 99.0.0: this build's executable with bytes of its own appended,
    // so the file installed by the update is told apart from the one before.
    const www = join(dir, "www");
    const top = join(dir, "release", "quorvala-99.0.0-linux-x86_64");
    mkdirSync(join(top, "bin"), { recursive: true });
    mkdirSync(join(www, "bad"), { recursive: true });
    writeFileSync(join(top, "bin", "quorvala"), Buffer.concat([readFileSync(join(unpacked, "bin", "quorvala")), Buffer.from("\nrelease 99.0.0\n")]), { mode: 0o755 });
    servedSha = sha256(join(top, "bin", "quorvala"));
    run("tar", ["-czf", join(www, PACKAGE), "-C", join(dir, "release"), "quorvala-99.0.0-linux-x86_64"]);

    server = await startUpdateServer({ cert: join(dir, "host.pem"), key: join(dir, "host.key"), root: www });
    run(join(repo, "scripts/sign-release.sh"), ["--key", join(dir, "test.key"), "--pubkey", join(dir, "test.pub"),
      "--package", join(www, PACKAGE), "--url", `${server.url}/${PACKAGE}`, "--out", join(www, "latest.json")]);

    // The same release whose package lost a bit on the way: its signature no longer fits.
    const bytes = readFileSync(join(www, PACKAGE));
    bytes[bytes.length >> 1] ^= 0x04;
    writeFileSync(join(www, "bad", PACKAGE), bytes);
    const description = JSON.parse(readFileSync(join(www, "latest.json"), "utf8"));
    description.platforms["linux-x86_64"].url = `${server.url}/bad/${PACKAGE}`;
    writeFileSync(join(www, "bad", "latest.json"), JSON.stringify(description));
  });

  after(async () => {
    await server?.close();
    if (dir) rmSync(dir, { recursive: true, force: true });
  });

  // A fresh copy installed from the package; the app started from it.
  async function startInstalled(endpoint, { leftover } = {}) {
    const prefix = join(dir, `prefix-${++installs}`);
    run(join(unpacked, "install.sh"), ["--prefix", prefix]);
    const exe = join(prefix, "bin", "quorvala");
    if (leftover) writeFileSync(join(prefix, "bin", leftover), "half an executable");
    const app = await start({
      binary: exe,
      env: {
        QUORVALA_UPDATER_ENDPOINT: endpoint,
        QUORVALA_UPDATER_PUBKEY: pubkey,
        QUORVALA_UPDATER_CA_FILE: join(dir, "host.pem"),
      },
    });
    const [pid] = await until(() => runningFrom(exe).length === 1 && runningFrom(exe), "the app's process");
    server.requests.length = 0;
    return { app, exe, pid, sha: sha256(exe) };
  }

  it("asks with the exact text; Update installs the served executable and restarts from it", async () => {
    const { app, exe, pid } = await startInstalled(`${server.url}/latest.json`);
    let relaunched = [];
    try {
      const dialog = await waitForDialog();
      assert.ok(windowNamed("Update available"), "the question is titled Update available");
      assert.deepEqual(dialog.texts, [QUESTION]);
      assert.deepEqual(dialog.buttons.map((b) => b.name), ["Later", "Update"]);
      click(dialog.buttons.find((b) => b.name === "Update"));

      await until(() => sha256(exe) === servedSha, "the executable to be replaced");
      relaunched = await until(() => {
        const now = runningFrom(exe).filter((p) => p !== pid);
        return now.length > 0 && now;
      }, "the app to restart from the new file");
      await until(() => !alive(pid), "the old process to end");
      assert.deepEqual(server.requests, ["/latest.json", `/${PACKAGE}`]);
      assert.equal(readFileSync(`/proc/${relaunched[0]}/cmdline`, "utf8").split("\0")[0], exe);
    } finally {
      for (const p of relaunched) process.kill(p, "SIGTERM");
      await app.quit();
      await until(() => relaunched.every((p) => !alive(p)), "the restarted app to end", 15000);
    }
  });

  it("Update while a bee runs asks the quit question first: Cancel keeps this run, OK stops the bee and restarts", async () => {
    const { app, exe, pid } = await startInstalled(`${server.url}/latest.json`);
    let relaunched = [];
    let bee = 0;
    try {
      const info = await app.invoke("spawn_bee", {
        beeId: "calm", name: "calm", interactive: false,
        channel: await app.exec("return new window.__QUORVALA__.Channel().toJSON()"),
        config: { command: "sleep 300" },
      });
      bee = info.pid;
      let dialog = await waitForDialog();
      assert.deepEqual(dialog.texts, [QUESTION]);
      click(dialog.buttons.find((b) => b.name === "Update"));
      await until(() => sha256(exe) === servedSha, "the executable to be replaced");

      dialog = await until(() => dialogs().find((d) => d.texts[0] === "Quit Quorvala?"), "the quit question");
      assert.ok(windowNamed("Quit Quorvala\\?"), "the question is titled Quit Quorvala?");
      assert.deepEqual(dialog.texts, ["Quit Quorvala?", QUIT_QUESTION]);
      click(dialog.buttons.find((b) => b.name === "Cancel"));
      await until(() => dialogs().length === 0, "the question to close");
      await sleep(2000);
      assert.ok(alive(pid) && alive(bee), "Cancel stops nothing");
      assert.deepEqual(runningFrom(exe), [], "nothing was started from the new file");
      assert.equal(await app.exec("return 6 * 7"), 42, "the window is still open");

      // The page's restart again (as the next "Update" would): OK goes ahead.
      await app.invoke("plugin:process|restart").catch(() => null);
      dialog = await until(() => dialogs().find((d) => d.texts[0] === "Quit Quorvala?"), "the quit question again");
      click(dialog.buttons.find((b) => b.name === "OK"));
      relaunched = await until(() => runningFrom(exe).length > 0 && runningFrom(exe), "the app to restart from the new file");
      await until(() => !alive(pid) && !alive(bee), "the old process and its bee to end", 15000);
    } finally {
      if (bee > 1 && alive(bee)) process.kill(-bee, "SIGKILL");
      for (const p of relaunched) process.kill(p, "SIGTERM");
      await app.quit();
      await until(() => relaunched.every((p) => !alive(p)), "the restarted app to end", 15000);
    }
  });

  it("Later: nothing more is asked or fetched in this run", async () => {
    const { app, exe, pid, sha } = await startInstalled(`${server.url}/latest.json`);
    try {
      const dialog = await waitForDialog();
      click(dialog.buttons.find((b) => b.name === "Later"));
      await until(() => dialogs().length === 0, "the question to close");
      await sleep(8000);
      assert.deepEqual(server.requests, ["/latest.json"]);
      assert.deepEqual(dialogs(), []);
      assert.equal(sha256(exe), sha);
      assert.deepEqual(runningFrom(exe), [pid]);
      assert.equal(await app.exec("return document.readyState"), "complete");
    } finally {
      await app.quit();
    }
  });

  it("a package that fails its signature changes nothing and restarts nothing", async () => {
    const { app, exe, pid, sha } = await startInstalled(`${server.url}/bad/latest.json`);
    try {
      const dialog = await waitForDialog();
      assert.deepEqual(dialog.texts, [QUESTION]);
      click(dialog.buttons.find((b) => b.name === "Update"));
      await until(() => server.requests.includes(`/bad/${PACKAGE}`), "the package download");
      await sleep(4000);
      assert.equal(sha256(exe), sha, "the installed executable is unchanged");
      assert.deepEqual(readdirSync(dirname(exe)), ["quorvala"], "no temporary file is left");
      assert.match(readFileSync(join(app.home, ".quorvala/logs/quorvala.log"), "utf8"),
        /Update download and install failed: signature verification failed/);
      assert.deepEqual(runningFrom(exe), [pid], "the same process runs on, nothing restarted");
      assert.deepEqual(dialogs(), [], "nothing is shown about the failure");
      assert.equal(await app.exec("return document.readyState"), "complete");
    } finally {
      await app.quit();
    }
  });

  it("without a release host the app starts and shows nothing about updates; a cut-off update's leftover goes", async () => {
    // A port nobody listens on.
    const closed = await startUpdateServer({ cert: join(dir, "host.pem"), key: join(dir, "host.key"), root: dir });
    const endpoint = `${closed.url}/latest.json`;
    await closed.close();
    const { app, exe, pid } = await startInstalled(endpoint, { leftover: "quorvala.Ab3dE5g7.update" });
    try {
      await until(() => readdirSync(dirname(exe)).join() === "quorvala", "the leftover to be removed");
      await sleep(9000);
      assert.deepEqual(dialogs(), []);
      assert.equal(windowNamed("Update available"), "");
      assert.deepEqual(runningFrom(exe), [pid]);
      assert.ok(await app.exec("return !!document.querySelector('#root')?.children.length"), "the page is up");
    } finally {
      await app.quit();
    }
  });
});
