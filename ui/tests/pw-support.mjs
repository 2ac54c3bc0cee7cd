// Page tests in a real browser: Debian's Chromium through playwright-core
// (never a downloaded browser), the built page served from dist/ on the
// loopback, and the recording fake of `window.__QUORVALA__` loaded first.
import { createServer } from "node:http";
import { readFile, stat } from "node:fs/promises";
import { existsSync } from "node:fs";
import path from "node:path";
import { fileURLToPath } from "node:url";
import { chromium } from "playwright-core";

const here = path.dirname(fileURLToPath(import.meta.url));
export const DIST_DIR = path.resolve(here, "../../dist");
export const FAKE_BRIDGE = path.join(here, "fake-bridge.js");
export const CHROMIUM = process.env.QUORVALA_CHROMIUM || "/usr/bin/chromium";

const TYPES = {
  ".html": "text/html; charset=utf-8",
  ".js": "text/javascript; charset=utf-8",
  ".css": "text/css; charset=utf-8",
  ".svg": "image/svg+xml",
  ".webp": "image/webp",
  ".png": "image/png",
  ".json": "application/json",
};

/** Serves dist/ on 127.0.0.1 at a free port; unknown paths get index.html. */
export async function serveDist(dir = DIST_DIR) {
  if (!existsSync(path.join(dir, "index.html"))) throw new Error(`no built page in ${dir}: run npm run build`);
  const requests = [];
  const server = createServer(async (req, res) => {
    const url = new URL(req.url, "http://127.0.0.1");
    requests.push(url.pathname);
    let file = path.normalize(path.join(dir, decodeURIComponent(url.pathname)));
    if (!file.startsWith(dir)) file = path.join(dir, "index.html");
    try {
      if ((await stat(file)).isDirectory()) file = path.join(file, "index.html");
    } catch {
      file = path.join(dir, "index.html");
    }
    try {
      const body = await readFile(file);
      res.writeHead(200, { "content-type": TYPES[path.extname(file)] || "application/octet-stream" });
      res.end(body);
    } catch {
      res.writeHead(404);
      res.end();
    }
  });
  await new Promise((resolve) => server.listen(0, "127.0.0.1", resolve));
  const { port } = server.address();
  return {
    url: `http://127.0.0.1:${port}/`,
    requests,
    close: () => new Promise((resolve) => server.close(resolve)),
  };
}

/** Headless Debian Chromium. */
export function launchChromium() {
  return chromium.launch({
    executablePath: CHROMIUM,
    headless: true,
    args: [
      "--headless",
      "--no-sandbox",
      "--disable-gpu",
      "--disable-background-networking",
      "--disable-component-update",
      "--disable-sync",
      "--no-first-run",
    ],
  });
}

/**
 * A new page with the fake bridge installed. `setup` (a function run in the
 * page before its scripts, after the fake exists) scripts replies:
 *   openPage(browser, url, () => __fake.reply("load_settings", "{}"))
 * `arg` is passed to `setup`. Page errors are collected in `page.errors`.
 * `prepare` (node side, given the page) runs before the page loads, after the
 * fake and `setup` are in place: to install a fake clock or further scripts.
 */
export async function openPage(browser, url, setup, arg, options = {}, prepare = null) {
  const context = await browser.newContext({ viewport: { width: 1200, height: 800 }, ...options });
  const page = await context.newPage();
  page.errors = [];
  page.on("pageerror", (e) => page.errors.push(String(e)));
  await page.addInitScript({ path: FAKE_BRIDGE });
  if (setup) await page.addInitScript(setup, arg);
  if (prepare) await prepare(page);
  await page.goto(url);
  return page;
}
