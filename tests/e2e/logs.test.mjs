// The application's log file: ~/.quorvala/logs/quorvala.log, readable by its
// owner only, holding what the application logs and no secret of an address;
// and a log folder that cannot be made does not stop the application.
import { describe, it } from "node:test";
import assert from "node:assert/strict";
import { existsSync, mkdirSync, mkdtempSync, readFileSync, rmSync, statSync, writeFileSync } from "node:fs";
import { tmpdir } from "node:os";
import { join } from "node:path";
import { start } from "./harness.mjs";

const sleep = (ms) => new Promise((r) => setTimeout(r, ms));

// Waits until `pred` holds, polling.
async function until(pred, what, ms = 20000) {
  const end = Date.now() + ms;
  for (;;) {
    const v = await pred();
    if (v) return v;
    if (Date.now() > end) throw new Error(`no ${what} within ${ms} ms`);
    await sleep(100);
  }
}

const boundPort = (app) => until(async () => (await app.invoke("get_queen_mcp_status")).port, "bound MCP server");

describe("log file", () => {
  it("is ~/.quorvala/logs/quorvala.log, private, without the secrets of an address", async () => {
    const app = await start();
    try {
      const port = await boundPort(app);
      const folder = join(app.home, ".quorvala", "logs");
      const file = join(folder, "quorvala.log");
      const text = () => (existsSync(file) ? readFileSync(file, "utf8") : "");
      await until(() => text().includes(`Zudar MCP server listening on 127.0.0.1:${port}`), "listening line in the log");
      assert.equal(statSync(folder).mode & 0o777, 0o700);
      assert.equal(statSync(file).mode & 0o777, 0o600);

      // A refused navigation is logged by the scheme and host of its address
      // alone: no user info, path, query or fragment, nothing of a data: URL.
      await app.exec(
        `setTimeout(() => { window.location.href = "https://user:pw@example.com/reset/PATHSECRET?token=S3CRET#code=C0DE"; }, 0);
         return null;`,
      );
      await until(() => text().includes("refused navigation to https://example.com\n"), "refused navigation line");
      await app.exec(
        `setTimeout(() => { window.location.href = "data:text/plain,DATASECRET"; }, 0);
         return null;`,
      );
      await until(() => text().includes("refused navigation to data:\n"), "refused data: navigation line");
      assert.doesNotMatch(text(), /PATHSECRET|DATASECRET|S3CRET|C0DE|user:pw/);
    } finally {
      await app.quit();
    }
  });

  it("is left out when its folder cannot be made, and the application runs on", async () => {
    const home = mkdtempSync(join(tmpdir(), "quorvala-e2e-nolog-"));
    mkdirSync(join(home, ".quorvala"));
    writeFileSync(join(home, ".quorvala", "logs"), "in the way");
    const app = await start({ home });
    try {
      assert.ok((await boundPort(app)) > 0);
      assert.equal(await app.exec("return typeof window.__QUORVALA__.invoke"), "function");
      assert.equal(readFileSync(join(home, ".quorvala", "logs"), "utf8"), "in the way");
    } finally {
      await app.quit();
      rmSync(home, { recursive: true, force: true });
    }
  });
});
