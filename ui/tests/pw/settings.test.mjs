// The settings view on the recording fake: opening and closing, controls that
// write their store and apply at once, the hook switch, the agent tools'
// switches, and the integrations with their port field.
import { test } from "node:test";
import assert from "node:assert/strict";
import { callsOf, eventually, lastSavedSettings, pane, useBrowser, workspaceSettings, SHOP } from "./helpers.mjs";

const ctx = useBrowser();
const view = (page) => page.locator("[data-settings-view]");
const tab = (page, id) => page.locator(`[data-settings-tab="${id}"]`);
const setting = (page, id) => page.locator(`[data-setting="${id}"]`);
const switchOf = (page, id) => setting(page, id).locator("[data-switch]");
const choice = (page, id, value) => setting(page, id).locator(`[data-choice="${value}"]`);
const selectedChoices = (page, id) =>
  setting(page, id).locator("[data-selected]").evaluateAll((els) => els.map((e) => e.getAttribute("data-choice")));
const savedWith = (page, what, pred) =>
  eventually(async () => {
    const doc = await lastSavedSettings(page);
    return doc && pred(doc) && doc;
  }, what);

/** Opens the view with the sidebar's gear and shows a tab. */
async function openTab(page, id) {
  if (!(await view(page).isVisible())) await page.locator("[data-open-settings]").click();
  await tab(page, id).click();
  await page.locator(`[data-settings-view][data-tab="${id}"]`).waitFor();
}

/** Replies to a command with a promise the test settles later: returns {resolve, reject} handles in the page. */
function deferReply(page, cmd) {
  return page.evaluate((c) => {
    window.__deferred = window.__deferred || {};
    __fake.reply(c, () => new Promise((resolve, reject) => (window.__deferred[c] = { resolve, reject })));
  }, cmd);
}
const settle = (page, cmd, how, value) =>
  page.evaluate(([c, h, v]) => window.__deferred[c][h](v), [cmd, how, value]);

test("entry points, Escape and reopening", async () => {
  const page = await ctx.start();
  // Ctrl+, from the focused terminal of the active bee.
  await pane(page, "/w/shop/Claude").locator(".xterm").click();
  await page.keyboard.press("Control+Comma");
  await view(page).waitFor();
  assert.equal(await view(page).getAttribute("data-tab"), "appearance");
  assert.equal(await page.locator("[data-bee-row][data-active]").count(), 0, "no bee active under the view");

  // Escape from a text field of the tool editor closes the editor, the next one the view.
  await openTab(page, "agents");
  await page.locator("[data-add-tool]").click();
  await page.locator('[data-dialog="agent-tool-editor"] [data-field="name"]').focus();
  await page.keyboard.press("Escape");
  await page.locator('[data-dialog="agent-tool-editor"]').waitFor({ state: "detached" });
  assert.equal(await view(page).count(), 1);
  await page.keyboard.press("Escape");
  await view(page).waitFor({ state: "detached" });

  // The workspace selector's entry opens it again, on Appearance.
  await page.locator("[data-workspace-selector] button").first().click();
  await page.locator("[data-workspace-settings]").click();
  await view(page).waitFor();
  assert.equal(await view(page).getAttribute("data-tab"), "appearance");

  // Choosing a bee closes it; the close button does too.
  await page.locator('[data-bee-row="/w/shop/Dev"]').click();
  await view(page).waitFor({ state: "detached" });
  await page.locator("[data-open-settings]").click();
  await page.locator("[data-settings-close]").click();
  await view(page).waitFor({ state: "detached" });
  assert.deepEqual(page.errors, []);
});

test("appearance controls write their store and apply at once", async () => {
  const page = await ctx.start({ settings: workspaceSettings([SHOP], { fontWeight: 450, lineHeight: 1.2, theme: "dark" }) });
  await openTab(page, "appearance");
  assert.equal(await page.evaluate(() => document.documentElement.getAttribute("data-theme")), null);

  // A stored value between two choices is held to the nearer (the lower when
  // equally near); a stored 1.2 highlights its choice.
  assert.deepEqual(await selectedChoices(page, "fontWeight"), ["400"]);
  assert.deepEqual(await selectedChoices(page, "lineHeight"), ["1.2"]);
  assert.deepEqual(await selectedChoices(page, "letterSpacing"), ["0"]);

  await choice(page, "lineHeight", "1.3").click();
  await choice(page, "letterSpacing", "0.6").click();
  await choice(page, "fontWeight", "300").click();
  await choice(page, "terminalFontSize", "16").click();
  await choice(page, "terminalFont", "JetBrains Mono").click();
  await choice(page, "interfaceFontSize", "12").click();
  await choice(page, "theme", "light").click();
  assert.deepEqual(await selectedChoices(page, "lineHeight"), ["1.3"]);

  const raw = await eventually(async () => {
    const saves = await callsOf(page, "save_settings");
    const text = saves.at(-1)?.json;
    return text && text.includes('"terminalFont": "JetBrains Mono"') && text;
  }, "the font settings saved");
  for (const line of ['"lineHeight": 1.3,', '"letterSpacing": 0.6,', '"fontWeight": 300,', '"terminalFontSize": 16,', '"interfaceFontSize": 12,']) {
    assert.ok(raw.includes(line), `${line} in ${raw}`);
  }
  assert.equal(JSON.parse(raw).theme, "light");

  // Applied: page theme and size, and the terminal underneath in the stack the preview shows.
  assert.equal(await page.evaluate(() => document.documentElement.getAttribute("data-theme")), "light");
  assert.equal(await page.evaluate(() => document.documentElement.style.fontSize), "12px");
  const rows = pane(page, "/w/shop/Claude").locator(".xterm-rows");
  const terminalFont = await rows.evaluate((el) => [getComputedStyle(el).fontFamily, getComputedStyle(el).fontSize]);
  const previewFont = await page
    .locator("[data-terminal-preview]")
    .evaluate((el) => [getComputedStyle(el).fontFamily, getComputedStyle(el).fontSize]);
  assert.deepEqual(terminalFont, ["\"JetBrains Mono\", monospace", "16px"]);
  assert.deepEqual(previewFont, terminalFont);

  // The language changes every text at once; the first font family still stores its English name.
  await choice(page, "language", "pt").click();
  assert.equal(await tab(page, "appearance").innerText(), "Aparência");
  await choice(page, "terminalFont", "System default").click();
  assert.equal(await choice(page, "terminalFont", "System default").innerText(), "Padrão do sistema");
  await savedWith(page, "System default stored", (d) => d.terminalFont === "System default" && d.locale === "pt");
  const fonts = () =>
    page.evaluate(() =>
      ["[data-terminal-pane] .xterm-rows", "[data-terminal-preview]"].map(
        (sel) => getComputedStyle(document.querySelector(sel)).fontFamily,
      ),
    );
  const [terminalStack, previewStack] = await fonts();
  assert.match(terminalStack, /monospace$/);
  assert.equal(previewStack, terminalStack);
  assert.deepEqual(page.errors, []);
});

test("the hook switch calls set_claude_hook only when it changes, after the store write", async () => {
  const page = await ctx.start();
  await openTab(page, "notifications");
  await page.evaluate(() => __fake.clearCalls());

  // Other switches only store.
  await switchOf(page, "notifySound").click();
  await switchOf(page, "notifyOnBell").click();
  await savedWith(page, "sound and bell stored", (d) => d.notifySound === true && d.notifyOnBell === true);
  assert.deepEqual(await callsOf(page, "set_claude_hook"), []);

  // The call is not awaited: a reply that never comes does not hold the stored value back.
  await deferReply(page, "set_claude_hook");
  await switchOf(page, "notifyOnHook").click();
  assert.deepEqual(await callsOf(page, "set_claude_hook"), [{ enabled: false }]);
  await savedWith(page, "hook off stored", (d) => d.notifyOnHook === false);
  assert.equal(await switchOf(page, "notifyOnHook").getAttribute("aria-checked"), "false");

  // A failure turns the switch back to what the hook is, and says why in the row.
  await page.evaluate(() => __fake.reject("set_claude_hook", "IO error: Permission denied (os error 13)"));
  await switchOf(page, "notifyOnHook").click();
  assert.deepEqual(await callsOf(page, "set_claude_hook"), [{ enabled: false }, { enabled: true }]);
  await setting(page, "notifyOnHook").locator("[data-setting-error]").waitFor();
  assert.equal(
    await setting(page, "notifyOnHook").locator("[data-setting-error]").innerText(),
    "The hook was not changed: IO error: Permission denied (os error 13)",
  );
  assert.equal(await switchOf(page, "notifyOnHook").getAttribute("aria-checked"), "false");
  await page.waitForTimeout(700);
  assert.equal((await lastSavedSettings(page)).notifyOnHook, false);

  // The next change that takes clears the message.
  await page.evaluate(() => __fake.reply("set_claude_hook", null));
  await switchOf(page, "notifyOnHook").click();
  await savedWith(page, "hook on stored", (d) => d.notifyOnHook === true);
  assert.equal(await setting(page, "notifyOnHook").locator("[data-setting-error]").count(), 0);
});

test("token tracking reaches the back end at start and with its switch; the telemetry switch waits for its answer", async () => {
  const page = await ctx.start({ settings: workspaceSettings([SHOP], { tokenTrackingEnabled: false }) });
  await eventually(async () => (await callsOf(page, "set_token_tracking_enabled")).length === 1, "start-up call");
  assert.deepEqual(await callsOf(page, "set_token_tracking_enabled"), [{ enabled: false }]);

  await deferReply(page, "get_gemini_telemetry_enabled");
  await openTab(page, "agents");
  await eventually(async () => (await callsOf(page, "get_gemini_telemetry_enabled")).length === 1, "telemetry query");
  assert.equal(await page.locator("[data-gemini-telemetry]").count(), 0, "nothing drawn before the answer");
  await settle(page, "get_gemini_telemetry_enabled", "resolve", true);
  await page.locator("[data-gemini-telemetry] [data-switch][aria-checked=true]").waitFor();

  await switchOf(page, "tokenTrackingEnabled").click();
  assert.deepEqual((await callsOf(page, "set_token_tracking_enabled")).at(-1), { enabled: true });
  await savedWith(page, "tracking on stored", (d) => d.tokenTrackingEnabled === true);

  // Shown again: asked again; a failed query shows off, and a click switches it on.
  await page.evaluate(() => __fake.reject("get_gemini_telemetry_enabled", "no"));
  await tab(page, "integrations").click();
  await tab(page, "agents").click();
  await page.locator("[data-gemini-telemetry] [data-switch][aria-checked=false]").waitFor();
  await page.locator("[data-gemini-telemetry] [data-switch]").click();
  assert.deepEqual(await callsOf(page, "set_gemini_telemetry_enabled"), [{ enabled: true }]);
  assert.equal(await page.locator("[data-gemini-telemetry] [data-switch]").getAttribute("aria-checked"), "true");

  // A refused change goes back, with the reason in the row.
  await page.evaluate(() => __fake.reject("set_gemini_telemetry_enabled", "Config error: Invalid gemini config"));
  await page.locator("[data-gemini-telemetry] [data-switch]").click();
  await setting(page, "geminiTelemetry").locator("[data-setting-error]").waitFor();
  assert.equal(
    await setting(page, "geminiTelemetry").locator("[data-setting-error]").innerText(),
    "Not changed: Config error: Invalid gemini config",
  );
  assert.equal(await page.locator("[data-gemini-telemetry] [data-switch]").getAttribute("aria-checked"), "true");
});

const card = (page, cli) => page.locator(`[data-integration="${cli}"]`);
const cardSwitch = (page, cli) => card(page, cli).locator("[data-switch]");
function replyStatuses(page, claude, codex, gemini) {
  return page.evaluate(
    (s) => {
      // A text answers with that failure; null leaves the command as it is.
      const cmds = ["get_queen_mcp_status", "get_codex_mcp_status", "get_gemini_mcp_status"];
      cmds.forEach((cmd, i) => {
        if (typeof s[i] === "string") __fake.reject(cmd, s[i]);
        else if (s[i] !== null) __fake.reply(cmd, s[i]);
      });
    },
    [claude, codex, gemini],
  );
}

test("integration switches: statuses, a failed query, toggles with the running port", async () => {
  const page = await ctx.start({ settings: workspaceSettings([SHOP], { queenMcpPort: 7000 }) });
  // One failed query: all three off, no endpoint lines, switches usable.
  await replyStatuses(page, { enabled: true, port: 41000 }, { enabled: true, port: 41000 }, "Config error: boom");
  await openTab(page, "integrations");
  await eventually(async () => !(await cardSwitch(page, "claude").isDisabled()), "switches enabled");
  for (const cli of ["claude", "codex", "gemini"]) {
    assert.equal(await cardSwitch(page, cli).getAttribute("aria-checked"), "false", cli);
  }
  assert.equal(await page.locator("[data-endpoint]").count(), 0);

  // Before the answers the switches cannot be used; then they show what the files hold.
  await replyStatuses(page, null, { enabled: false, port: 41000 }, { enabled: false, port: 41000 });
  await deferReply(page, "get_queen_mcp_status");
  await tab(page, "hotkeys").click();
  await tab(page, "integrations").click();
  assert.equal(await cardSwitch(page, "codex").isDisabled(), true);
  await settle(page, "get_queen_mcp_status", "resolve", { enabled: true, port: 41000 });
  await eventually(async () => !(await cardSwitch(page, "codex").isDisabled()), "switches enabled");
  assert.deepEqual(
    await page.locator("[data-endpoint]").allInnerTexts(),
    ["Port: 41000 · http://localhost:41000/sse", "Port: 41000 · http://localhost:41000/mcp", "Port: 41000 · http://localhost:41000/sse"],
  );
  assert.equal(await card(page, "claude").locator("[data-active-message]").count(), 1);

  // A toggle sends the running port, also with another custom port stored.
  assert.equal(await page.locator("[data-port-field]").inputValue(), "7000");
  await cardSwitch(page, "codex").click();
  await card(page, "codex").locator("[data-active-message]").waitFor();
  assert.deepEqual(await callsOf(page, "set_codex_mcp"), [{ enabled: true, port: 41000 }]);

  // A failed command keeps the switch where it was and says so in the console.
  const errors = [];
  page.on("console", (m) => m.type() === "error" && errors.push(m.text()));
  await page.evaluate(() => __fake.reject("set_gemini_mcp", "Config error: Invalid gemini config"));
  await cardSwitch(page, "gemini").click();
  await eventually(() => errors.length > 0, "console error");
  assert.match(errors[0], /^Failed to update Gemini MCP: Config error: Invalid gemini config/);
  assert.equal(await cardSwitch(page, "gemini").getAttribute("aria-checked"), "false");
  assert.deepEqual(await callsOf(page, "set_gemini_mcp"), [{ enabled: true, port: 41000 }]);
  assert.equal(
    await card(page, "gemini").locator("[data-update-error]").innerText(),
    "Not changed: Config error: Invalid gemini config",
  );
});

test("integrations while the server does not run: the tab says why, no card says active, no switch can register", async () => {
  const page = await ctx.start({ settings: workspaceSettings([SHOP], { queenMcpPort: 7000 }) });
  await replyStatuses(page, { enabled: true, port: 0 }, { enabled: true, port: 0 }, { enabled: false, port: 0 });
  const server = (status) => page.evaluate((s) => __fake.reply("get_mcp_server_status", s), status);
  const cases = [
    [{ port: 0, requestedPort: 7000, requestedPortInUse: true, failure: "Address already in use (os error 98)" },
      "Not running: port 7000 is in use by another program"],
    [{ port: 0, requestedPort: 0, requestedPortInUse: false, failure: "Permission denied (os error 13)" },
      "Not running: Permission denied (os error 13)"],
  ];
  for (const [status, text] of cases) {
    await server(status);
    await openTab(page, "hotkeys");
    await openTab(page, "integrations");
    await page.locator("[data-server-down]").waitFor();
    assert.equal(await page.locator("[data-server-down]").innerText(), text);
    assert.equal(await page.locator("[data-active-message]").count(), 0);
    assert.equal(await page.locator("[data-endpoint]").count(), 0);
    assert.deepEqual(
      await page.locator("[data-cannot-register]").allInnerTexts(),
      Array(3).fill("Cannot register: the MCP server is not running."),
    );
    for (const cli of ["claude", "codex", "gemini"]) assert.equal(await cardSwitch(page, cli).isDisabled(), true, cli);
  }
  assert.deepEqual(await callsOf(page, "set_queen_mcp"), []);
});

test("integrations after the chosen port was taken: this run's port is named, with no restart notice", async () => {
  const page = await ctx.start({ settings: workspaceSettings([SHOP], { queenMcpPort: 7000 }) });
  await replyStatuses(page, { enabled: true, port: 41000 }, { enabled: false, port: 41000 }, { enabled: false, port: 41000 });
  await page.evaluate(() =>
    __fake.reply("get_mcp_server_status", { port: 41000, requestedPort: 7000, requestedPortInUse: true, failure: "" }),
  );
  await openTab(page, "integrations");
  await page.locator("[data-port-fallback]").waitFor();
  assert.equal(
    await page.locator("[data-port-fallback]").innerText(),
    "Port 7000 is in use by another program: the server listens on port 41000 for this run, and the registrations name it.",
  );
  assert.equal(await page.locator("[data-restart-notice]").count(), 0);
  assert.equal(await page.locator("[data-server-down]").count(), 0);
  assert.equal(await card(page, "claude").locator("[data-active-message]").count(), 1);
  // Another port typed now is one for the next start: the usual notice.
  const field = page.locator("[data-port-field]");
  await field.click();
  await page.keyboard.press("Control+A");
  await page.keyboard.type("7001");
  await page.keyboard.press("Enter");
  await page.locator("[data-restart-notice]").waitFor();
});

test("port choice: Custom proposes 6275 without a server; a port typed from scratch is stored on Enter or blur", async () => {
  const page = await ctx.start();
  await replyStatuses(page, { enabled: false, port: 0 }, { enabled: false, port: 0 }, { enabled: false, port: 0 });
  await openTab(page, "integrations");
  await eventually(async () => !(await cardSwitch(page, "claude").isDisabled()), "switches enabled");
  await page.locator('[data-port-mode="custom"]').check();
  await savedWith(page, "6275 stored", (d) => d.queenMcpPort === 6275);
  const field = page.locator("[data-port-field]");
  assert.equal(await field.inputValue(), "6275");

  // Typed key by key: every step stays in the field until Enter.
  await field.click();
  await page.keyboard.press("Control+A");
  await page.keyboard.type("8080");
  assert.equal(await field.inputValue(), "8080");
  await page.waitForTimeout(700);
  assert.equal((await lastSavedSettings(page)).queenMcpPort, 6275, "nothing stored while typing");
  await page.keyboard.press("Enter");
  await savedWith(page, "8080 stored", (d) => d.queenMcpPort === 8080);
  assert.equal(await page.locator("[data-restart-notice]").count(), 0, "no notice without a running server");

  // An invalid entry shows the stored port again when the field is left.
  for (const text of ["80", "", "70000"]) {
    await field.click();
    await page.keyboard.press("Control+A");
    await page.keyboard.press("Backspace");
    if (text) await page.keyboard.type(text);
    await page.locator("[data-port-card]").click({ position: { x: 5, y: 5 } });
    assert.equal(await field.inputValue(), "8080", `after ${JSON.stringify(text)}`);
  }
  await page.waitForTimeout(700);
  assert.equal((await lastSavedSettings(page)).queenMcpPort, 8080);

  // A port typed and left by Escape, which closes the view, is kept as on Enter;
  // an invalid one is not.
  for (const [text, stored] of [["9090", 9090], ["80", 9090]]) {
    await openTab(page, "integrations");
    await field.click();
    await page.keyboard.press("Control+A");
    await page.keyboard.type(text);
    await page.keyboard.press("Escape");
    await view(page).waitFor({ state: "detached" });
    await page.waitForTimeout(700);
    assert.equal((await lastSavedSettings(page)).queenMcpPort, stored, `after ${text} and Escape`);
  }
  await openTab(page, "integrations");

  await page.locator('[data-port-mode="random"]').check();
  await savedWith(page, "0 stored", (d) => d.queenMcpPort === 0);
  assert.equal(await field.count(), 0);
});

test("port choice with a running server: Custom keeps its port; another port shows the restart notice", async () => {
  const page = await ctx.start();
  await replyStatuses(page, { enabled: true, port: 41000 }, { enabled: false, port: 41000 }, { enabled: false, port: 41000 });
  await openTab(page, "integrations");
  await eventually(async () => !(await cardSwitch(page, "claude").isDisabled()), "switches enabled");
  await page.locator('[data-port-mode="custom"]').check();
  await savedWith(page, "running port stored", (d) => d.queenMcpPort === 41000);
  assert.equal(await page.locator("[data-restart-notice]").count(), 0);
  const field = page.locator("[data-port-field]");
  await field.click();
  await page.keyboard.press("Control+A");
  await page.keyboard.type("6280");
  await page.keyboard.press("Tab");
  await savedWith(page, "6280 stored", (d) => d.queenMcpPort === 6280);
  assert.equal(
    await page.locator("[data-restart-notice]").innerText(),
    "Port changes take effect after restarting Quorvala.",
  );
  await page.locator('[data-port-mode="random"]').check();
  await page.locator("[data-restart-notice]").waitFor({ state: "detached" });
});

test("agent tools: switches, Detect, and the editor's Save and Delete", async () => {
  const page = await ctx.start();
  await openTab(page, "agents");
  await page.locator('[data-tool-row="1"] [data-switch]').click();
  const off = await savedWith(page, "Codex off", (d) => d.agentTools[1].enabled === false);
  assert.deepEqual(
    off.agentTools.map((t) => t.enabled),
    [true, false, true, true, true, true],
  );
  await page.locator("[data-detect]").click();
  const doc = await savedWith(page, "Aider added", (d) => d.agentTools.length === 7);
  assert.deepEqual(doc.agentTools[6], { name: "Aider", command: "aider", defaultArgs: "", enabled: true, detectedType: "aider" });
  assert.equal(doc.agentTools[1].enabled, false);

  // Edit Claude: a chip appended, the name changed; the line below the name shows the command line.
  await page.locator('[data-tool-row="0"] [data-edit-tool]').click();
  const editor = page.locator('[data-dialog="agent-tool-editor"]');
  await editor.locator('[data-chip="--model haiku"]').click();
  assert.equal(await editor.locator('[data-field="args"]').inputValue(), "--model haiku");
  assert.equal(await editor.locator('[data-chip="--model haiku"]').getAttribute("data-active"), "true");
  assert.equal(await editor.locator('[data-chip="--model sonnet"]').getAttribute("data-active"), null);
  await editor.locator('[data-field="name"]').fill("Claude fast");
  await editor.locator("[data-save]").click();
  await savedWith(page, "Claude edited", (d) => d.agentTools[0].name === "Claude fast");
  assert.equal(await page.locator('[data-tool-row="0"] [data-tool-command]').innerText(), "claude --model haiku");

  // A new tool: the detected type follows the command; Delete of a saved one removes it.
  await page.locator("[data-add-tool]").click();
  await editor.locator('[data-field="command"]').fill("aider");
  assert.equal(await editor.locator("[data-detected-type]").innerText(), "Current detected type: aider");
  await editor.locator("[data-cancel]").click();
  await page.locator('[data-tool-row="6"] [data-edit-tool]').click();
  await editor.locator("[data-delete]").click();
  await savedWith(page, "Aider deleted", (d) => d.agentTools.length === 6 && !d.agentTools.some((t) => t.name === "Aider"));
});

test("agent tools: Edit and Delete act on the chosen row alone, beside a twin of equal name and command", async () => {
  const codex = { name: "Codex", command: "codex", defaultArgs: "", enabled: false, detectedType: "codex" };
  const twin = { ...codex, defaultArgs: "--full-auto", enabled: true };
  const page = await ctx.start({ settings: workspaceSettings([SHOP], { agentTools: [codex, twin] }) });
  await openTab(page, "agents");
  const editor = page.locator('[data-dialog="agent-tool-editor"]');
  const rows = () => page.locator("[data-tool-command]").allInnerTexts();

  // The store appends the missing default tools after the two twins.
  await page.locator('[data-tool-row="1"] [data-edit-tool]').click();
  assert.equal(await editor.locator('[data-field="args"]').inputValue(), "--full-auto");
  await editor.locator('[data-field="args"]').fill("--model o3");
  await editor.locator("[data-save]").click();
  const edited = await savedWith(page, "second row edited", (d) => d.agentTools[1].defaultArgs === "--model o3");
  assert.deepEqual(edited.agentTools.slice(0, 2), [codex, { ...twin, defaultArgs: "--model o3" }]);
  assert.deepEqual((await rows()).slice(0, 2), ["codex", "codex --model o3"]);

  await page.locator('[data-tool-row="0"] [data-edit-tool]').click();
  await editor.locator("[data-delete]").click();
  const deleted = await savedWith(page, "first row deleted", (d) => d.agentTools.filter((t) => t.command === "codex").length === 1);
  assert.deepEqual(deleted.agentTools[0], { ...twin, defaultArgs: "--model o3" });
});
