// scripts/install-deps.sh as a newcomer's `make run` and CI meet it, on stand-in
// dpkg-query, id, sudo and apt-get that record what they were asked: a user
// gets the packages through sudo, root runs apt-get itself, a user without
// sudo is told what to install, and nothing runs when nothing is missing.
import { describe, it } from "node:test";
import assert from "node:assert/strict";
import { spawnSync } from "node:child_process";
import { chmodSync, mkdtempSync, readFileSync, rmSync, writeFileSync, existsSync } from "node:fs";
import { tmpdir } from "node:os";
import { dirname, join, resolve } from "node:path";
import { fileURLToPath } from "node:url";

const repo = resolve(dirname(fileURLToPath(import.meta.url)), "..", "..");

/** Runs the script with stand-ins: `uid` for id -u, `missing` the packages dpkg-query lacks, `sudo` whether sudo exists. */
function runScript({ uid, missing, sudo }) {
  const bin = mkdtempSync(join(tmpdir(), "quorvala-deps-"));
  const log = join(bin, "log");
  const stub = (name, body) => {
    writeFileSync(join(bin, name), `#!/bin/bash\n${body}\n`);
    chmodSync(join(bin, name), 0o755);
  };
  stub("id", `[ "$1" = -u ] && echo ${uid}`);
  stub("dpkg-query", `for p in ${missing.join(" ")}; do [ "\${@: -1}" = "$p" ] && exit 1; done; printf 'install ok installed'`);
  stub("apt-get", `echo "apt-get uid=$(id -u) DEBIAN_FRONTEND=$DEBIAN_FRONTEND $*" >> ${log}`);
  if (sudo) stub("sudo", `echo "sudo $*" >> ${log}; env -i PATH="$PATH" "$@"`);
  // Only the stand-ins and the shell's own tools: no real sudo, dpkg or apt.
  for (const tool of ["bash", "env", "grep", "cat"]) {
    const r = spawnSync("bash", ["-c", `command -v ${tool}`], { encoding: "utf8" });
    spawnSync("ln", ["-s", r.stdout.trim(), join(bin, tool)]);
  }
  const r = spawnSync("bash", [join(repo, "scripts/install-deps.sh")], {
    encoding: "utf8",
    env: { PATH: bin, HOME: bin },
  });
  const calls = existsSync(log) ? readFileSync(log, "utf8").trim().split("\n") : [];
  rmSync(bin, { recursive: true, force: true });
  return { status: r.status, calls, err: r.stderr };
}

describe("install-deps.sh", () => {
  const cases = [
    {
      name: "a user gets the missing packages through sudo, non-interactive",
      run: { uid: 1000, missing: ["jq", "xdotool"], sudo: true },
      status: 0,
      calls: [
        "sudo env DEBIAN_FRONTEND=noninteractive apt-get update -q",
        "apt-get uid=1000 DEBIAN_FRONTEND=noninteractive update -q",
        "sudo env DEBIAN_FRONTEND=noninteractive apt-get install -y -q --no-install-recommends jq xdotool",
        "apt-get uid=1000 DEBIAN_FRONTEND=noninteractive install -y -q --no-install-recommends jq xdotool",
      ],
    },
    {
      name: "root (CI) runs apt-get itself",
      run: { uid: 0, missing: ["curl"], sudo: false },
      status: 0,
      calls: [
        "apt-get uid=0 DEBIAN_FRONTEND=noninteractive update -q",
        "apt-get uid=0 DEBIAN_FRONTEND=noninteractive install -y -q --no-install-recommends curl",
      ],
    },
    { name: "nothing missing: no sudo, no apt-get", run: { uid: 1000, missing: [], sudo: true }, status: 0, calls: [] },
    {
      name: "a user without sudo is told what to install",
      run: { uid: 1000, missing: ["jq"], sudo: false },
      status: 1,
      calls: [],
      err: /apt-get install jq/,
    },
  ];
  for (const c of cases) {
    it(c.name, () => {
      const r = runScript(c.run);
      assert.equal(r.status, c.status, r.err);
      assert.deepEqual(r.calls, c.calls);
      if (c.err) assert.match(r.err, c.err);
    });
  }
});
