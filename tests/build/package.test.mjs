// The release package (scripts/package.sh), its install script and the
// release signing script (scripts/sign-release.sh), run on the built app.
import { describe, it, before, after } from "node:test";
import assert from "node:assert/strict";
import { spawnSync } from "node:child_process";
import { existsSync, mkdirSync, mkdtempSync, readFileSync, readdirSync, rmSync, statSync, writeFileSync } from "node:fs";
import { tmpdir } from "node:os";
import { dirname, join, resolve } from "node:path";
import { fileURLToPath } from "node:url";

const repo = resolve(dirname(fileURLToPath(import.meta.url)), "..", "..");
const binary = resolve(process.env.QUORVALA_APP_BINARY || join(repo, "build", "release", "quorvala"));
const version = JSON.parse(readFileSync(join(repo, "src", "quorvala.conf.json"), "utf8")).version;
const NAME = `quorvala-${version}-linux-x86_64`;

function run(cmd, args, options = {}) {
  const r = spawnSync(cmd, args, { encoding: "utf8", ...options });
  return { status: r.status, out: (r.stdout || "").trim(), err: r.stderr || "" };
}
function ok(cmd, args, options) {
  const r = run(cmd, args, options);
  assert.equal(r.status, 0, `${cmd} ${args.join(" ")}: ${r.err}`);
  return r.out;
}
const pngSize = (file) => {
  const b = readFileSync(file);
  return `${b.readUInt32BE(16)}x${b.readUInt32BE(20)}`;
};
// Every file below `dir`, relative, sorted.
function files(dir, base = dir) {
  return readdirSync(dir, { withFileTypes: true })
    .flatMap((e) => (e.isDirectory() ? files(join(dir, e.name), base) : [join(dir, e.name).slice(base.length + 1)]))
    .sort();
}

describe("release package", { skip: !existsSync(binary) && `no app at ${binary} (make app)` }, () => {
  let dir;
  let pkg;
  let unpacked;
  before(() => {
    dir = mkdtempSync(join(tmpdir(), "quorvala-package-"));
    pkg = ok(join(repo, "scripts", "package.sh"), ["--binary", binary, "--out", join(dir, "out")]);
    mkdirSync(join(dir, "unpacked"));
    ok("tar", ["-xzf", pkg, "-C", join(dir, "unpacked")]);
    unpacked = join(dir, "unpacked", NAME);
  });
  after(() => rmSync(dir, { recursive: true, force: true }));

  it("holds the executable, the desktop entry, the hicolor icons and install.sh in one folder", () => {
    assert.equal(pkg, join(dir, "out", `${NAME}.tar.gz`));
    assert.deepEqual(readdirSync(join(dir, "unpacked")), [NAME]);
    assert.deepEqual(files(unpacked), [
      "bin/quorvala",
      "install.sh",
      "share/applications/dev.quorvala.desktop.desktop",
      "share/icons/hicolor/128x128/apps/dev.quorvala.desktop.png",
      "share/icons/hicolor/256x256/apps/dev.quorvala.desktop.png",
      "share/icons/hicolor/32x32/apps/dev.quorvala.desktop.png",
    ]);
    for (const size of ["32x32", "128x128", "256x256"]) {
      assert.equal(pngSize(join(unpacked, "share/icons/hicolor", size, "apps/dev.quorvala.desktop.png")), size);
    }
    assert.equal(statSync(join(unpacked, "bin/quorvala")).mode & 0o777, 0o755);
    assert.equal(statSync(join(unpacked, "install.sh")).mode & 0o777, 0o755);
    // Stripped, still the same program: the embedded manifest is there.
    assert.ok(readFileSync(join(unpacked, "bin/quorvala")).includes(`"version": "${version}"`));
    // Owned by nobody in particular.
    assert.match(ok("tar", ["-tvzf", pkg]).split("\n")[0], /^d\S+ 0\/0 /);
  });

  it("install.sh puts everything under the prefix; the desktop entry starts that copy", () => {
    const prefix = join(dir, "my apps"); // a space, as in a real home folder
    for (let round = 0; round < 2; round++) {
      const out = ok(join(unpacked, "install.sh"), ["--prefix", prefix]);
      assert.equal(out, `Quorvala installed: ${join(prefix, "bin", "quorvala")}`);
    }
    const installed = files(prefix).filter((f) => !f.endsWith("icon-theme.cache") && !f.endsWith("mimeinfo.cache"));
    assert.deepEqual(installed, [
      "bin/quorvala",
      "share/applications/dev.quorvala.desktop.desktop",
      "share/icons/hicolor/128x128/apps/dev.quorvala.desktop.png",
      "share/icons/hicolor/256x256/apps/dev.quorvala.desktop.png",
      "share/icons/hicolor/32x32/apps/dev.quorvala.desktop.png",
    ]);
    assert.deepEqual(readFileSync(join(prefix, "bin/quorvala")), readFileSync(join(unpacked, "bin/quorvala")));
    assert.equal(statSync(join(prefix, "bin/quorvala")).mode & 0o777, 0o755);
    const entry = readFileSync(join(prefix, "share/applications/dev.quorvala.desktop.desktop"), "utf8");
    assert.match(entry, new RegExp(`^Exec="${join(prefix, "bin", "quorvala").replace(/[.*+?^${}()|[\]\\]/g, "\\$&")}"$`, "m"));
    assert.match(entry, /^Icon=dev\.quorvala\.desktop$/m);
    assert.match(entry, /^Name=Quorvala$/m);
    const valid = run("desktop-file-validate", [join(prefix, "share/applications/dev.quorvala.desktop.desktop")]);
    if (valid.status !== null) assert.equal(valid.status, 0, valid.out + valid.err);
  });

  it("the desktop entry names the prefix exactly, whatever characters it holds", () => {
    // What a launcher reads back from Exec= and TryExec=: the string value's
    // escapes undone, then the one quoted argument unquoted, %% made %.
    const stringValue = (v) => v.replace(/\\([\\snrt])/g, (_, c) => ({ "\\": "\\", s: " ", n: "\n", r: "\r", t: "\t" })[c]);
    const execArgument = (v) => {
      const m = /^"((?:[^"\\`$]|\\["\\`$])*)"$/.exec(v);
      assert.ok(m, `one quoted argument: ${v}`);
      assert.doesNotMatch(m[1].replace(/%%/g, ""), /%/, "no field code");
      return m[1].replace(/\\(.)/g, "$1").replace(/%%/g, "%");
    };
    const names = ["pct%dir", "pct%u%%d", "back\\slash", "back\\\\two", "quote\"s", "dollar$HOME", "tick`id`",
      "it's", "sp ace", "amp&pipe|semi;", "tab\there", "new\nline", "ünï €"];
    for (const name of names) {
      const prefix = join(dir, "prefixes", name);
      ok(join(unpacked, "install.sh"), ["--prefix", prefix]);
      const file = join(prefix, "share/applications/dev.quorvala.desktop.desktop");
      const lines = readFileSync(file, "utf8").split("\n");
      const value = (key) => lines.find((l) => l.startsWith(`${key}=`)).slice(key.length + 1);
      const exe = join(prefix, "bin", "quorvala");
      assert.equal(execArgument(stringValue(value("Exec"))), exe, name);
      assert.equal(stringValue(value("TryExec")), exe, name);
      const valid = run("desktop-file-validate", [file]);
      if (valid.status !== null) assert.equal(valid.status, 0, `${name}: ${valid.out}${valid.err}`);
      assert.equal(valid.out + valid.err, "", name); // not even a warning
    }
  });

  it("PREFIX defaults to ~/.local", () => {
    const home = join(dir, "home");
    mkdirSync(home);
    ok(join(unpacked, "install.sh"), [], { env: { ...process.env, HOME: home, PREFIX: "" } });
    assert.ok(existsSync(join(home, ".local/bin/quorvala")));
    assert.ok(existsSync(join(home, ".local/share/applications/dev.quorvala.desktop.desktop")));
  });
});

describe("sign-release.sh", { skip: run("minisign", ["-v"]).status === null && "minisign is not installed" }, () => {
  let dir;
  before(() => {
    dir = mkdtempSync(join(tmpdir(), "quorvala-sign-"));
    ok("minisign", ["-G", "-W", "-p", join(dir, "k.pub"), "-s", join(dir, "k.key")]);
    writeFileSync(join(dir, "quorvala-1.2.3-linux-x86_64.tar.gz"), "package bytes");
  });
  after(() => rmSync(dir, { recursive: true, force: true }));

  it("writes latest.json with the version, the address and the base64 of the package's signature", () => {
    const pkg = join(dir, "quorvala-1.2.3-linux-x86_64.tar.gz");
    const url = "https://downloads.example/quorvala-1.2.3-linux-x86_64.tar.gz";
    const out = ok(join(repo, "scripts", "sign-release.sh"),
      ["--key", join(dir, "k.key"), "--pubkey", join(dir, "k.pub"), "--package", pkg, "--url", url, "--notes", "Fixes"]);
    assert.equal(out.split("\n").at(-1), join(dir, "latest.json"));
    const doc = JSON.parse(readFileSync(join(dir, "latest.json"), "utf8"));
    assert.equal(doc.version, "1.2.3");
    assert.equal(doc.notes, "Fixes");
    assert.match(doc.pub_date, /^\d{4}-\d\d-\d\dT\d\d:\d\d:\d\dZ$/);
    assert.deepEqual(Object.keys(doc.platforms), ["linux-x86_64"]);
    assert.equal(doc.platforms["linux-x86_64"].url, url);
    const sig = Buffer.from(doc.platforms["linux-x86_64"].signature, "base64").toString("utf8");
    assert.equal(sig, readFileSync(`${pkg}.minisig`, "utf8"));
    assert.match(sig, /^untrusted comment: .*\nRU[Q-T]/); // "ED": the prehashed form
  });

  it("refuses a plain http address and a package not named for a release", () => {
    const args = (pkg, url) => ["--key", join(dir, "k.key"), "--package", pkg, "--url", url, "--out", join(dir, "x.json")];
    const good = join(dir, "quorvala-1.2.3-linux-x86_64.tar.gz");
    writeFileSync(join(dir, "release.tar.gz"), "x");
    assert.notEqual(run(join(repo, "scripts", "sign-release.sh"), args(good, "http://downloads.example/p.tar.gz")).status, 0);
    assert.notEqual(run(join(repo, "scripts", "sign-release.sh"), args(join(dir, "release.tar.gz"), "https://d.example/p")).status, 0);
    assert.ok(!existsSync(join(dir, "x.json")));
  });
});
