// Runs the page's browser tests (tests/pw and tests/shell-pw, *.test.mjs,
// node's test runner) against the built page, building it first when dist/
// holds none.
import { spawnSync } from "node:child_process";
import { existsSync, readdirSync } from "node:fs";
import path from "node:path";
import { fileURLToPath } from "node:url";

const ui = path.resolve(path.dirname(fileURLToPath(import.meta.url)), "..");
if (!existsSync(path.join(ui, "../dist/index.html"))) {
  const b = spawnSync("npx", ["vite", "build"], { cwd: ui, stdio: "inherit" });
  if (b.status !== 0) process.exit(b.status ?? 1);
}
const files = [];
for (const dir of ["tests/shell-pw", "tests/pw"]) {
  const abs = path.join(ui, dir);
  if (!existsSync(abs)) continue;
  for (const f of readdirSync(abs).sort()) if (f.endsWith(".test.mjs")) files.push(path.join(dir, f));
}
if (files.length === 0) {
  console.log("0 passed, 0 failed");
  process.exit(0);
}
const r = spawnSync(process.execPath, ["--test", "--test-concurrency=1", ...files], { cwd: ui, stdio: "inherit" });
process.exit(r.status ?? 1);
