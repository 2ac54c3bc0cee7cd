// The update settings a build embeds: the manifest's placeholder by default,
// the release's endpoint and key when CMake passes them.
import { describe, it } from "node:test";
import assert from "node:assert/strict";
import { spawnSync } from "node:child_process";
import { mkdtempSync, readFileSync, rmSync } from "node:fs";
import { tmpdir } from "node:os";
import { join, resolve, dirname } from "node:path";
import { fileURLToPath } from "node:url";
import { manifestText } from "../../scripts/embed-assets.mjs";

const repo = resolve(dirname(fileURLToPath(import.meta.url)), "..", "..");
const manifest = join(repo, "src", "quorvala.conf.json");
const KEY = Buffer.from("untrusted comment: minisign public key 1\nRWQ1\n").toString("base64");

describe("embedded update settings", () => {
  it("a default build keeps the manifest as written, whose endpoint never resolves", () => {
    const text = manifestText(manifest);
    assert.equal(text, readFileSync(manifest, "utf8"));
    const { endpoints, pubkey } = JSON.parse(text).plugins.updater;
    assert.equal(endpoints.length, 1);
    assert.match(new URL(endpoints[0]).hostname, /\.invalid$/);
    assert.equal(new URL(endpoints[0]).pathname, "/latest.json");
    assert.equal(pubkey.length, 152);
  });

  it("a release build's endpoint and key replace them, nothing else changes", () => {
    const doc = JSON.parse(manifestText(manifest, "https://downloads.example/quorvala/latest.json", KEY));
    assert.deepEqual(doc.plugins.updater, { endpoints: ["https://downloads.example/quorvala/latest.json"], pubkey: KEY });
    const before = JSON.parse(readFileSync(manifest, "utf8"));
    delete before.plugins;
    delete doc.plugins;
    assert.deepEqual(doc, before);
  });

  it("refuses an endpoint that is not https and a key that is not base64", () => {
    assert.throws(() => manifestText(manifest, "http://downloads.example/latest.json"), /https/);
    assert.throws(() => manifestText(manifest, "downloads.example/latest.json"), /https/);
    assert.throws(() => manifestText(manifest, undefined, "not base64!"), /base64/);
  });
});

describe("the build's update options", () => {
  // Configures the project in a scratch folder with the GUI, the tests and
  // the benchmarks off (the check is made before any of them).
  function configure(options) {
    const dir = mkdtempSync(join(tmpdir(), "quorvala-configure-"));
    try {
      const r = spawnSync("cmake", ["-S", repo, "-B", dir, "-DQUORVALA_APP=OFF", "-DQUORVALA_TESTS=OFF",
        "-DQUORVALA_BENCH=OFF", ...options], { encoding: "utf8" });
      return { status: r.status, out: `${r.stdout}${r.stderr}` };
    } finally {
      rmSync(dir, { recursive: true, force: true });
    }
  }
  const ENDPOINT = "-DQUORVALA_UPDATE_ENDPOINT=https://downloads.example/quorvala/latest.json";
  const PUBKEY = `-DQUORVALA_UPDATE_PUBKEY=${KEY}`;

  for (const [name, options, passes] of [
    ["an endpoint without its key", [ENDPOINT], false],
    ["a key without its endpoint", [PUBKEY], false],
    ["both", [ENDPOINT, PUBKEY], true], // (every build tests neither)
  ]) {
    it(`${name}: ${passes ? "configures" : "stops at configure time"}`, () => {
      const r = configure(options);
      if (passes) {
        assert.equal(r.status, 0, r.out);
      } else {
        assert.notEqual(r.status, 0);
        assert.match(r.out.replace(/\s+/g, " "), /QUORVALA_UPDATE_ENDPOINT and QUORVALA_UPDATE_PUBKEY are given together or not at all/);
      }
    });
  }
});
