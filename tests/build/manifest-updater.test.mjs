// The update settings a build embeds: the manifest's placeholder by default,
// the release's endpoint and key when CMake passes them.
import { describe, it } from "node:test";
import assert from "node:assert/strict";
import { readFileSync } from "node:fs";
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
