// The project configuration views with the recording fake: the project
// settings view, the add-command dialog and the setup dialog. Every yoll.yml
// text the page sends equals, byte for byte, what the writers make of the
// values it means; failures are handled as the user expects; bees kept only
// in the page never touch the file; starts go through the one start path.
import { test } from "node:test";
import assert from "node:assert/strict";
import {
  SHOP,
  THREE_COMMANDS,
  callsOf,
  config,
  eventually,
  eventuallyRunning,
  menu,
  rightClickAt,
  row,
  shopConfig,
  sleep,
  startsAndKills,
  threeCommandsConfig,
  useBrowser,
  workspaceSettings,
  writtenTo,
} from "./helpers.mjs";
import { writers } from "./writers.mjs";

const ctx = useBrowser();
const clone = (v) => JSON.parse(JSON.stringify(v));
const view = (page) => page.locator("[data-project-settings]");
const dialog = (page, id) => page.locator(`[data-dialog="${id}"]`);
const commandRow = (page, beeId) => page.locator(`[data-command-row="${beeId}"]`);

/** The texts written to yoll.yml so far, with their paths. */
async function writes(page) {
  return (await callsOf(page, "update_yoll_config")).map((c) => ({ path: c.path, text: c.configYaml }));
}

/** Opens the active project's settings through its name in the sidebar. */
async function openSettings(page, projectId = "/w/shop") {
  const name = page.locator(`[data-project-group="${projectId}"] [data-project-name]`);
  await name.click();
  if ((await view(page).count()) === 0) await name.click();
  await view(page).waitFor();
}

async function expand(page, beeId) {
  await commandRow(page, beeId).locator("[data-command-toggle]").click();
  await commandRow(page, beeId).locator('[data-setting="auto-start"]').waitFor();
}

test("the add-command dialog writes writer B's text; a taken name is numbered", async (t) => {
  const withDevs = config("shop", [
    ["Claude", { command: "claude", type: "agent" }],
    ["Dev", { command: "npm run dev", auto_start: true }],
    ["Dev 2", { command: "npm run dev -- --port 2", env: { PORT: "2" } }],
  ]);

  await t.test("saved to the file: Dev with Dev and Dev 2 present becomes Dev 3, and starts once", async () => {
    const page = await ctx.start({ configs: { [SHOP]: withDevs } });
    await page.locator('[data-project-group="/w/shop"] [data-bee-section="Commands"] [data-section-add]').click();
    const d = dialog(page, "add-command");
    await d.waitFor();
    assert.equal(await d.locator("[data-type]").getAttribute("data-type"), "command");
    // The name field has the focus; typing a taken name shows the warning.
    await page.keyboard.type("Dev");
    await d.locator("[data-duplicate-warning]").waitFor();
    assert.equal(await d.locator("[data-duplicate-warning]").innerText(), "A bee with this name already exists in yoll.yml");
    await d.locator('[data-field="command"]').fill("  npm run dev -- --port 3 ");
    await d.locator('[data-check="auto-restart"]').check();
    await d.locator("[data-confirm]").click();
    await d.waitFor({ state: "detached" });

    const added = page.locator('[data-bee-row^="/w/shop/Dev_3-"]');
    await added.waitFor();
    assert.equal(await added.getAttribute("data-active"), "true");
    const expected = clone(withDevs);
    expected.bees["Dev 3"] = { command: "npm run dev -- --port 3", auto_start: true, auto_restart: true };
    const text = writers.serializeConfigCompact(expected);
    assert.deepEqual(await writes(page), [{ path: SHOP, text }]);
    assert.ok(text.endsWith('  Dev 3:\n    command: "npm run dev -- --port 3"\n    auto_start: true\n    auto_restart: true\n\n'));
    // Auto-start: spawned once, with its entry's configuration.
    const id = await added.getAttribute("data-bee-row");
    await eventually(async () => (await added.getAttribute("data-status")) === "running", "Dev 3 runs");
    await sleep(400);
    const spawns = (await callsOf(page, "spawn_bee")).filter((c) => c.beeId === id);
    assert.equal(spawns.length, 1);
    assert.equal(spawns[0].config.command, "npm run dev -- --port 3");
    assert.equal(spawns[0].config.auto_restart, true);
    assert.deepEqual((await callsOf(page, "kill_bee")).filter((c) => c.beeId === id), []);
  });

  await t.test("an agent named by its command's first word; the Browse chooser fills the folder", async () => {
    const page = await ctx.start({ configs: { [SHOP]: withDevs }, dialogOpen: "/w/shop/web" });
    await page.locator('[data-project-group="/w/shop"] [data-bee-section="Agents"] [data-section-add]').click();
    const d = dialog(page, "add-command");
    // The first enabled tool comes prefilled; another command drops its name.
    assert.match(await d.locator('[data-field="command"]').inputValue(), /^claude\b/);
    assert.equal(await d.locator('[data-tool-chip="Claude"]').getAttribute("data-selected"), "true");
    await d.locator('[data-field="command"]').fill("aider --model x");
    assert.equal(await d.locator("[data-tool-chip][data-selected]").count(), 0);
    // The agent is kept locally by default; choose the file.
    await d.locator('[data-save-choice="config"]').check();
    await d.locator('[data-check="auto-start"]').uncheck();
    await d.locator("[data-browse]").click();
    await eventually(async () => (await d.locator('[data-field="working-dir"]').inputValue()) === "/w/shop/web", "folder");
    assert.deepEqual(await callsOf(page, "dialog.open"), [
      { directory: true, title: "Select working directory", defaultPath: "/w/shop" },
    ]);
    await d.locator("[data-confirm]").click();
    await page.locator('[data-bee-row^="/w/shop/Aider-"]').waitFor();
    const expected = clone(withDevs);
    expected.bees.Aider = { command: "aider --model x", auto_start: false, auto_restart: false, type: "agent", working_dir: "/w/shop/web" };
    assert.deepEqual(await writes(page), [{ path: SHOP, text: writers.serializeConfigCompact(expected) }]);
    // An agent's terminal starts it when shown; no start was asked on top of that.
    const id = await page.locator('[data-bee-row^="/w/shop/Aider-"]').getAttribute("data-bee-row");
    await sleep(400);
    assert.equal((await callsOf(page, "spawn_bee")).filter((c) => c.beeId === id).length, 1);
    assert.deepEqual((await callsOf(page, "kill_bee")).filter((c) => c.beeId === id), []);
  });
});

test("store locally only writes nothing, and such a bee never touches the file's entry of the same name", async () => {
  const page = await ctx.start();
  await rightClickAt(page, "[data-project-header]", 150, 150);
  await menu(page).getByText("Add command...", { exact: true }).click();
  const d = dialog(page, "add-command");
  await d.locator('[data-field="name"]').fill("Test");
  await d.locator('[data-field="command"]').fill("npm run test:local");
  await d.locator('[data-save-choice="local"]').check();
  // Kept locally, no warning and no restart choice.
  assert.equal(await d.locator("[data-duplicate-warning]").count(), 0);
  assert.equal(await d.locator('[data-check="auto-restart"]').isDisabled(), true);
  await d.locator('[data-check="auto-start"]').uncheck();
  await d.locator("[data-confirm]").click();
  const local = page.locator('[data-bee-row^="/w/shop/Test-"]');
  await local.waitFor();
  const localId = await local.getAttribute("data-bee-row");
  assert.deepEqual(await writes(page), []);

  // In the settings view its switches are disabled; a command edit stays in the page.
  await openSettings(page);
  await expand(page, localId);
  const localRow = commandRow(page, localId);
  assert.equal(await localRow.locator('[data-setting="auto-start"] [data-switch]').isDisabled(), true);
  assert.equal(await localRow.locator('[data-setting="auto-restart"] [data-switch]').isDisabled(), true);
  assert.equal(await localRow.locator("[data-storage]").getAttribute("data-storage"), "page");
  await localRow.locator('[data-edit="command"]').click();
  await localRow.locator('[data-edit-field="command"]').fill("npm run test:watch");
  await localRow.locator('[data-edit-field="command"]').press("Enter");
  await localRow.locator("[data-row-command]").getByText("npm run test:watch").waitFor();
  // The config bee of that name is untouched and its switch still works.
  await expand(page, "/w/shop/Test");
  const configRow = commandRow(page, "/w/shop/Test");
  assert.equal(await configRow.locator("[data-row-command]").innerText(), "npm test");
  assert.deepEqual(await writes(page), []);

  // Removing the local bee keeps the file's Test entry.
  await rightClickAt(page, `[data-bee-row="${localId}"]`, 200, 200);
  await menu(page).getByText("Remove", { exact: true }).click();
  await local.waitFor({ state: "detached" });
  await sleep(200);
  assert.deepEqual(await writes(page), []);
  await row(page, "/w/shop/Test").waitFor();
});

test("the settings view writes writer A's text for edits and switches", async (t) => {
  await t.test("a command edit and an auto-restart switch", async () => {
    const page = await ctx.start();
    await openSettings(page);
    assert.equal(await page.locator("[data-window-title]").innerText(), "shop · Quorvala");
    await expand(page, "/w/shop/Dev");
    const dev = commandRow(page, "/w/shop/Dev");
    await dev.locator('[data-edit="command"]').click();
    await dev.locator('[data-edit-field="command"]').fill("npm run dev -- --port 5174");
    await dev.locator('[data-edit-field="command"]').press("Enter");
    const edited = clone(shopConfig);
    edited.bees.Dev.command = "npm run dev -- --port 5174";
    await eventually(async () => (await writes(page)).length === 1, "the edit is written");
    assert.deepEqual(await writes(page), [{ path: SHOP, text: writers.serializeProjectConfig(edited) }]);
    // The row and the sidebar show the new command.
    await dev.locator("[data-row-command]").getByText("npm run dev -- --port 5174").waitFor();

    await expand(page, "/w/shop/Test");
    await commandRow(page, "/w/shop/Test").locator('[data-setting="auto-restart"] [data-switch]').click();
    edited.bees.Test.auto_restart = true;
    await eventually(async () => (await writes(page)).length === 2, "the switch is written");
    assert.deepEqual((await writes(page))[1], { path: SHOP, text: writers.serializeProjectConfig(edited) });
    assert.equal(await commandRow(page, "/w/shop/Test").locator('[data-setting="auto-restart"] [data-switch]').getAttribute("aria-checked"), "true");

    // The same command again, a blank one, or Escape write nothing.
    for (const [text, key] of [["npm run dev -- --port 5174", "Enter"], ["   ", "Enter"], ["vite", "Escape"]]) {
      await dev.locator('[data-edit="command"]').click();
      await dev.locator('[data-edit-field="command"]').fill(text);
      await dev.locator('[data-edit-field="command"]').press(key);
    }
    await sleep(200);
    assert.equal((await writes(page)).length, 2);
  });

  await t.test("the project name: trimmed, never blank, Escape keeps it", async () => {
    const page = await ctx.start();
    await openSettings(page);
    const rename = async (text, key) => {
      await view(page).locator("[data-project-settings-name]").click();
      await view(page).locator("[data-project-name-field]").fill(text);
      await view(page).locator("[data-project-name-field]").press(key);
    };
    await rename("   ", "Enter");
    await rename("Elsewhere", "Escape");
    await rename("shop", "Enter");
    await sleep(200);
    assert.deepEqual(await writes(page), []);
    assert.equal(await view(page).locator("[data-project-settings-name]").innerText(), "shop");
    await rename("  Shop Two  ", "Enter");
    await eventually(async () => (await writes(page)).length === 1, "the name is written");
    assert.deepEqual(await writes(page), [{ path: SHOP, text: writers.serializeProjectConfig({ ...clone(shopConfig), name: "Shop Two" }) }]);
    await page.locator('[data-project-group="/w/shop"] [data-project-name]').getByText("Shop Two").waitFor();
  });

  await t.test("the icon chooser: Images filter, a path inside the folder stored relative", async () => {
    const page = await ctx.start({ dialogOpen: "/w/shop/assets/logo.png" });
    await page.evaluate(() => __fake.reply("read_image_base64", (a) => `data:image/png;base64,${btoa(a.path)}`));
    await openSettings(page);
    await view(page).locator("[data-customize-icon]").click();
    await eventually(async () => (await writes(page)).length === 1, "the icon is written");
    assert.deepEqual(await callsOf(page, "dialog.open"), [
      {
        title: "Choose project icon",
        defaultPath: "/w/shop",
        filters: [{ name: "Images", extensions: ["png", "jpg", "jpeg", "svg", "ico", "webp", "gif"] }],
      },
    ]);
    assert.deepEqual(await writes(page), [
      { path: SHOP, text: writers.serializeProjectConfig({ ...clone(shopConfig), icon: "assets/logo.png" }) },
    ]);
    const preview = view(page).locator("[data-icon-preview]");
    await preview.waitFor();
    assert.equal(await preview.getAttribute("src"), `data:image/png;base64,${Buffer.from("/w/shop/assets/logo.png").toString("base64")}`);
  });
});

test("Exclude from Git: a rejected change turns the switch back", async () => {
  const page = await ctx.start();
  await page.evaluate(() => {
    __fake.reply("check_gitignore_yoll", false);
    __fake.reject("set_gitignore_yoll", "IO error: Permission denied (os error 13)");
  });
  await openSettings(page);
  const sw = view(page).locator('[data-setting="gitignore"] [data-switch]');
  await sw.click();
  await eventually(async () => (await callsOf(page, "set_gitignore_yoll")).length === 1, "the change is asked");
  await eventually(async () => (await sw.getAttribute("aria-checked")) === "false", "the switch goes back");
  assert.deepEqual(await callsOf(page, "set_gitignore_yoll"), [{ dir: "/w/shop", ignore: true }]);
  // Accepted: it stays.
  await page.evaluate(() => __fake.reply("set_gitignore_yoll", null));
  await sw.click();
  await sleep(200);
  assert.equal(await sw.getAttribute("aria-checked"), "true");
});

test("Start all shows the bees at 0, 300 and 600 ms and starts each once", async () => {
  const page = await ctx.start({ configs: { [SHOP]: threeCommandsConfig } });
  await openSettings(page);
  // Record when each row becomes the active one.
  await page.evaluate(() => {
    window.__activations = [];
    new MutationObserver((records) => {
      for (const r of records) {
        if (r.target.getAttribute("data-active") === "true") {
          window.__activations.push([r.target.getAttribute("data-bee-row"), performance.now() - window.__clicked]);
        }
      }
    }).observe(document.querySelector("[data-sidebar]"), { subtree: true, attributes: true, attributeFilter: ["data-active"] });
    window.__clicked = performance.now();
    document.querySelector("[data-start-all]").click();
  });
  await eventuallyRunning(page, THREE_COMMANDS);
  await eventually(async () => (await page.evaluate(() => window.__activations.length)) === 3, "three activations");
  await sleep(500);
  const activations = await page.evaluate(() => window.__activations);
  assert.deepEqual(activations.map(([id]) => id), ["/w/shop/T1", "/w/shop/T2", "/w/shop/T3"]);
  const [a, b, c] = activations.map(([, at]) => at);
  // Timers fire at their time or later (a busy machine makes them late), never
  // earlier: the first, due at once, comes before the second's 300 ms.
  assert.ok(a < 290, `first at ${a}`);
  assert.ok(b >= 290 && b < 1500, `second at ${b}`);
  assert.ok(c >= 590 && c < 2500, `third at ${c}`);
  // Each spawned once, none killed; the view has given way to the last terminal.
  assert.deepEqual((await startsAndKills(page)).spawns, { "/w/shop/T1": 1, "/w/shop/T2": 1, "/w/shop/T3": 1 });
  assert.deepEqual(await callsOf(page, "kill_bee"), []);
  assert.equal(await view(page).count(), 0);
  assert.equal(await row(page, "/w/shop/T3").getAttribute("data-active"), "true");
});

// The dialog takes the keyboard once it has put its caret in `field`: keys
// typed before that would go to the page behind it.
const focusOn = (page, field) =>
  page.waitForFunction((f) => document.activeElement?.getAttribute("data-field") === f, field);

test("Ctrl+D and Ctrl+E open the dialog for the active project; Ctrl+Enter adds off a Mac", async (t) => {
  await t.test("Linux", async () => {
    const page = await ctx.start({ platform: "Linux x86_64", settings: workspaceSettings([SHOP], { agentTools: [] }) });
    await page.keyboard.press("Control+e");
    const d = dialog(page, "add-command");
    await d.waitFor();
    assert.equal(await d.locator("[data-type]").getAttribute("data-type"), "agent");
    await page.keyboard.press("Escape");
    await d.waitFor({ state: "detached" });
    await page.keyboard.press("Control+d");
    await d.locator('[data-type="command"]').waitFor();
    await focusOn(page, "name");
    await page.keyboard.type("Logs");
    await d.locator('[data-field="command"]').fill("tail -f log");
    await d.locator('[data-field="command"]').press("Control+Enter");
    await d.waitFor({ state: "detached" });
    await page.locator('[data-bee-row^="/w/shop/Logs-"]').waitFor();
    assert.equal((await writes(page)).length, 1);
  });

  await t.test("Mac: Cmd+Enter adds, Ctrl+Enter does not", async () => {
    const page = await ctx.start({ platform: "MacIntel" });
    await page.keyboard.press("Meta+d");
    const d = dialog(page, "add-command");
    await focusOn(page, "name");
    await page.keyboard.type("Logs");
    await d.locator('[data-field="command"]').fill("tail -f log");
    await d.locator('[data-field="command"]').press("Control+Enter");
    await sleep(200);
    assert.equal(await d.count(), 1);
    await d.locator('[data-field="command"]').press("Meta+Enter");
    await d.waitFor({ state: "detached" });
    assert.equal((await writes(page)).length, 1);
  });

  await t.test("without an active project nothing opens", async () => {
    const page = await ctx.start({ settings: workspaceSettings([]), waitForRows: false });
    await page.locator("[data-sidebar]").waitFor();
    await page.keyboard.press("Control+d");
    await page.keyboard.press("Control+e");
    await sleep(200);
    assert.equal(await dialog(page, "add-command").count(), 0);
  });
});

test("a terminal shown behind the add-command dialog leaves the keys to it; the added bee's terminal takes them after", async () => {
  // The page runs on a paused clock: the active bee's pane, which waits for
  // a drawn frame, is shown only once the dialog is open.
  const page = await ctx.start({ clock: true, platform: "Linux x86_64", settings: workspaceSettings([SHOP], { agentTools: [] }) });
  assert.equal(await page.locator("[data-pane-layer]").count(), 0);
  await page.keyboard.press("Control+d");
  const d = dialog(page, "add-command");
  await focusOn(page, "name");
  await page.clock.runFor(1000);
  const shown = page.locator("[data-pane-layer][data-visible]");
  await shown.waitFor();
  const behind = await shown.getAttribute("data-pane-layer");
  const focused = () => page.evaluate(() => document.activeElement?.getAttribute("data-field") ?? document.activeElement?.className);
  assert.equal(await focused(), "name");
  await page.keyboard.type("Logs");
  await d.locator('[data-field="command"]').fill("tail -f log");
  await d.locator('[data-field="command"]').press("Control+Enter");
  await d.waitFor({ state: "detached" });
  const added = page.locator('[data-bee-row^="/w/shop/Logs-"]');
  await added.waitFor();
  const id = await added.getAttribute("data-bee-row");
  assert.deepEqual(await writtenTo(page, behind), []);
  await page.clock.runFor(1000);
  await eventually(
    () => page.locator(`[data-pane-layer="${id}"]`).evaluate((el) => el.contains(document.activeElement)),
    "the added bee's terminal has the focus",
  );
});

/** A page whose Add project offers the folder /w/fresh, with the back end's answers for it. */
async function freshFolder(options = {}) {
  const page = await ctx.start({ dialogOpen: "/w/fresh", clock: options.clock });
  await page.evaluate((o) => {
    const files = new Map(Object.entries(o.files ?? {}));
    __fake.reply("path_exists", (a) => files.has(a.path) || a.path === "/w/fresh");
    __fake.reply("load_yoll_config", (a) => {
      if (a.path === "/w/shop/yoll.yml") return { name: "shop", bees: {} };
      if (!files.has(a.path)) return Promise.reject(`Config error: Failed to read ${a.path}: No such file or directory (os error 2)`);
      const text = files.get(a.path);
      return text.startsWith("name: [") ? Promise.reject("Config error: Failed to parse YAML: bad name") : { name: "fresh", bees: {} };
    });
    __fake.reply("create_yoll_config", (a) => {
      if (o.createFails) return Promise.reject(`Config error: Failed to write ${a.path}: Permission denied (os error 13)`);
      files.set(a.path, a.configYaml);
      return null;
    });
    __fake.reply("detect_project_stack", { name: "fresh", bees: [{ name: "Dev", command: "npm run dev", type: "command" }] });
    __fake.reply("list_project_images", ["assets/logo.png", "broken.png"]);
    __fake.reply("read_image_base64", (a) =>
      a.path === "/w/fresh/assets/logo.png" ? "data:image/png;base64,AAAA" : Promise.reject("Config error: Image too large"),
    );
    __fake.clearCalls();
  }, options);
  await page.locator("[data-add-project]").click();
  const d = dialog(page, "setup-project");
  await d.locator('[data-field="display-name"]').waitFor();
  return { page, d };
}

test("the setup dialog writes writer C's text, numbers rows that share a name, and loads the project", async () => {
  const { page, d } = await freshFolder();
  assert.equal(await d.locator('[data-field="display-name"]').inputValue(), "fresh");
  assert.equal(await d.locator("[data-existing-config]").count(), 0);
  assert.equal(await d.locator('[data-setup-row="0"] [data-row-field="name"]').inputValue(), "Dev");
  assert.equal(await d.locator('[data-setup-row="0"] [data-row-field="command"]').inputValue(), "npm run dev");
  assert.equal(await d.locator('[data-setup-row="0"] [data-row-field="auto-start"]').isChecked(), true);
  // Only the image that could be read is offered.
  await d.locator("[data-choose-icon]").click();
  assert.deepEqual(await d.locator("[data-image]").evaluateAll((els) => els.map((e) => e.dataset.image)), ["assets/logo.png"]);
  await d.locator('[data-image="assets/logo.png"]').click();
  await d.locator("[data-icon-preview]").waitFor();
  // A second row named Dev, an agent, and an empty row that is left out.
  await d.locator("[data-add-row]").click();
  await d.locator('[data-setup-row="1"] [data-row-field="name"]').fill(" Dev ");
  await d.locator('[data-setup-row="1"] [data-row-field="command"]').fill("claude");
  await d.locator('[data-setup-row="1"] [data-row-type] [data-choice="agent"]').click();
  await d.locator("[data-add-row]").click();
  await d.locator('[data-field="display-name"]').fill("  Fresh App ");
  await d.locator("[data-gitignore]").check();
  await d.locator("[data-create]").click();
  await d.waitFor({ state: "detached" });

  const rows = [
    { name: "Dev", command: "npm run dev", type: "command", autoStart: true },
    { name: " Dev ", command: "claude", type: "agent", autoStart: false },
    { name: "", command: "", type: "command", autoStart: false },
  ];
  const text = writers.serializeSetupConfig("  Fresh App ", "assets/logo.png", rows);
  assert.equal(
    text,
    'name: Fresh App\nicon: assets/logo.png\n\nbees:\n  Dev:\n    command: "npm run dev"\n    auto_start: true\n\n  Dev 2:\n    command: "claude"\n    type: agent\n\n',
  );
  assert.deepEqual(await callsOf(page, "create_yoll_config"), [{ path: "/w/fresh/yoll.yml", configYaml: text, backup: true }]);
  assert.deepEqual(await callsOf(page, "set_gitignore_yoll"), [{ dir: "/w/fresh", ignore: true }]);
  await page.locator('[data-project-group="/w/fresh"]').waitFor();
  // No question was asked: there was no file.
  assert.deepEqual(await callsOf(page, "dialog.ask"), []);
});

test("a rejected create makes no further calls and keeps the dialog with the input", async () => {
  // The page's timers run only as the test moves its clock on: the settings
  // store's save, scheduled by the start, lands before the create, and any
  // the create schedules lands before the calls are read.
  const { page, d } = await freshFolder({ createFails: true, clock: true });
  await d.locator('[data-field="display-name"]').fill("Kept");
  await d.locator("[data-gitignore]").check();
  await page.clock.runFor(1000);
  await d.locator("[data-create]").click();
  await eventually(async () => (await callsOf(page, "create_yoll_config")).length === 1, "the create");
  await page.clock.runFor(1000);
  await sleep(100);
  const after = await page.evaluate(() => __fake.calls.map((c) => c.cmd));
  // (The terminal behind may still be fitting its size: resize_pty is its own.)
  const further = after.slice(after.indexOf("create_yoll_config") + 1);
  assert.deepEqual(further.filter((c) => !c.startsWith("window.") && c !== "resize_pty"), []);
  assert.equal(await d.locator('[data-field="display-name"]').inputValue(), "Kept");
  // The back end's reason is shown in the dialog.
  assert.equal(
    await d.locator("[data-create-error]").innerText(),
    "Config error: Failed to write /w/fresh/yoll.yml: Permission denied (os error 13)",
  );
  assert.equal(await page.locator('[data-project-group="/w/fresh"]').count(), 0);
});

test("a yoll.yml already there: the dialog says why it did not load and replaces it only after confirming", async () => {
  const { page, d } = await freshFolder({ files: { "/w/fresh/yoll.yml": "name: [oops\n" } });
  await d.locator("[data-existing-config]").waitFor();
  assert.equal(await d.locator("[data-existing-error]").innerText(), "Config error: Failed to parse YAML: bad name");
  // The project is open with its error meanwhile.
  await page.locator('[data-project-group="/w/fresh"] [data-load-error]').waitFor();

  await page.evaluate(() => (__fake.dialog.ask = false));
  await d.locator("[data-create]").click();
  await eventually(async () => (await callsOf(page, "dialog.ask")).length === 1, "the question");
  await sleep(200);
  assert.deepEqual(await callsOf(page, "create_yoll_config"), []);
  const [question] = await callsOf(page, "dialog.ask");
  assert.deepEqual(question, {
    text: "/w/fresh/yoll.yml will be replaced. The current file is kept as yoll.yml.bak.",
    options: { title: "Replace yoll.yml?", kind: "warning", okLabel: "Replace", cancelLabel: "Cancel" },
  });

  await page.evaluate(() => (__fake.dialog.ask = true));
  await d.locator("[data-create]").click();
  await d.waitFor({ state: "detached" });
  const [create] = await callsOf(page, "create_yoll_config");
  assert.equal(create.backup, true);
  assert.equal(create.configYaml, writers.serializeSetupConfig("fresh", "", [{ name: "Dev", command: "npm run dev", type: "command", autoStart: true }]));
  // Loaded again: the error is gone.
  await eventually(async () => (await page.locator('[data-project-group="/w/fresh"] [data-load-error]').count()) === 0, "loaded");
});

// ---- the file is the user's ----

// The shop's yoll.yml as its user keeps it: comments, a key the app does not
// know, quoting of their own, and a bee (Hand) added after the page loaded it.
const HAND_SHOP = `# shop's bees -- keep this comment
name: shop
version: 2

bees:
  Claude:
    command: claude
    type: agent
  Dev:
    command: 'npm run dev'   # the dev server
    auto_start: true
    notes: ask Ana before changing
  Test: {command: npm test}
  Hand:
    command: echo added by hand
`;
const fileText = (page) => page.evaluate((p) => __fake.yollTexts.get(p), SHOP);
const setFileText = (page, text) => page.evaluate(([p, t]) => __fake.yollTexts.set(p, t), [SHOP, text]);
const WRITE_FAILS = "Config error: Failed to write /w/shop/yoll.yml: Permission denied (os error 13)";

test("a hand-edited yoll.yml: each change touches its own line, and the hand-added bee joins the sidebar", async () => {
  const page = await ctx.start();
  await setFileText(page, HAND_SHOP);
  assert.equal(await row(page, "/w/shop/Hand").count(), 0);
  await openSettings(page);
  await expand(page, "/w/shop/Dev");
  const dev = commandRow(page, "/w/shop/Dev");
  await dev.locator('[data-setting="auto-restart"] [data-switch]').click();
  const toggled = HAND_SHOP.replace("    notes: ask Ana before changing\n", "    notes: ask Ana before changing\n    auto_restart: true\n");
  await eventually(async () => (await fileText(page)) === toggled, "the switch is written");
  assert.deepEqual(await writes(page), [{ path: SHOP, text: toggled }]);
  assert.equal(await dev.locator('[data-setting="auto-restart"] [data-switch]').getAttribute("aria-checked"), "true");
  // The page now holds the file as it is: the hand-added bee shows, stopped.
  await row(page, "/w/shop/Hand").waitFor();
  assert.equal(await row(page, "/w/shop/Hand").getAttribute("data-status"), "stopped");

  // A rename changes the key in place; a name the file holds gets the next number.
  await expand(page, "/w/shop/Test");
  const testRow = commandRow(page, "/w/shop/Test");
  await testRow.locator('[data-edit="name"]').click();
  await testRow.locator('[data-edit-field="name"]').fill("Dev");
  await testRow.locator('[data-edit-field="name"]').press("Enter");
  const renamed = toggled.replace("  Test: {command: npm test}", "  Dev 2: {command: npm test}");
  await eventually(async () => (await fileText(page)) === renamed, "the rename is written");
  await row(page, "/w/shop/Test").getByText("Dev 2").waitFor();
  assert.equal(await testRow.locator("[data-storage]").getAttribute("data-storage"), "config");
  // The renamed bee still changes its own entry.
  await testRow.locator('[data-setting="auto-start"] [data-switch]').click();
  await eventually(
    async () => (await fileText(page)) === renamed.replace("Dev 2: {command: npm test}", "Dev 2: {command: npm test, auto_start: true}"),
    "the renamed entry's switch is written",
  );
});

test("a file changed on disk between reading and writing is read again, never overwritten", async () => {
  const page = await ctx.start();
  await setFileText(page, HAND_SHOP);
  // The first write finds the file changed by someone else meanwhile.
  await page.evaluate(
    ([p, extra]) => {
      const update = __fake.bridge.invoke;
      let once = true;
      __fake.bridge.invoke = (cmd, args) => {
        if (cmd === "update_yoll_config" && once) {
          once = false;
          __fake.yollTexts.set(p, __fake.yollTexts.get(p) + extra);
        }
        return update(cmd, args);
      };
    },
    [SHOP, "  Late:\n    command: echo late\n"],
  );
  await openSettings(page);
  await expand(page, "/w/shop/Claude");
  await commandRow(page, "/w/shop/Claude").locator('[data-setting="auto-start"] [data-switch]').click();
  const expected = HAND_SHOP.replace("    type: agent\n", "    type: agent\n    auto_start: true\n") + "  Late:\n    command: echo late\n";
  await eventually(async () => (await fileText(page)) === expected, "the change made on the new text");
  assert.equal((await callsOf(page, "update_yoll_config")).length, 2);
  await row(page, "/w/shop/Late").waitFor();
});

test("a write that fails is never shown as saved: everything stays as the file is, and the reason is shown where the user acted", async (t) => {
  const page = await ctx.start({ dialogOpen: "/w/shop/assets/logo.png" });
  await page.evaluate((e) => __fake.reject("update_yoll_config", e), WRITE_FAILS);
  const before = await fileText(page);
  await openSettings(page);
  await expand(page, "/w/shop/Test");
  const testRow = commandRow(page, "/w/shop/Test");

  await t.test("a switch goes back", async () => {
    const sw = testRow.locator('[data-setting="auto-start"] [data-switch]');
    await sw.click();
    await testRow.locator("[data-config-error]").waitFor();
    assert.equal(await testRow.locator("[data-config-error]").innerText(), WRITE_FAILS);
    assert.equal(await sw.getAttribute("aria-checked"), "false");
    assert.equal(await testRow.locator("[data-auto-badge]").count(), 0);
  });

  await t.test("a command edit and a rename keep the stored values", async () => {
    await testRow.locator('[data-edit="command"]').click();
    await testRow.locator('[data-edit-field="command"]').fill("npm run test:all");
    await testRow.locator('[data-edit-field="command"]').press("Enter");
    await testRow.locator('[data-edit="name"]').click();
    await testRow.locator('[data-edit-field="name"]').fill("Tests");
    await testRow.locator('[data-edit-field="name"]').press("Enter");
    await eventually(async () => (await callsOf(page, "update_yoll_config")).length === 3, "three writes tried");
    await sleep(100);
    assert.equal(await testRow.locator('[data-value="command"]').innerText(), "npm test");
    assert.equal(await testRow.locator('[data-value="name"]').innerText(), "Test");
    assert.equal(await row(page, "/w/shop/Test").innerText().then((text) => text.includes("Test")), true);
  });

  await t.test("the project's name and icon", async () => {
    await view(page).locator("[data-project-settings-name]").click();
    await view(page).locator("[data-project-name-field]").fill("Shop Two");
    await view(page).locator("[data-project-name-field]").press("Enter");
    await view(page).locator('[data-config-error="name"]').waitFor();
    assert.equal(await view(page).locator("[data-project-settings-name]").innerText(), "shop");
    await view(page).locator("[data-customize-icon]").click();
    await view(page).locator('[data-config-error="icon"]').waitFor();
    assert.equal(await view(page).locator('[data-config-error="icon"]').innerText(), WRITE_FAILS);
    assert.equal(await view(page).locator("[data-icon-preview]").count(), 0);
  });

  await t.test("a bee saved to the file is not added; the dialog stays and says why", async () => {
    await view(page).locator("[data-add-command]").click();
    const d = dialog(page, "add-command");
    await d.locator('[data-field="name"]').fill("Worker");
    await d.locator('[data-field="command"]').fill("sleep 201");
    await d.locator("[data-confirm]").click();
    await d.locator("[data-save-error]").waitFor();
    assert.equal(await d.locator("[data-save-error]").innerText(), WRITE_FAILS);
    assert.equal(await page.locator('[data-bee-row^="/w/shop/Worker"]').count(), 0);
    assert.deepEqual(await callsOf(page, "spawn_bee").then((c) => c.filter((x) => x.name === "Worker")), []);
    await d.locator("[data-cancel]").click();
  });

  await t.test("a removal keeps the bee and says why", async () => {
    await rightClickAt(page, '[data-bee-row="/w/shop/Test"]', 200, 200);
    await menu(page).getByText("Remove", { exact: true }).click();
    await eventually(async () => (await callsOf(page, "dialog.message")).length === 1, "the message");
    assert.equal((await callsOf(page, "dialog.message"))[0].text, WRITE_FAILS);
    assert.equal(await row(page, "/w/shop/Test").count(), 1);
  });
  assert.equal(await fileText(page), before);
});

test("the add-command dialog: a project whose file did not load keeps bees locally only, and a missing working folder is refused", async (t) => {
  await t.test("config not loaded: only Store locally only, with the reason", async () => {
    const page = await ctx.start({ configErrors: { [SHOP]: "Config error: Failed to parse YAML: bad" }, waitForRows: false });
    await page.locator('[data-project-group="/w/shop"] [data-load-error]').waitFor();
    await page.keyboard.press("Control+d");
    const d = dialog(page, "add-command");
    await d.waitFor();
    assert.equal(await d.locator('[data-save-choice="config"]').count(), 0);
    assert.equal(await d.locator('[data-save-choice="local"]').isChecked(), true);
    assert.equal(await d.locator("[data-config-not-loaded]").innerText(), "yoll.yml did not load, so this bee can only be kept here.");
    await d.locator('[data-field="name"]').fill("Dev");
    await d.locator('[data-field="command"]').fill("sleep 200");
    await d.locator("[data-confirm]").click();
    await d.waitFor({ state: "detached" });
    await page.locator('[data-bee-row^="/w/shop/Dev-"]').waitFor();
    assert.deepEqual(await callsOf(page, "update_yoll_config"), []);
  });

  await t.test("a working folder that is not there: an inline error, nothing added or written", async () => {
    const page = await ctx.start();
    await page.evaluate(() => __fake.reply("path_exists", (a) => a.path === "/w/shop/web"));
    await page.keyboard.press("Control+d");
    const d = dialog(page, "add-command");
    await d.locator('[data-field="name"]').fill("Ghost");
    await d.locator('[data-field="command"]').fill("pwd; sleep 100");
    await d.locator('[data-field="working-dir"]').fill("does/not/exist");
    await d.locator("[data-confirm]").click();
    await d.locator("[data-working-dir-error]").waitFor();
    assert.equal(await d.locator("[data-working-dir-error]").innerText(), "There is no folder does/not/exist");
    assert.deepEqual(await callsOf(page, "path_exists"), [{ path: "/w/shop/does/not/exist", directory: true }]);
    assert.equal(await page.locator('[data-bee-row^="/w/shop/Ghost"]').count(), 0);
    assert.deepEqual(await callsOf(page, "update_yoll_config"), []);
    // A folder that is there (relative to the project) is taken.
    await d.locator('[data-field="working-dir"]').fill("web");
    assert.equal(await d.locator("[data-working-dir-error]").count(), 0);
    await d.locator("[data-confirm]").click();
    await d.waitFor({ state: "detached" });
    await page.locator('[data-bee-row^="/w/shop/Ghost-"]').waitFor();
    const [written] = await writes(page);
    assert.match(written.text, /\n {2}Ghost:\n {4}command: "pwd; sleep 100"\n {4}auto_start: true\n {4}working_dir: "web"\n/);
  });
});
