// The built page shell: its file set, the start page's structure, the theme
// tokens in both themes and the agent logos, in Debian's Chromium.
import { after, before, describe, it } from "node:test";
import assert from "node:assert/strict";
import { readdirSync, readFileSync } from "node:fs";
import path from "node:path";
import { DIST_DIR, launchChromium, openPage, serveDist } from "../pw-support.mjs";

let server;
let browser;

before(async () => {
  server = await serveDist();
  browser = await launchChromium();
});
after(async () => {
  await browser?.close();
  await server?.close();
});

function builtFiles() {
  const top = readdirSync(DIST_DIR).filter((f) => f !== "assets");
  const assets = readdirSync(path.join(DIST_DIR, "assets")).map((f) => `assets/${f}`);
  return [...top, ...assets].sort();
}

describe("page shell", () => {
  it("builds the 18 files of the asset table", () => {
    const files = builtFiles();
    const names = files.map((f) => f.replace(/-[A-Za-z0-9_-]{8}\.(js|css|webp)$/, ".$1"));
    assert.deepEqual(
      names.sort(),
      [
        "assets/beeStore.js",
        "assets/claude.webp",
        "assets/cline.webp",
        "assets/core.js",
        "assets/dist-js.js",
        "assets/dist-js.js",
        "assets/gemini.webp",
        "assets/i18n.js",
        "assets/index.css",
        "assets/index.js",
        "assets/openai.webp",
        "assets/preload-helper.js",
        "assets/settingsStore.js",
        "assets/uiStore.js",
        "assets/usePtyBridge.js",
        "favicon.svg",
        "index.html",
        "splashscreen.html",
      ].sort(),
      `built: ${files.join(", ")}`,
    );
  });

  it("start page: head in order, no inline script or style, one empty root", () => {
    const html = readFileSync(path.join(DIST_DIR, "index.html"), "utf8");
    assert.match(html, /^<!doctype html>\s*<html lang="en">/i);
    const tags = [...html.matchAll(/<(meta charset|link rel="icon"|meta name="viewport"|title|script|link rel="modulepreload"|link rel="stylesheet")[^>]*>/g)].map(
      (m) => m[1],
    );
    assert.deepEqual(tags.slice(0, 5), ["meta charset", 'link rel="icon"', 'meta name="viewport"', "title", "script"]);
    assert.equal(tags.filter((t) => t.includes("modulepreload")).length, 6);
    assert.equal(tags.at(-1), 'link rel="stylesheet"');
    assert.doesNotMatch(html, /<script(?![^>]*\bsrc=)[^>]*>/, "inline script");
    assert.doesNotMatch(html, /<style|style=/, "inline style");
    assert.match(html, /<body>\s*<div id="root"><\/div>\s*<\/body>/);
    for (const m of html.matchAll(/<(?:script|link rel="(?:modulepreload|stylesheet)")[^>]*>/g)) assert.match(m[0], /crossorigin/);
    const splash = readFileSync(path.join(DIST_DIR, "splashscreen.html"), "utf8");
    assert.match(splash, /<style nonce="__QUORVALA_STYLE_NONCE__">/);
  });

  it("tokens are dark by default and switch together under data-theme=light", async () => {
    const page = await openPage(browser, server.url);
    await page.waitForSelector("#root > *");
    const read = () =>
      page.evaluate(() => {
        const cs = getComputedStyle(document.documentElement);
        const probe = document.createElement("div");
        probe.className = "text-yoll-text-faint";
        document.body.appendChild(probe);
        const p = getComputedStyle(probe);
        const out = {
          bg: cs.getPropertyValue("--yoll-bg").trim(),
          accent: cs.getPropertyValue("--yoll-accent").trim(),
          stopped: cs.getPropertyValue("--yoll-stopped").trim(),
          faint: p.color,
          overflow: getComputedStyle(document.body).overflow,
        };
        probe.remove();
        return out;
      });
    await page.evaluate(() => document.documentElement.removeAttribute("data-theme"));
    const dark = await read();
    assert.equal(dark.bg, "#0c0a06");
    assert.equal(dark.accent, "#f0a52e");
    assert.equal(dark.faint, "rgb(133, 123, 108)");
    assert.equal(dark.overflow, "hidden");
    await page.evaluate(() => document.documentElement.setAttribute("data-theme", "light"));
    const light = await read();
    assert.equal(light.bg, "#fefcf8");
    assert.equal(light.accent, "#ba7517");
    assert.equal(light.stopped, "#9ca3af");
    assert.equal(light.faint, "rgb(168, 158, 140)");
    assert.deepEqual(page.errors, []);
    await page.context().close();
  });

  it("the root font size scales rem sizes", async () => {
    const page = await openPage(browser, server.url);
    await page.waitForSelector("#root > *");
    const width = await page.evaluate(async () => {
      const d = document.createElement("div");
      d.className = "w-4";
      document.body.appendChild(d);
      document.documentElement.style.fontSize = "10px";
      const small = d.getBoundingClientRect().width;
      document.documentElement.style.fontSize = "20px";
      const big = d.getBoundingClientRect().width;
      return [small, big];
    });
    assert.deepEqual(width, [10, 20]);
    await page.context().close();
  });

  it("logos: four files as square WebP images, opencode inside the main script", async () => {
    const assets = readdirSync(path.join(DIST_DIR, "assets"));
    const main = assets.find((f) => /^index-.*\.js$/.test(f));
    const script = readFileSync(path.join(DIST_DIR, "assets", main), "utf8");
    assert.match(script, /data:image\/webp;base64,/);
    const page = await openPage(browser, server.url);
    for (const kind of ["claude", "openai", "gemini", "cline"]) {
      const file = assets.find((f) => f.startsWith(`${kind}-`) && f.endsWith(".webp"));
      assert.ok(file, kind);
      const size = await page.evaluate(async (src) => {
        const img = new Image();
        img.src = src;
        await img.decode();
        return [img.naturalWidth, img.naturalHeight];
      }, `/assets/${file}`);
      assert.deepEqual(size, [1280, 1280], kind);
    }
    await page.context().close();
  });
});
