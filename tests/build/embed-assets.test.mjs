// The asset embedding of the build: every page file compressed into the
// generated table, and the CSP digests of exactly the script files.
import { describe, it, before, after } from "node:test";
import assert from "node:assert/strict";
import { createHash } from "node:crypto";
import { spawnSync } from "node:child_process";
import { existsSync, mkdtempSync, mkdirSync, rmSync, writeFileSync } from "node:fs";
import { tmpdir } from "node:os";
import { join, resolve, dirname } from "node:path";
import { fileURLToPath } from "node:url";
import { brotliDecompressSync } from "node:zlib";
import { generate, scriptDigest } from "../../scripts/embed-assets.mjs";

const repo = resolve(dirname(fileURLToPath(import.meta.url)), "..", "..");
const manifest = join(repo, "src", "quorvala.conf.json");
const bridge = join(repo, "src", "shell", "bridge.js");
const script = join(repo, "scripts", "embed-assets.mjs");

// The compressed bytes of each generated kDataN array, by path.
function tableOf(source) {
  const arrays = {};
  for (const m of source.matchAll(/const uint8_t kData(\d+)\[\] = \{([^}]*)\};/g)) {
    arrays[m[1]] = Buffer.from(m[2].split(",").map((x) => parseInt(x.trim(), 16)));
  }
  const files = {};
  for (const m of source.matchAll(/\{"([^"]*)", kData(\d+), (\d+), (\d+)\}/g)) {
    files[m[1]] = { compressed: arrays[m[2]], size: Number(m[3]), original: Number(m[4]) };
  }
  return files;
}

describe("embed-assets", () => {
  let dist;
  const bodies = {
    "/index.html": "<!doctype html><title>Quorvala</title>",
    "/splashscreen.html": '<style nonce="__QUORVALA_STYLE_NONCE__"></style>',
    "/favicon.svg": "<svg/>",
    "/assets/index-1a2b3c4d.js": "console.log('main \u2603');\n".repeat(200),
    "/assets/core-5e6f7a8b.js": "export const x = 1;",
    "/assets/index-9c0d1e2f.css": "body{margin:0}",
    "/assets/claude-12345678.webp": Buffer.from([0x52, 0x49, 0x46, 0x46, 0, 1, 2, 255]),
  };
  before(() => {
    dist = mkdtempSync(join(tmpdir(), "quorvala-dist-"));
    for (const [p, body] of Object.entries(bodies)) {
      mkdirSync(dirname(join(dist, p)), { recursive: true });
      writeFileSync(join(dist, p), body);
    }
  });
  after(() => rmSync(dist, { recursive: true, force: true }));

  it("compresses every file losslessly and lists it under its page path", () => {
    const { source, files } = generate({ dist, manifest, bridge });
    assert.deepEqual([...files].sort(), Object.keys(bodies).sort());
    const table = tableOf(source);
    for (const [p, body] of Object.entries(bodies)) {
      const want = Buffer.from(body);
      assert.ok(table[p], p);
      assert.equal(table[p].original, want.length, p);
      assert.equal(table[p].size, table[p].compressed.length, p);
      assert.deepEqual(brotliDecompressSync(table[p].compressed), want, p);
    }
  });

  it("computes the SHA-256 digest of each script and of nothing else", () => {
    const { digests, source } = generate({ dist, manifest, bridge });
    const want = ["/assets/core-5e6f7a8b.js", "/assets/index-1a2b3c4d.js"].map(
      (p) => `'sha256-${createHash("sha256").update(Buffer.from(bodies[p])).digest("base64")}'`,
    );
    assert.deepEqual(digests, want);
    for (const d of want) assert.ok(source.includes(`"${d}"`));
    assert.match(source, /EmbeddedAssets assets\(\) \{ return \{kFiles, 7, kDigests, 2\}; \}/);
    assert.equal(scriptDigest(Buffer.from("")), "'sha256-47DEQpj8HBSa+/TImW+5JCeuQeRkm5NMpJWZG3hSuFU='");
  });

  it("carries the manifest and the bridge script", () => {
    const { source } = generate({ dist, manifest, bridge });
    assert.ok(source.includes("dev.quorvala.desktop"));
    assert.ok(source.includes("__QUORVALA__"));
  });

  it("refuses to build without a page, instead of an executable that opens a blank window", () => {
    const empty = mkdtempSync(join(tmpdir(), "quorvala-nodist-"));
    try {
      writeFileSync(join(empty, "favicon.svg"), "<svg/>");
      assert.throws(() => generate({ dist: empty, manifest, bridge }), /index\.html not found: build the page first/);
      const out = join(empty, "embedded.cpp");
      const run = spawnSync(process.execPath, [script, "--dist", empty, "--manifest", manifest, "--bridge", bridge, "--out", out], {
        encoding: "utf8",
      });
      assert.equal(run.status, 1);
      assert.match(run.stderr, /index\.html not found/);
      assert.equal(existsSync(out), false);
    } finally {
      rmSync(empty, { recursive: true, force: true });
    }
  });
});
