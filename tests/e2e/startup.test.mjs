// Start-up failures end the process with status 101 before any window opens.
import { describe, it } from "node:test";
import assert from "node:assert/strict";
import { spawnSync } from "node:child_process";
import { mkdtempSync, rmSync } from "node:fs";
import { tmpdir } from "node:os";
import { join } from "node:path";
import { appBinary } from "./harness.mjs";

describe("start-up", () => {
  it("exits with status 101 when there is no display", () => {
    const home = mkdtempSync(join(tmpdir(), "quorvala-nodisplay-"));
    try {
      const env = { PATH: process.env.PATH, HOME: home };
      const r = spawnSync(appBinary(), [], { env, encoding: "utf8", timeout: 30000 });
      assert.equal(r.status, 101, r.stderr);
      assert.match(r.stderr, /cannot open the display/);
    } finally {
      rmSync(home, { recursive: true, force: true });
    }
  });
});
