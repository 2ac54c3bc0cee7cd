// Addresses leave the window only through the opener (xdg-open), and only
// mailto:, tel:, http:// and https:// ones.
import { after, before, describe, it } from "node:test";
import assert from "node:assert/strict";
import { chmodSync, existsSync, mkdtempSync, readFileSync, rmSync, writeFileSync } from "node:fs";
import { tmpdir } from "node:os";
import { join } from "node:path";
import { start } from "./harness.mjs";

describe("the opener", () => {
  let app, bin, log;
  before(async () => {
    // A stand-in xdg-open that records what it was asked to open.
    bin = mkdtempSync(join(tmpdir(), "quorvala-fake-open-"));
    log = join(bin, "opened.txt");
    writeFileSync(join(bin, "xdg-open"), `#!/bin/sh\necho "$1" >> "${log}"\n`);
    chmodSync(join(bin, "xdg-open"), 0o755);
    app = await start({ env: { PATH: `${bin}:${process.env.PATH}` } });
  });
  after(async () => {
    await app?.quit();
    rmSync(bin, { recursive: true, force: true });
  });

  const opened = async (count) => {
    const end = Date.now() + 5000;
    for (;;) {
      const lines = existsSync(log) ? readFileSync(log, "utf8").trim().split("\n").filter(Boolean) : [];
      if (lines.length >= count || Date.now() > end) return lines;
      await new Promise((r) => setTimeout(r, 50));
    }
  };

  it("opens the four kinds of address and refuses the rest", async () => {
    for (const url of ["https://github.com/quorvala", "mailto:dev@example.com"]) {
      assert.equal(await app.invoke("plugin:shell|open", { path: url }), null);
    }
    for (const url of ["file:///etc/passwd", "/home/someone/notes.txt", "javascript:alert(1)", "github.com/x"]) {
      await assert.rejects(app.invoke("plugin:shell|open", { path: url }), (e) => e.rejected.startsWith("Not allowed to open "));
    }
    assert.deepEqual(await opened(2), ["https://github.com/quorvala", "mailto:dev@example.com"]);
  });

  it("sends target=_blank links to the opener instead of navigating", async () => {
    await app.exec(`
      const a = document.createElement("a");
      a.href = "https://example.com/docs";
      a.target = "_blank";
      a.textContent = "docs";
      document.body.appendChild(a);
      a.click();
      a.remove();
      return null;`);
    const lines = await opened(3);
    assert.equal(lines[2], "https://example.com/docs");
    assert.match(await app.url(), /^quorvala:\/\/localhost\//);
  });
});
