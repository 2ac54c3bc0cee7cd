// The project tools through the real window: git views, the .gitignore entry,
// project images, the GTK clipboard, dropped files and the path guard.
import { after, before, describe, it } from "node:test";
import assert from "node:assert/strict";
import { chmodSync, existsSync, mkdirSync, mkdtempSync, readFileSync, readdirSync, rmSync, statSync, writeFileSync } from "node:fs";
import { tmpdir } from "node:os";
import { basename, dirname, join } from "node:path";
import { deflateSync, inflateSync } from "node:zlib";
import { git, start } from "./harness.mjs";

// ---- a small PNG writer and reader ----
const CRC_TABLE = Array.from({ length: 256 }, (_, n) => {
  let c = n;
  for (let k = 0; k < 8; k++) c = c & 1 ? 0xedb88320 ^ (c >>> 1) : c >>> 1;
  return c >>> 0;
});
function crc32(buf) {
  let c = 0xffffffff;
  for (const b of buf) c = CRC_TABLE[(c ^ b) & 0xff] ^ (c >>> 8);
  return (c ^ 0xffffffff) >>> 0;
}
function chunk(type, data) {
  const out = Buffer.alloc(12 + data.length);
  out.writeUInt32BE(data.length, 0);
  out.write(type, 4, "latin1");
  data.copy(out, 8);
  out.writeUInt32BE(crc32(out.subarray(4, 8 + data.length)), 8 + data.length);
  return out;
}
const SIGNATURE = Buffer.from([137, 80, 78, 71, 13, 10, 26, 10]);
const CHANNELS = { 0: 1, 2: 3, 4: 2, 6: 4 };
function makePng(width, height, colorType, samples) {
  const ihdr = Buffer.alloc(13);
  ihdr.writeUInt32BE(width, 0);
  ihdr.writeUInt32BE(height, 4);
  ihdr[8] = 8;
  ihdr[9] = colorType;
  const stride = width * CHANNELS[colorType];
  const raw = Buffer.alloc((stride + 1) * height);
  for (let y = 0; y < height; y++) Buffer.from(samples.slice(y * stride, (y + 1) * stride)).copy(raw, y * (stride + 1) + 1);
  return Buffer.concat([SIGNATURE, chunk("IHDR", ihdr), chunk("IDAT", deflateSync(raw)), chunk("IEND", Buffer.alloc(0))]);
}
function readPng(buf) {
  assert.deepEqual(buf.subarray(0, 8), SIGNATURE);
  let pos = 8;
  let header;
  const idat = [];
  while (pos < buf.length) {
    const len = buf.readUInt32BE(pos);
    const type = buf.toString("latin1", pos + 4, pos + 8);
    const data = buf.subarray(pos + 8, pos + 8 + len);
    if (type === "IHDR") header = { width: data.readUInt32BE(0), height: data.readUInt32BE(4), depth: data[8], colorType: data[9] };
    if (type === "IDAT") idat.push(data);
    pos += 12 + len;
  }
  const bpp = CHANNELS[header.colorType];
  const stride = header.width * bpp;
  const raw = inflateSync(Buffer.concat(idat));
  const out = Buffer.alloc(stride * header.height);
  for (let y = 0; y < header.height; y++) {
    const filter = raw[y * (stride + 1)];
    for (let x = 0; x < stride; x++) {
      const v = raw[y * (stride + 1) + 1 + x];
      const a = x >= bpp ? out[y * stride + x - bpp] : 0;
      const b = y > 0 ? out[(y - 1) * stride + x] : 0;
      const c = x >= bpp && y > 0 ? out[(y - 1) * stride + x - bpp] : 0;
      let p = 0;
      if (filter === 1) p = a;
      else if (filter === 2) p = b;
      else if (filter === 3) p = (a + b) >> 1;
      else if (filter === 4) {
        const e = a + b - c, pa = Math.abs(e - a), pb = Math.abs(e - b), pc = Math.abs(e - c);
        p = pa <= pb && pa <= pc ? a : pb <= pc ? b : c;
      }
      out[y * stride + x] = (v + p) & 0xff;
    }
  }
  return { ...header, pixels: [...out] };
}

const rejection = async (promise) => {
  try {
    await promise;
  } catch (e) {
    return e.rejected;
  }
  throw new Error("resolved where a rejection was expected");
};

describe("project tools in the window", () => {
  let app;
  let work;
  let temp;
  before(async () => {
    work = mkdtempSync(join(tmpdir(), "quorvala-e2e-tools-"));
    temp = join(work, "tmp");
    mkdirSync(temp);
    const shell = join(work, "login-shell");
    writeFileSync(shell, `#!/bin/sh\necho SHELL=/usr/bin/fish\necho PATH=${process.env.PATH}\n`);
    chmodSync(shell, 0o755);
    app = await start({ env: { TMPDIR: temp, SHELL: shell } });
  });
  after(async () => {
    await app?.quit();
    rmSync(work, { recursive: true, force: true });
  });

  it("shows branches, remote and changes of a repository", async () => {
    const repo = join(work, "repo");
    mkdirSync(repo);
    git(repo, "init", "-q", "-b", "main");
    writeFileSync(join(repo, "é y.txt"), "one\n");
    writeFileSync(join(repo, "old.txt"), "a\nb\nc\nd\n");
    git(repo, "add", ".");
    git(repo, "commit", "-q", "-m", "init");
    git(repo, "branch", "dev");
    git(repo, "remote", "add", "origin", "https://me:t0ken@example.com/o/r.git");
    writeFileSync(join(repo, "é y.txt"), "one\ntwo\n");
    git(repo, "mv", "old.txt", "new.txt");
    writeFileSync(join(repo, "untracked.md"), "# hi\r\nthere");

    assert.deepEqual(await app.invoke("get_git_branch", { dir: repo }), { branch: "main", dirty: true, hasUpstream: false });
    assert.deepEqual(await app.invoke("get_git_branches", { dir: repo }), { branches: ["dev", "main"], current: "main" });
    assert.equal(await app.invoke("get_git_remote_url", { dir: repo }), "https://example.com/o/r");

    const changes = await app.invoke("get_git_changes", { dir: repo });
    // Key order as the page sees it (WebDriver's own transport does not keep it).
    const keys = await app.execAsync(
      `const done = arguments[arguments.length - 1];
       window.__QUORVALA__.invoke("get_git_changes", { dir: arguments[0] })
         .then((v) => done(JSON.stringify([Object.keys(v), Object.keys(v.files[0])])), (e) => done(String(e)));`,
      [repo],
    );
    assert.equal(keys, JSON.stringify([["files", "diff", "totalInsertions", "totalDeletions", "hasChanges"],
      ["path", "status", "insertions", "deletions"]]));
    assert.deepEqual(changes.files, [
      { path: "new.txt", status: "renamed", insertions: 0, deletions: 0 },
      { path: "é y.txt", status: "modified", insertions: 1, deletions: 0 },
      { path: "untracked.md", status: "untracked", insertions: 2, deletions: 0 },
    ]);
    assert.equal(changes.totalInsertions, 3);
    assert.equal(changes.hasChanges, true);
    for (const f of changes.files) assert.ok(changes.diff.includes(`diff --git a/${f.path} b/${f.path}\n`), f.path);
    assert.ok(changes.diff.endsWith("+++ b/untracked.md\n@@ -0,0 +1,2 @@\n+# hi\n+there\n"));

    assert.equal(await rejection(app.invoke("switch_git_branch", { dir: repo, branch: "-b" })),
      "PTY error: Failed to switch branch: '-b' is not a valid branch name");
    assert.equal(await rejection(app.invoke("switch_git_branch", { dir: repo, branch: "nope" })),
      "PTY error: Failed to switch branch: fatal: invalid reference: nope");
    assert.equal(await app.invoke("switch_git_branch", { dir: repo, branch: "dev" }), null);
    assert.equal((await app.invoke("get_git_branch", { dir: repo })).branch, "dev");
    assert.equal(await rejection(app.invoke("get_git_changes", { dir: join(work, "missing") })),
      `Config error: Directory not found: ${join(work, "missing")}`);
  });

  it("keeps the .gitignore entry and reads project images", async () => {
    const proj = join(work, "proj");
    mkdirSync(join(proj, "assets", "icons"), { recursive: true });
    mkdirSync(join(proj, "node_modules"));
    writeFileSync(join(proj, "Logo.PNG"), makePng(1, 1, 6, [1, 2, 3, 4]));
    writeFileSync(join(proj, "assets", "icons", "a.svg"), "<svg/>");
    writeFileSync(join(proj, "node_modules", "x.png"), "");
    writeFileSync(join(proj, ".gitignore"), "dist");

    assert.equal(await app.invoke("check_gitignore_yoll", { dir: proj }), false);
    assert.equal(await app.invoke("set_gitignore_yoll", { dir: proj, ignore: true }), null);
    assert.equal(readFileSync(join(proj, ".gitignore"), "utf8"), "dist\nyoll.yml\n");
    assert.equal(await app.invoke("check_gitignore_yoll", { dir: proj }), true);
    assert.equal(await app.invoke("set_gitignore_yoll", { dir: proj, ignore: false }), null);
    assert.equal(readFileSync(join(proj, ".gitignore"), "utf8"), "dist\n");

    assert.deepEqual(await app.invoke("list_project_images", { dir: proj }), ["Logo.PNG", "assets/icons/a.svg"]);
    assert.equal(await app.invoke("read_image_base64", { path: join(proj, "assets/icons/a.svg") }),
      "data:image/svg+xml;base64,PHN2Zy8+");
    assert.equal(await rejection(app.invoke("read_image_base64", { path: join(proj, ".gitignore") })),
      `Config error: Not an image file: ${join(proj, ".gitignore")}`);
  });

  it("moves text and images through the GTK clipboard", async () => {
    const clipDir = join(temp, "quorvala-clipboard");

    // Text copied by the page is what the back end reads.
    const copied = await app.exec(
      `const t = document.createElement("textarea");
       t.value = "from the page ✓";
       document.body.appendChild(t);
       t.select();
       const ok = document.execCommand("copy");
       t.remove();
       return ok;`,
    );
    assert.equal(copied, true);
    assert.equal(await app.invoke("read_clipboard_text"), "from the page ✓");
    assert.equal(await app.invoke("read_clipboard_image"), "");
    assert.equal(existsSync(clipDir), false);

    // An RGB PNG goes on the clipboard opaque and comes back as RGBA.
    const rgb = join(work, "rgb.png");
    writeFileSync(rgb, makePng(2, 2, 2, [255, 0, 0, 0, 255, 0, 0, 0, 255, 10, 20, 30]));
    assert.equal(await app.invoke("copy_image_to_clipboard", { path: rgb }), null);
    assert.equal(await app.invoke("read_clipboard_text"), "");
    const path = await app.invoke("read_clipboard_image");
    assert.equal(dirname(path), clipDir);
    assert.match(basename(path), /^clipboard-\d+\.png$/);
    assert.equal(statSync(path).mode & 0o777, 0o600);
    assert.equal(statSync(clipDir).mode & 0o777, 0o700);
    const back = readPng(readFileSync(path));
    assert.deepEqual([back.width, back.height, back.depth, back.colorType], [2, 2, 8, 6]);
    assert.deepEqual(back.pixels, [255, 0, 0, 255, 0, 255, 0, 255, 0, 0, 255, 255, 10, 20, 30, 255]);

    // A second capture within the same second gets a name of its own.
    const again = await app.invoke("read_clipboard_image");
    assert.notEqual(again, path);

    // A grayscale PNG leaves the clipboard as it was.
    const gray = join(work, "gray.png");
    writeFileSync(gray, makePng(1, 1, 0, [128]));
    assert.equal(await app.invoke("copy_image_to_clipboard", { path: gray }), null);
    assert.deepEqual(readPng(readFileSync(await app.invoke("read_clipboard_image"))).pixels, back.pixels);

    const jpeg = join(work, "photo.png");
    writeFileSync(jpeg, Buffer.from([0xff, 0xd8, 0xff, 0xe0, 0, 16, 74, 70, 73, 70]));
    assert.match(await rejection(app.invoke("copy_image_to_clipboard", { path: jpeg })), /^PTY error: PNG decode error: /);
    assert.match(await rejection(app.invoke("copy_image_to_clipboard", { path: join(work, "none.png") })),
      /^IO error: No such file or directory/);

    const saved = await app.invoke("save_clipboard_image", { data: [1, 2, 3, 0, 255], extension: "JPEG" });
    assert.match(basename(saved), /^clipboard-\d+-\d+\.jpeg$/);
    assert.deepEqual([...readFileSync(saved)], [1, 2, 3, 0, 255]);
    assert.equal(await rejection(app.invoke("save_clipboard_image", { data: [], extension: "svg" })),
      "Invalid input: Unsupported image extension: svg");
  });

  it("copies dropped files and guards the paths it opens", async () => {
    const src = join(work, "Shot.JPG");
    writeFileSync(src, "bytes");
    const copies = await Promise.all([1, 2, 3].map(() => app.invoke("copy_file_to_temp", { sourcePath: src })));
    assert.equal(new Set(copies).size, 3);
    for (const c of copies) {
      assert.equal(dirname(c), join(temp, "quorvala-drops"));
      assert.match(basename(c), /^drop-\d+\.JPG$/);
      assert.equal(readFileSync(c, "utf8"), "bytes");
      assert.equal(statSync(c).mode & 0o777, 0o600);
    }
    assert.match(await rejection(app.invoke("copy_file_to_temp", { sourcePath: join(work, "gone.txt") })),
      /^IO error: No such file or directory/);
    assert.equal(readdirSync(join(temp, "quorvala-drops")).length, 3);

    for (const [cmd, args] of [["reveal_in_finder", { path: "/etc/passwd" }], ["open_in_editor", { path: "/etc/passwd", editor: "Zed" }]]) {
      assert.equal(await rejection(app.invoke(cmd, args)), "Config error: Access to sensitive system paths is not allowed");
    }
    assert.match(await rejection(app.invoke("reveal_in_finder", { path: join(work, "missing") })),
      /^Config error: Failed to resolve path: No such file or directory/);
    assert.equal(await app.invoke("get_user_shell"), "/usr/bin/fish");
  });
});
