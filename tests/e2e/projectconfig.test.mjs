// Project configuration in the real window with real files: the setup dialog
// turns folders into projects (detected commands, the .gitignore switch, an
// empty folder, a folder that cannot be written, a broken yoll.yml replaced
// only after the GTK question is answered), the settings view edits a
// command, the add-command dialog numbers a taken name, and "Copy path"
// reaches the X clipboard. A yoll.yml written by hand keeps its comments and
// the bees added on disk through the page's changes; a file or folder that
// cannot be written leaves everything as it is and says why; a working folder
// that is not there is refused. Screenshots of the three views in both themes go
// to $QUORVALA_E2E_SHOTS (default: a folder in the temporary directory).
import { after, before, describe, it } from "node:test";
import assert from "node:assert/strict";
import { spawnSync } from "node:child_process";
import { chmodSync, existsSync, mkdirSync, mkdtempSync, readFileSync, realpathSync, rmSync, writeFileSync } from "node:fs";
import { tmpdir } from "node:os";
import { join } from "node:path";
import { click as clickAt, dialogs as gtkDialogs, tableCells, until as untilEvery } from "./desktop.mjs";
import { closeApp, start } from "./harness.mjs";

const shots = process.env.QUORVALA_E2E_SHOTS || join(tmpdir(), "quorvala-page-shots");
mkdirSync(shots, { recursive: true });
const sleep = (ms) => new Promise((r) => setTimeout(r, ms));
const read = (path) => readFileSync(path, "utf8");
const idSafe = (text) => text.replace(/[^a-zA-Z0-9\-/_:]/g, "_");
/** A screenshot once the window has painted what the page just drew. */
const shot = async (app, name) => {
  await sleep(400);
  await app.screenshot(join(shots, name));
};

const until = (fn, what, timeout = 15000) => untilEvery(fn, what, timeout, 100);

/** Answers the GTK question with the button of that name; returns the question's texts. */
async function answer(buttonName) {
  const dialog = await until(() => gtkDialogs()[0], "the question", 30000);
  clickAt(dialog.buttons.find((b) => b.name === buttonName));
  await until(() => gtkDialogs().length === 0, "the question to close");
  return dialog;
}

function windowNamed(title) {
  return spawnSync("xdotool", ["search", "--name", `^${title}$`], { encoding: "utf8" }).stdout.trim().split("\n")[0];
}

/** In the GTK file chooser of that title: types a path into its location field and opens it. */
async function chooseInGtk(title, path) {
  const win = await until(() => windowNamed(title), `the chooser "${title}"`, 30000);
  await sleep(500);
  // No window manager: the pointer and an explicit focus give the chooser the keys.
  spawnSync("xdotool", ["mousemove", "--window", win, "400", "300"]);
  spawnSync("xdotool", ["windowfocus", "--sync", win]);
  spawnSync("xdotool", ["key", "--window", win, "ctrl+l"]);
  await sleep(300);
  spawnSync("xdotool", ["type", "--window", win, path]);
  await sleep(500);
  spawnSync("xdotool", ["key", "--window", win, "Return"]);
  await until(() => !windowNamed(title), `the chooser "${title}" to close`);
}

/**
 * Makes a folder that nobody can write to: its mode, and when the tests run
 * as root (who writes anyway), the immutable flag. False when neither holds.
 */
function makeReadOnly(dir) {
  chmodSync(dir, 0o555);
  const writable = () => {
    try {
      writeFileSync(join(dir, ".probe"), "");
      rmSync(join(dir, ".probe"));
      return true;
    } catch {
      return false;
    }
  };
  if (!writable()) return true;
  spawnSync("chattr", ["+i", dir]);
  return !writable();
}

/** Makes one file unchangeable (the immutable flag); false when that is not possible here. */
function makeFileImmutable(file) {
  spawnSync("chattr", ["+i", file]);
  try {
    writeFileSync(file, readFileSync(file), { flag: "a" });
    return false;
  } catch {
    return true;
  }
}

function undoReadOnly(dir) {
  spawnSync("chattr", ["-i", dir]);
  try {
    chmodSync(dir, 0o755);
  } catch {
    // gone
  }
}

describe("project configuration in the real window", () => {
  let app;
  let work;
  let home;

  const click = (selector) =>
    app.exec(
      `const el = document.querySelector(arguments[0]);
       if (!el) throw new Error("no " + arguments[0]);
       el.click();`,
      [selector],
    );
  const exists = (selector) => app.exec("return !!document.querySelector(arguments[0])", [selector]);
  const waitFor = (selector, timeout = 15000) =>
    app.waitFor("return !!document.querySelector(arguments[0])", { args: [selector], timeout });
  const gone = (selector, timeout = 15000) =>
    app.waitFor("return !document.querySelector(arguments[0])", { args: [selector], timeout });
  const value = (selector) => app.exec("return document.querySelector(arguments[0]).value", [selector]);
  /** Sets a field's text as typing does, so React sees it. */
  const typeInto = (selector, text) =>
    app.exec(
      `const input = document.querySelector(arguments[0]);
       if (!input) throw new Error("no " + arguments[0]);
       const set = Object.getOwnPropertyDescriptor(HTMLInputElement.prototype, "value").set;
       input.focus();
       set.call(input, arguments[1]);
       input.dispatchEvent(new Event("input", { bubbles: true }));`,
      [selector, text],
    );
  /** Presses a key on a field (Enter ends an edit). */
  const pressOn = (selector, key) =>
    app.exec(
      `const el = document.querySelector(arguments[0]);
       el.dispatchEvent(new KeyboardEvent("keydown", { key: arguments[1], bubbles: true, cancelable: true }));`,
      [selector, key],
    );

  /** A new folder under the test's work folder. */
  const folder = (name, files = {}) => {
    const dir = join(work, name);
    mkdirSync(dir, { recursive: true });
    for (const [file, text] of Object.entries(files)) writeFileSync(join(dir, file), text);
    return dir;
  };

  /**
   * Add project with this folder; waits for `shows`, by default the setup
   * dialog's content (a folder that has a yoll.yml opens as a project instead).
   */
  async function addProject(dir, shows = '[data-dialog="setup-project"] [data-field="display-name"]') {
    // The folder chooser answers this once; later choosers are GTK's own.
    await app.exec(
      `const bridge = window.__QUORVALA__;
       const real = bridge.dialog.open;
       bridge.dialog.open = () => {
         bridge.dialog.open = real;
         return Promise.resolve(arguments[0]);
       };`,
      [dir],
    );
    await click("[data-add-project]");
    await waitFor(shows, 20000);
  }

  before(async () => {
    work = realpathSync(mkdtempSync(join(tmpdir(), "quorvala-e2e-projconf-")));
    home = join(work, "home");
    app = await start({ home, cwd: work, projects: [] });
    await waitFor("[data-add-project]", 20000);
  });
  after(async () => {
    await closeApp(app);
    if (work) {
      undoReadOnly(join(work, "locked"));
      rmSync(work, { recursive: true, force: true });
    }
  });

  it("a package's dev script becomes the Dev row; Create writes yoll.yml and .gitignore and opens the project", async () => {
    const dir = folder("web", { "package.json": '{"scripts":{"dev":"vite"}}', ".gitignore": "node_modules" });
    await addProject(dir);
    assert.equal(await value('[data-field="display-name"]'), "web");
    assert.equal(await value('[data-setup-row="0"] [data-row-field="name"]'), "Dev");
    assert.equal(await value('[data-setup-row="0"] [data-row-field="command"]'), "npm run dev");
    assert.equal(await app.exec(`return document.querySelector('[data-setup-row="0"] [data-row-field="auto-start"]').checked`), true);
    assert.equal(await exists('[data-setup-row="1"]'), false);
    assert.equal(await exists("[data-existing-config]"), false);
    await shot(app, "setup-dark.png");

    await click("[data-gitignore]");
    await click("[data-create]");
    await waitFor(`[data-project-group="${idSafe(dir)}"]`);
    assert.equal(read(join(dir, "yoll.yml")), 'name: web\n\nbees:\n  Dev:\n    command: "npm run dev"\n    auto_start: true\n\n');
    assert.equal(read(join(dir, ".gitignore")), "node_modules\nyoll.yml\n");
    assert.equal(existsSync(join(dir, "yoll.yml.bak")), false);
    assert.equal(await exists('[data-dialog="setup-project"]'), false);
  });

  it("an empty folder shows no commands and gets a file with no bees", async () => {
    const dir = folder("x");
    await addProject(dir);
    await waitFor("[data-no-commands]");
    await click("[data-create]");
    await waitFor(`[data-project-group="${idSafe(dir)}"]`);
    assert.equal(read(join(dir, "yoll.yml")), "name: x\n\nbees:\n");
  });

  it("a folder that cannot be written keeps the dialog open and writes nothing", async (t) => {
    const dir = folder("locked");
    if (!makeReadOnly(dir)) {
      t.skip("no way to make a folder read-only here");
      return;
    }
    try {
      await addProject(dir);
      await typeInto('[data-field="display-name"]', "Locked up");
      await click("[data-create]");
      await waitFor("[data-create-error]");
      assert.match(
        await app.exec("return document.querySelector('[data-create-error]').textContent"),
        new RegExp(`^Config error: Failed to write ${dir}/yoll.yml: (Permission denied|Operation not permitted)`),
      );
      assert.equal(await exists('[data-dialog="setup-project"]'), true);
      assert.equal(await value('[data-field="display-name"]'), "Locked up");
      assert.equal(existsSync(join(dir, "yoll.yml")), false);
      assert.equal(await exists(`[data-project-group="${idSafe(dir)}"]`), false);
      await click('[data-dialog="setup-project"] [data-cancel]');
      await gone('[data-dialog="setup-project"]');
    } finally {
      undoReadOnly(dir);
    }
  });

  it("a broken yoll.yml: the dialog says why, and it is replaced and kept as .bak only after confirming", async () => {
    const broken = "name: [oops\nbees:\n  Dev: {command: vite\n";
    const dir = folder("broken", { "yoll.yml": broken, "package.json": '{"scripts":{"start":"node ."}}' });
    await addProject(dir);
    await waitFor("[data-existing-error]");
    assert.match(await app.exec("return document.querySelector('[data-existing-error]').textContent"), /^Config error: Failed to parse YAML: /);
    await shot(app, "setup-existing-dark.png");

    await click("[data-create]");
    const question = await answer("Cancel");
    assert.ok(question.texts.includes(`${dir}/yoll.yml will be replaced. The current file is kept as yoll.yml.bak.`), question.texts.join(" | "));
    assert.deepEqual(question.buttons.map((b) => b.name).sort(), ["Cancel", "Replace"]);
    await sleep(500);
    assert.equal(read(join(dir, "yoll.yml")), broken);
    assert.equal(existsSync(join(dir, "yoll.yml.bak")), false);
    assert.equal(await exists('[data-dialog="setup-project"]'), true);

    await click("[data-create]");
    await answer("Replace");
    await gone('[data-dialog="setup-project"]');
    assert.equal(read(join(dir, "yoll.yml.bak")), broken);
    assert.equal(read(join(dir, "yoll.yml")), 'name: broken\n\nbees:\n  Start:\n    command: "npm start"\n    auto_start: true\n\n');
    // The project, open with its error until now, loads.
    await until(async () => !(await exists(`[data-project-group="${idSafe(dir)}"] [data-load-error]`)), "the project to load");
  });

  it("the settings view edits Dev's command in the file; Copy path reaches the X clipboard", async () => {
    const dir = join(work, "web");
    const id = idSafe(dir);
    await click(`[data-project-group="${id}"] [data-project-name]`);
    if (!(await exists("[data-project-settings]"))) await click(`[data-project-group="${id}"] [data-project-name]`);
    await waitFor(`[data-project-settings="${id}"]`);
    await shot(app, "project-settings-dark.png");

    await click(`[data-command-row="${id}/Dev"] [data-command-toggle]`);
    await click(`[data-command-row="${id}/Dev"] [data-edit="command"]`);
    const field = `[data-command-row="${id}/Dev"] [data-edit-field="command"]`;
    await waitFor(field);
    await typeInto(field, "npm run dev -- --port 5174");
    await pressOn(field, "Enter");
    await until(() => read(join(dir, "yoll.yml")).includes('    command: "npm run dev -- --port 5174"\n'), "the edit in the file");
    assert.equal(
      read(join(dir, "yoll.yml")),
      'name: web\n\nbees:\n  Dev:\n    command: "npm run dev -- --port 5174"\n    auto_start: true\n    auto_restart: false\n\n',
    );
    assert.deepEqual((await app.invoke("load_yoll_config", { path: join(dir, "yoll.yml") })).bees.Dev.command, "npm run dev -- --port 5174");

    await click("[data-copy-path]");
    await until(() => spawnSync("xclip", ["-o", "-selection", "clipboard"], { encoding: "utf8", timeout: 5000 }).stdout === dir, "the path on the clipboard");
  });

  it("adding Dev where Dev and Dev 2 are taken appends Dev 3", async () => {
    const dir = join(work, "web");
    const id = idSafe(dir);
    const addDev = async () => {
      await click(`[data-project-settings="${id}"] [data-add-command]`);
      await waitFor('[data-dialog="add-command"] [data-field="name"]');
      await typeInto('[data-dialog="add-command"] [data-field="name"]', "Dev");
      await typeInto('[data-dialog="add-command"] [data-field="command"]', "vite --port 5175");
      await click('[data-dialog="add-command"] [data-check="auto-start"]');
      await waitFor("[data-duplicate-warning]");
    };
    await addDev();
    await shot(app, "add-command-dark.png");
    await click('[data-dialog="add-command"] [data-confirm]');
    await gone('[data-dialog="add-command"]');
    await until(() => read(join(dir, "yoll.yml")).includes("  Dev 2:\n"), "Dev 2 in the file");
    await click(`[data-project-group="${id}"] [data-project-name]`);
    await waitFor(`[data-project-settings="${id}"]`);
    await addDev();
    await click('[data-dialog="add-command"] [data-confirm]');
    await gone('[data-dialog="add-command"]');
    await until(() => read(join(dir, "yoll.yml")).includes("  Dev 3:\n"), "Dev 3 in the file");
    assert.ok(read(join(dir, "yoll.yml")).endsWith('  Dev 3:\n    command: "vite --port 5175"\n\n'), read(join(dir, "yoll.yml")));
    // The back end reads the three entries back (WebDriver hands objects over in an order of its own).
    const bees = (await app.invoke("load_yoll_config", { path: join(dir, "yoll.yml") })).bees;
    assert.deepEqual(Object.keys(bees).sort(), ["Dev", "Dev 2", "Dev 3"]);
    assert.equal(bees["Dev 3"].command, "vite --port 5175");
  });

  it("the GTK choosers: the icon by its path, relative to the folder; the working folder by Browse", async () => {
    const dir = join(work, "web");
    const id = idSafe(dir);
    mkdirSync(join(dir, "assets"), { recursive: true });
    // A one-pixel PNG.
    writeFileSync(
      join(dir, "assets", "Logo.PNG"),
      Buffer.from("iVBORw0KGgoAAAANSUhEUgAAAAEAAAABCAYAAAAfFcSJAAAADUlEQVR4nGP4z8DwHwAFAAH/iZk9HQAAAABJRU5ErkJggg==", "base64"),
    );
    await click(`[data-project-group="${id}"] [data-project-name]`);
    if (!(await exists(`[data-project-settings="${id}"]`))) await click(`[data-project-group="${id}"] [data-project-name]`);
    await waitFor(`[data-project-settings="${id}"]`);
    writeFileSync(join(dir, "Shot.JPG"), "");
    writeFileSync(join(dir, "notes.txt"), "");
    await click("[data-customize-icon]");
    // It opens in the project's folder, whose images its "Images" filter lists
    // whatever the letter case of their names, with the folders and no other file.
    await until(() => tableCells().includes("Shot.JPG"), "Shot.JPG in the chooser's list");
    const listed = tableCells();
    assert.deepEqual(["Shot.JPG", "assets", "notes.txt", "package.json", "yoll.yml"].filter((f) => listed.includes(f)), ["Shot.JPG", "assets"]);
    await chooseInGtk("Choose project icon", join(dir, "assets", "Logo.PNG"));
    await until(() => read(join(dir, "yoll.yml")).startsWith('name: web\nicon: "assets/Logo.PNG"\n\nbees:\n'), "the icon in the file");
    await waitFor("[data-icon-preview]");
    // The sidebar shows it in place of the hexagon.
    await waitFor(`[data-project-group="${id}"] [data-project-header] img`);

    await click(`[data-project-settings="${id}"] [data-add-command]`);
    await waitFor('[data-dialog="add-command"] [data-browse]');
    await click('[data-dialog="add-command"] [data-browse]');
    await chooseInGtk("Select working directory", join(dir, "assets"));
    await until(async () => (await value('[data-dialog="add-command"] [data-field="working-dir"]')) === join(dir, "assets"), "the folder in the field");
    await click('[data-dialog="add-command"] [data-cancel]');
    await gone('[data-dialog="add-command"]');
  });

  describe("a yoll.yml the user keeps by hand", () => {
    const HAND = `# hand's bees -- KEEP THIS COMMENT
name: 'hand'   # quoted by hand
version: 3

bees:
  Dev:
    command: >-
      sleep
      300
    notes: ask before changing
  Worker: {command: "sleep 301", type: service}
`;
    const ADDED = "\n  # added while the app runs\n  Hand:\n    command: sleep 302\n";
    let dir;
    let id;
    const file = () => join(dir, "yoll.yml");
    const row = (key) => `[data-command-row="${id}/${key}"]`;
    /** The settings view of the hand project, with `key`'s row expanded. */
    async function expand(key) {
      if (!(await exists(`[data-project-settings="${id}"]`))) await click(`[data-project-group="${id}"] [data-project-name]`);
      if (!(await exists(`[data-project-settings="${id}"]`))) await click(`[data-project-group="${id}"] [data-project-name]`);
      await waitFor(`[data-project-settings="${id}"]`);
      if (!(await exists(`${row(key)}[data-expanded]`))) await click(`${row(key)} [data-command-toggle]`);
      await waitFor(`${row(key)} [data-setting="auto-restart"] [data-switch]`);
    }
    const checked = (key, setting) =>
      app.exec(`return document.querySelector(arguments[0]).getAttribute("aria-checked")`, [`${row(key)} [data-setting="${setting}"] [data-switch]`]);

    before(async () => {
      dir = folder("hand", { "yoll.yml": HAND });
      id = idSafe(dir);
      await addProject(dir, `[data-project-group="${id}"] [data-bee-row="${id}/Dev"]`);
    });
    after(() => {
      spawnSync("chattr", ["-i", join(dir, "yoll.yml")]);
      undoReadOnly(dir);
    });

    it("a switch flipped after the file was edited on disk changes one line; comments and the hand-added bee stay", async () => {
      writeFileSync(file(), HAND + ADDED);
      await expand("Dev");
      await click(`${row("Dev")} [data-setting="auto-restart"] [data-switch]`);
      const expected = (HAND + ADDED).replace("    notes: ask before changing\n", "    notes: ask before changing\n    auto_restart: true\n");
      await until(() => read(file()) === expected, "the switch in the file");
      await until(async () => (await checked("Dev", "auto-restart")) === "true", "the switch on");
      // The page holds the file as it is now: the bee added by hand is in the sidebar.
      await waitFor(`[data-bee-row="${id}/Hand"]`);
      const bees = (await app.invoke("load_yoll_config", { path: file() })).bees;
      assert.equal(bees.Dev.auto_restart, true);
      assert.equal(bees.Dev.command, "sleep 300");
      assert.equal(bees.Hand.command, "sleep 302");
      await shot(app, "project-settings-hand-dark.png");
    });

    it("a working folder that is not there is refused in the dialog; nothing is added or written", async () => {
      const before = read(file());
      await click(`[data-project-settings="${id}"] [data-add-command]`);
      await waitFor('[data-dialog="add-command"] [data-field="name"]');
      await typeInto('[data-dialog="add-command"] [data-field="name"]', "Ghost");
      await typeInto('[data-dialog="add-command"] [data-field="command"]', "pwd; sleep 100");
      await typeInto('[data-dialog="add-command"] [data-field="working-dir"]', "does/not/exist");
      await click('[data-dialog="add-command"] [data-confirm]');
      await waitFor("[data-working-dir-error]");
      await shot(app, "add-command-missing-folder-dark.png");
      assert.equal(await app.exec("return document.querySelector('[data-working-dir-error]').textContent"), "There is no folder does/not/exist");
      assert.equal(await exists('[data-dialog="add-command"]'), true);
      assert.equal(await exists(`[data-bee-row^="${id}/Ghost"]`), false);
      assert.equal(read(file()), before);
      await click('[data-dialog="add-command"] [data-cancel]');
      await gone('[data-dialog="add-command"]');
    });

    for (const [what, lock] of [
      ["a yoll.yml that cannot be changed", () => makeFileImmutable(file())],
      ["a folder that cannot be written", () => makeReadOnly(dir)],
    ]) {
      it(`${what}: the switch goes back, the reason shows, and a bee to save is not added`, async (t) => {
        const before = read(file());
        if (!lock()) {
          t.skip("no way to make it read-only here");
          return;
        }
        try {
          await expand("Worker");
          await click(`${row("Worker")} [data-setting="auto-start"] [data-switch]`);
          await waitFor(`${row("Worker")} [data-config-error]`);
          assert.match(
            await app.exec(`return document.querySelector(arguments[0]).textContent`, [`${row("Worker")} [data-config-error]`]),
            new RegExp(`^Config error: Failed to write ${file()}: (Permission denied|Operation not permitted)`),
          );
          assert.equal(await checked("Worker", "auto-start"), "false");
          await app.exec("document.querySelector(arguments[0]).scrollIntoView({ block: 'center' })", [`${row("Worker")} [data-config-error]`]);
          await shot(app, `project-settings-locked-${what.includes("folder") ? "folder" : "file"}-dark.png`);

          await click(`[data-project-settings="${id}"] [data-add-command]`);
          await waitFor('[data-dialog="add-command"] [data-field="name"]');
          await typeInto('[data-dialog="add-command"] [data-field="name"]', "Saved");
          await typeInto('[data-dialog="add-command"] [data-field="command"]', "sleep 303");
          await click('[data-dialog="add-command"] [data-confirm]');
          await waitFor("[data-save-error]");
          assert.equal(await exists(`[data-bee-row^="${id}/Saved"]`), false);
          await click('[data-dialog="add-command"] [data-cancel]');
          await gone('[data-dialog="add-command"]');
          assert.equal(read(file()), before);
        } finally {
          spawnSync("chattr", ["-i", file()]);
          undoReadOnly(dir);
        }
      });
    }
  });

  it("the three views in the light theme", async () => {
    await click("[data-theme-toggle]");
    await app.waitFor("return document.documentElement.getAttribute('data-theme') === 'light'");
    const dir = join(work, "web");
    const id = idSafe(dir);
    await click(`[data-project-group="${id}"] [data-project-name]`);
    await waitFor(`[data-project-settings="${id}"]`);
    await click(`[data-command-row="${id}/Dev"] [data-command-toggle]`);
    await shot(app, "project-settings-light.png");
    await click(`[data-project-settings="${id}"] [data-add-command]`);
    await waitFor('[data-dialog="add-command"]');
    await shot(app, "add-command-light.png");
    await click('[data-dialog="add-command"] [data-cancel]');
    await addProject(folder("light", { "Cargo.toml": "[package]\nname='light'\n", "compose.yml": "services: {}\n" }));
    assert.equal(await value('[data-setup-row="0"] [data-row-field="command"]'), "cargo watch -x run");
    assert.equal(await value('[data-setup-row="1"] [data-row-field="command"]'), "docker compose up");
    await shot(app, "setup-light.png");
    await click('[data-dialog="setup-project"] [data-cancel]');
    await gone('[data-dialog="setup-project"]');
  });
});
