// The agent integration through the real window: the MCP server's entry in
// Claude Code's, Gemini CLI's and Codex's configuration, the Claude Code
// notification hook and the Gemini CLI telemetry switch. Every command goes
// through the page's invoke; every file is compared whole, byte for byte.
import { after, before, describe, it } from "node:test";
import assert from "node:assert/strict";
import { spawnSync } from "node:child_process";
import {
  chmodSync,
  existsSync,
  lstatSync,
  mkdirSync,
  mkdtempSync,
  readFileSync,
  readdirSync,
  rmSync,
  statSync,
  symlinkSync,
  writeFileSync,
} from "node:fs";
import { tmpdir } from "node:os";
import { join } from "node:path";
import { until as untilEvery } from "./desktop.mjs";
import { start } from "./harness.mjs";

const sleep = (ms) => new Promise((r) => setTimeout(r, ms));
const read = (path) => readFileSync(path, "utf8");
const mode = (path) => statSync(path).mode & 0o777;

const rejection = async (promise) => {
  try {
    await promise;
  } catch (e) {
    if (e.rejected === undefined) throw e;
    return e.rejected;
  }
  throw new Error("resolved where a rejection was expected");
};

// Runs the command, expects it to reject with `text`, and the file (or its
// absence) to be exactly as it was, permission bits included.
async function rejectsLeavingFile(app, path, cmd, args, text) {
  const before = existsSync(path) ? { bytes: readFileSync(path), mode: mode(path) } : null;
  assert.equal(await rejection(app.invoke(cmd, args)), text, `${cmd} ${JSON.stringify(args)}`);
  const now = existsSync(path) ? { bytes: readFileSync(path), mode: mode(path) } : null;
  assert.deepEqual(now, before, `${cmd} ${JSON.stringify(args)} changed ${path}`);
}

// Polls until `fn` returns a truthy value.
const until = (fn, what, timeout = 15000) => untilEvery(fn, what, timeout, 100);

// Temporary siblings left anywhere under `dir`.
function leftovers(dir) {
  return readdirSync(dir, { recursive: true }).filter((name) => String(name).endsWith(".tmp"));
}

// ~/.claude.json as Claude Code leaves it: unsorted, other servers, texts that
// need escapes, an integer beyond 2^53, private to the user.
const CLAUDE_JSON = String.raw`{"numStartups": 3, "mcpServers": {"other": {"type": "stdio", "command": "npx", "args": ["-y", "srv"]}}, "projects": {"/work/é": {"allowedTools": [], "history": {}}}, "big": 12345678901234567890, "ratio": 0.25, "tip": "say \"hi\"\\ \u0001 😀 </b>", "autoUpdates": false, "userID": null}`;

// The same document with the server's entry, as the application writes it.
const claudeJson = (entry) => String.raw`{
  "autoUpdates": false,
  "big": 12345678901234567890,
  "mcpServers": {
    "other": {
      "args": [
        "-y",
        "srv"
      ],
      "command": "npx",
      "type": "stdio"
    }${entry}
  },
  "numStartups": 3,
  "projects": {
    "/work/é": {
      "allowedTools": [],
      "history": {}
    }
  },
  "ratio": 0.25,
  "tip": "say \"hi\"\\ \u0001 😀 </b>",
  "userID": null
}`;
const sseEntry = (port) => `,
    "quorvala": {
      "type": "sse",
      "url": "http://localhost:${port}/sse"
    }`;

/** Stores "Hook notifications" off in a new HOME's settings document. */
function hookSwitchOff(home) {
  mkdirSync(join(home, ".quorvala"), { recursive: true });
  writeFileSync(join(home, ".quorvala", "settings.json"), JSON.stringify({ notifyOnHook: false }));
}

describe("agent integration in the window", () => {
  let app;
  let work;
  let home;
  let port;
  let claudeTarget;
  const claudePath = () => join(home, ".claude.json");

  before(async () => {
    work = mkdtempSync(join(tmpdir(), "quorvala-e2e-agents-"));
    home = join(work, "home");
    mkdirSync(join(home, "dotfiles"), { recursive: true });
    // ~/.claude.json kept in a dotfiles folder and linked into HOME.
    claudeTarget = join(home, "dotfiles", "claude.json");
    writeFileSync(claudeTarget, CLAUDE_JSON, { mode: 0o600 });
    chmodSync(claudeTarget, 0o600);
    symlinkSync(claudeTarget, claudePath());
    // "Hook notifications" off, so start-up leaves the hook to the tests below.
    hookSwitchOff(home);
    app = await start({ home, cwd: work });
    port = await until(async () => (await app.invoke("get_queen_mcp_status")).port, "the MCP server's port");
  });
  after(async () => {
    await app?.quit();
    if (work) rmSync(work, { recursive: true, force: true });
  });

  it("registers the bound server with Claude Code at start, through the link, keeping the file private", async () => {
    assert.ok(port >= 1024, `bound port ${port}`);
    await until(() => read(claudeTarget).includes("quorvala"), "the start-up registration");
    assert.equal(read(claudeTarget), claudeJson(sseEntry(port)));
    assert.ok(lstatSync(claudePath()).isSymbolicLink(), "the link was replaced by a file");
    assert.equal(mode(claudeTarget), 0o600);
    assert.deepEqual(await app.invoke("get_queen_mcp_status"), { enabled: true, port });
  });

  it("switches the Claude Code entry with set_queen_mcp and reports it", async () => {
    assert.equal(await app.invoke("set_queen_mcp", { enabled: false, port: 0 }), null);
    assert.equal(read(claudeTarget), claudeJson(""));
    assert.deepEqual(await app.invoke("get_queen_mcp_status"), { enabled: false, port });

    // An explicit port goes into the URL; the status keeps the server's port.
    assert.equal(await app.invoke("set_queen_mcp", { enabled: true, port: 65535 }), null);
    assert.equal(read(claudeTarget), claudeJson(sseEntry(65535)));
    assert.deepEqual(await app.invoke("get_queen_mcp_status"), { enabled: true, port });

    assert.equal(await app.invoke("set_queen_mcp", { enabled: true, port: 0 }), null);
    assert.equal(read(claudeTarget), claudeJson(sseEntry(port)));
    assert.ok(lstatSync(claudePath()).isSymbolicLink());
    assert.equal(mode(claudeTarget), 0o600);

    // An entry with members of its own is replaced whole.
    writeFileSync(claudePath(), '{"mcpServers":{"quorvala":{"url":"http://localhost:1/sse","headers":{"a":"b"},"type":"http"}}}');
    assert.equal(await app.invoke("set_queen_mcp", { enabled: true, port: 1024 }), null);
    assert.equal(read(claudeTarget), `{
  "mcpServers": {
    "quorvala": {
      "type": "sse",
      "url": "http://localhost:1024/sse"
    }
  }
}`);

    // A null entry counts as registered; an mcpServers of another type is left alone.
    writeFileSync(claudePath(), '{"mcpServers":{"quorvala":null}}');
    assert.deepEqual(await app.invoke("get_queen_mcp_status"), { enabled: true, port });
    writeFileSync(claudePath(), '{"mcpServers":"none","b":[]}');
    assert.equal(await app.invoke("set_queen_mcp", { enabled: true, port: 0 }), null);
    assert.equal(read(claudeTarget), '{\n  "b": [],\n  "mcpServers": "none"\n}');
    assert.deepEqual(await app.invoke("get_queen_mcp_status"), { enabled: false, port });
  });

  it("refuses a bad port or a foreign ~/.claude.json without touching it", async () => {
    writeFileSync(claudePath(), CLAUDE_JSON);
    const cases = [
      { text: CLAUDE_JSON, args: { enabled: true, port: 80 }, error: "Invalid input: Port 80 out of valid range (1024-65535)" },
      { text: CLAUDE_JSON, args: { enabled: false, port: 1023 }, error: "Invalid input: Port 1023 out of valid range (1024-65535)" },
      { text: '{"mcpServers": {', args: { enabled: true, port: 0 }, error: "Config error: Invalid claude config" },
      { text: '{"mcpServers": {', args: { enabled: false, port: 0 }, error: "Config error: Invalid claude config" },
      { text: '[{"mcpServers": {}}]', args: { enabled: true, port: 0 }, error: "Config error: Invalid claude config" },
      { text: '"text"', args: { enabled: false, port: 0 }, error: "Config error: Invalid claude config" },
    ];
    for (const c of cases) {
      writeFileSync(claudePath(), c.text);
      await rejectsLeavingFile(app, claudeTarget, "set_queen_mcp", c.args, c.error);
      assert.ok(lstatSync(claudePath()).isSymbolicLink());
    }
    writeFileSync(claudePath(), '{"mcpServers": {');
    assert.deepEqual(await app.invoke("get_queen_mcp_status"), { enabled: false, port });
  });

  it("switches Gemini CLI's entry and its telemetry in ~/.gemini/settings.json", async () => {
    const dir = join(home, ".gemini");
    const file = join(dir, "settings.json");
    // Without Gemini CLI's folder there is no telemetry to switch.
    assert.equal(
      await rejection(app.invoke("set_gemini_telemetry_enabled", { enabled: true })),
      "Config error: ~/.gemini does not exist: Gemini CLI has not run yet",
    );
    assert.equal(existsSync(dir), false);
    assert.equal(await app.invoke("get_gemini_telemetry_enabled"), false);
    assert.deepEqual(await app.invoke("get_gemini_mcp_status"), { enabled: false, port });

    // The registration creates the folder and the file.
    assert.equal(await app.invoke("set_gemini_mcp", { enabled: true, port: 0 }), null);
    assert.equal(read(file), `{
  "mcpServers": {
    "quorvala": {
      "type": "sse",
      "url": "http://localhost:${port}/sse"
    }
  }
}`);
    assert.deepEqual(await app.invoke("get_gemini_mcp_status"), { enabled: true, port });

    // A user's settings: other servers, a telemetry of their own.
    writeFileSync(file, '{"theme":"Default","telemetry":{"enabled":false,"logPrompts":true},"mcpServers":{"github":{"command":"gh-mcp"}}}');
    chmodSync(file, 0o640);
    assert.equal(await app.invoke("set_gemini_mcp", { enabled: true, port: 4242 }), null);
    const withEntry = `{
  "mcpServers": {
    "github": {
      "command": "gh-mcp"
    },
    "quorvala": {
      "type": "sse",
      "url": "http://localhost:4242/sse"
    }
  },
  "telemetry": {
    "enabled": false,
    "logPrompts": true
  },
  "theme": "Default"
}`;
    assert.equal(read(file), withEntry);
    assert.equal(mode(file), 0o640);
    assert.equal(await app.invoke("get_gemini_telemetry_enabled"), false);

    assert.equal(await app.invoke("set_gemini_telemetry_enabled", { enabled: true }), null);
    assert.equal(read(file), `{
  "mcpServers": {
    "github": {
      "command": "gh-mcp"
    },
    "quorvala": {
      "type": "sse",
      "url": "http://localhost:4242/sse"
    }
  },
  "telemetry": {
    "enabled": true,
    "outfile": ${JSON.stringify(join(home, ".gemini", "telemetry.log"))},
    "target": "local"
  },
  "theme": "Default"
}`);
    assert.equal(await app.invoke("get_gemini_telemetry_enabled"), true);
    assert.deepEqual(await app.invoke("get_gemini_mcp_status"), { enabled: true, port });

    assert.equal(await app.invoke("set_gemini_telemetry_enabled", { enabled: false }), null);
    assert.equal(await app.invoke("set_gemini_mcp", { enabled: false, port: 0 }), null);
    assert.equal(read(file), `{
  "mcpServers": {
    "github": {
      "command": "gh-mcp"
    }
  },
  "theme": "Default"
}`);
    assert.equal(mode(file), 0o640);
    assert.equal(await app.invoke("get_gemini_telemetry_enabled"), false);
    assert.deepEqual(await app.invoke("get_gemini_mcp_status"), { enabled: false, port });

    // Only the boolean true switches telemetry on.
    writeFileSync(file, '{"telemetry":{"enabled":"true"}}');
    assert.equal(await app.invoke("get_gemini_telemetry_enabled"), false);
  });

  it("refuses a bad port or a foreign ~/.gemini/settings.json without touching it", async () => {
    const file = join(home, ".gemini", "settings.json");
    const cases = [
      { text: "{}", cmd: "set_gemini_mcp", args: { enabled: true, port: 80 }, error: "Invalid input: Port 80 out of valid range (1024-65535)" },
      { text: "{} x", cmd: "set_gemini_mcp", args: { enabled: true, port: 0 }, error: "Config error: Invalid gemini config" },
      { text: "[1]", cmd: "set_gemini_mcp", args: { enabled: false, port: 0 }, error: "Config error: Invalid gemini config" },
      { text: "{} x", cmd: "set_gemini_telemetry_enabled", args: { enabled: true }, error: "Config error: Invalid gemini config" },
      { text: "{} x", cmd: "set_gemini_telemetry_enabled", args: { enabled: false }, error: "Config error: Invalid gemini config" },
      { text: "[1]", cmd: "set_gemini_telemetry_enabled", args: { enabled: true }, error: "Config error: Invalid gemini config" },
    ];
    for (const c of cases) {
      writeFileSync(file, c.text);
      await rejectsLeavingFile(app, file, c.cmd, c.args, c.error);
    }
    writeFileSync(file, "{} x");
    assert.equal(await app.invoke("get_gemini_telemetry_enabled"), false);
    assert.deepEqual(await app.invoke("get_gemini_mcp_status"), { enabled: false, port });
    // Switching off leaves a root of another type as it is.
    writeFileSync(file, "[1]");
    assert.equal(await app.invoke("set_gemini_telemetry_enabled", { enabled: false }), null);
    assert.equal(read(file), "[\n  1\n]");
  });

  it("switches Codex's section in ~/.codex/config.toml and reports it", async () => {
    const file = join(home, ".codex", "config.toml");
    assert.deepEqual(await app.invoke("get_codex_mcp_status"), { enabled: false, port });
    assert.equal(await app.invoke("set_codex_mcp", { enabled: true, port: 0 }), null);
    assert.equal(read(file), `\n[mcp_servers.quorvala]\nurl = "http://localhost:${port}/mcp"\n`);
    assert.deepEqual(await app.invoke("get_codex_mcp_status"), { enabled: true, port });
    // The blank line before the section is not part of it.
    assert.equal(await app.invoke("set_codex_mcp", { enabled: false, port: 0 }), null);
    assert.equal(read(file), "\n");
    assert.deepEqual(await app.invoke("get_codex_mcp_status"), { enabled: false, port });

    // A hand-kept file with CRLF line ends, the section in the middle (with a
    // comment of its own and a sub-table after it) and blank lines at the end.
    const kept = [
      'model = "o3"',
      "",
      "  [mcp_servers.quorvala] ",
      'url = "http://localhost:1/mcp"',
      "# mine",
      "[mcp_servers.quorvala.env]",
      'KEY = "v"',
      "",
      "[profiles.x]",
      'model = "o4"',
      "",
      "",
      "",
    ].join("\r\n");
    writeFileSync(file, kept, { mode: 0o600 });
    chmodSync(file, 0o600);
    const rest = 'model = "o3"\n\n[mcp_servers.quorvala.env]\nKEY = "v"\n\n[profiles.x]\nmodel = "o4"\n';
    assert.equal(await app.invoke("set_codex_mcp", { enabled: true, port: 4000 }), null);
    assert.equal(read(file), `${rest}\n[mcp_servers.quorvala]\nurl = "http://localhost:4000/mcp"\n`);
    assert.equal(mode(file), 0o600);
    // Enabling again replaces the section, still at the end.
    assert.equal(await app.invoke("set_codex_mcp", { enabled: true, port: 0 }), null);
    assert.equal(read(file), `${rest}\n[mcp_servers.quorvala]\nurl = "http://localhost:${port}/mcp"\n`);
    assert.equal(await app.invoke("set_codex_mcp", { enabled: false, port: 0 }), null);
    assert.equal(read(file), rest);
    assert.equal(mode(file), 0o600);

    writeFileSync(file, `[mcp_servers.quorvala]\nurl = "http://localhost:${port}/mcp"\n\n`);
    assert.equal(await app.invoke("set_codex_mcp", { enabled: false, port: 0 }), null);
    assert.equal(read(file), "");

    // A commented-out header counts for the status.
    writeFileSync(file, "# [mcp_servers.quorvala]\n");
    assert.deepEqual(await app.invoke("get_codex_mcp_status"), { enabled: true, port });

    // Failures leave the file as it is.
    writeFileSync(file, kept);
    await rejectsLeavingFile(app, file, "set_codex_mcp", { enabled: true, port: 80 },
      "Invalid input: Port 80 out of valid range (1024-65535)");
    writeFileSync(file, Buffer.concat([Buffer.from('model = "o3"\n[mcp_servers.quorvala]\n'), Buffer.from([0xff, 0xfe, 0x0a])]));
    await rejectsLeavingFile(app, file, "set_codex_mcp", { enabled: false, port: 0 },
      "IO error: stream did not contain valid UTF-8");
  });

  describe("Claude Code notification hook", () => {
    const script = () => join(home, ".quorvala", "hooks", "on-agent-stop.sh");
    const settings = () => join(home, ".claude", "settings.json");
    const ours = () => `{
        "hooks": [
          {
            "command": ${JSON.stringify(script())},
            "type": "command"
          }
        ],
        "matcher": ""
      }`;

    it("installs the script and adds and removes its matcher group", async () => {
      assert.equal(existsSync(settings()), false);
      assert.equal(await app.invoke("set_claude_hook", { enabled: true }), null);
      assert.ok(read(script()).startsWith("#!/bin/bash\n"));
      assert.equal(mode(script()), 0o755);
      const only = `{
  "hooks": {
    "Notification": [
      ${ours()}
    ]
  }
}`;
      assert.equal(read(settings()), only);
      // Enabling twice keeps one group.
      assert.equal(await app.invoke("set_claude_hook", { enabled: true }), null);
      assert.equal(read(settings()), only);
      assert.equal(await app.invoke("set_claude_hook", { enabled: false }), null);
      assert.equal(read(settings()), '{\n  "hooks": {\n    "Notification": []\n  }\n}');

      // The user's own hooks stay, in order; ours goes at the end.
      writeFileSync(settings(), JSON.stringify({
        model: "opus",
        hooks: {
          Stop: [{ matcher: "", hooks: [{ type: "command", command: "say done" }] }],
          Notification: [{ matcher: "a", hooks: [{ type: "command", command: "notify-send hi" }] }],
        },
      }));
      chmodSync(settings(), 0o600);
      chmodSync(script(), 0o700);
      const userGroup = `{
        "hooks": [
          {
            "command": "notify-send hi",
            "type": "command"
          }
        ],
        "matcher": "a"
      }`;
      const withGroups = (groups) => `{
  "hooks": {
    "Notification": [
      ${groups.join(",\n      ")}
    ],
    "Stop": [
      {
        "hooks": [
          {
            "command": "say done",
            "type": "command"
          }
        ],
        "matcher": ""
      }
    ]
  },
  "model": "opus"
}`;
      assert.equal(await app.invoke("set_claude_hook", { enabled: true }), null);
      assert.equal(read(settings()), withGroups([userGroup, ours()]));
      assert.equal(mode(settings()), 0o600);
      assert.equal(mode(script()), 0o755, "the script is made executable again");
      assert.equal(await app.invoke("set_claude_hook", { enabled: false }), null);
      assert.equal(read(settings()), withGroups([userGroup]));
    });

    it("refuses a settings file it cannot take without touching it", async () => {
      const cases = [
        { text: '{"hooks": ', enabled: true, error: "Config error: Invalid claude settings: not valid JSON" },
        { text: '{"hooks": ', enabled: false, error: "Config error: Invalid claude settings: not valid JSON" },
        { text: '{"hooks": "none"}', enabled: true, error: "Config error: Invalid claude settings: hooks is not an object" },
        { text: '{"hooks": {"Notification": {}}}', enabled: true, error: "Config error: Invalid claude settings: hooks.Notification is not an array" },
        { text: "[]", enabled: true, error: "Config error: Invalid claude settings: root is not an object" },
      ];
      for (const c of cases) {
        writeFileSync(settings(), c.text);
        await rejectsLeavingFile(app, settings(), "set_claude_hook", { enabled: c.enabled }, c.error);
      }
      // Disabling takes any shape and leaves it as it is.
      writeFileSync(settings(), '{"hooks": "none"}');
      assert.equal(await app.invoke("set_claude_hook", { enabled: false }), null);
      assert.equal(read(settings()), '{\n  "hooks": "none"\n}');
    });

    it("forwards a notification and the session's name to the window when Claude Code runs it", async () => {
      rmSync(settings());
      assert.equal(await app.invoke("set_claude_hook", { enabled: true }), null);
      await app.exec(`
        window.__hookEvents = [];
        const bridge = window.__QUORVALA__;
        bridge.event.listen("hook:notify", (e) => window.__hookEvents.push(["notify", e.payload]));
        bridge.event.listen("hook:rename", (e) => window.__hookEvents.push(["rename", e.payload]));`);
      const project = join(work, "transcripts");
      mkdirSync(project, { recursive: true });
      const title = 'Needs "you" $(touch pwned) `touch pwned2`';
      const message = "Waiting \\ for $HOME; rm -rf ' x";
      const cwd = "/work/it's $(id)";
      const summary = 'Fix the "parser" $(touch pwned3)';
      writeFileSync(join(project, "sessions-index.json"), JSON.stringify({
        entries: [{ sessionId: "s-2", summary: "other" }, { sessionId: "s-1", summary }],
      }));
      const input = { cwd, session_id: "s-1", transcript_path: join(project, "t.jsonl"), title, message };
      const run = (env, hookInput) =>
        spawnSync("bash", [script()], {
          cwd: work,
          input: JSON.stringify(hookInput),
          env: { PATH: process.env.PATH, HOME: home, ...env },
          encoding: "utf8",
          timeout: 30000,
        });

      // Without a port (none in the environment, none saved) nothing is sent.
      const quiet = run({}, { ...input, title: "never" });
      assert.equal(quiet.status, 0, quiet.stderr);
      const r = run({ QUORVALA_PORT: String(port) }, input);
      assert.equal(r.status, 0, r.stderr);
      const events = await until(async () => {
        const got = await app.exec("return window.__hookEvents");
        return got.length >= 2 && got;
      }, "the hook's requests");
      await sleep(300);
      assert.deepEqual(await app.exec("return window.__hookEvents"), [
        ["notify", { body: message, title }],
        ["rename", { cwd, name: summary }],
      ]);
      assert.equal(events.length, 2);
      for (const f of ["pwned", "pwned2", "pwned3"]) assert.equal(existsSync(join(work, f)), false, `${f} was created`);
    });
  });

  it("leaves no temporary siblings behind", () => {
    assert.deepEqual(leftovers(home), []);
  });
});

describe("start-up registration with a ~/.claude.json that is not JSON", () => {
  it("logs the failure and leaves the file byte-identical", async () => {
    const home = mkdtempSync(join(tmpdir(), "quorvala-e2e-agents-bad-"));
    const file = join(home, ".claude.json");
    const text = '{"mcpServers": {"other": {}}, // a comment\n';
    writeFileSync(file, text, { mode: 0o600 });
    hookSwitchOff(home);
    let app;
    try {
      app = await start({ home });
      const { port } = await until(async () => {
        const s = await app.invoke("get_queen_mcp_status");
        return s.port && s;
      }, "the MCP server's port");
      await until(() => app.logs().includes("Zudar MCP: failed to auto-register"), "the logged failure");
      assert.equal(read(file), text);
      assert.equal(mode(file), 0o600);
      assert.deepEqual(await app.invoke("get_queen_mcp_status"), { enabled: false, port });
      await rejectsLeavingFile(app, file, "set_queen_mcp", { enabled: true, port: 0 }, "Config error: Invalid claude config");
      assert.deepEqual(readdirSync(home).filter((n) => n.startsWith(".claude")), [".claude.json"]);
    } finally {
      await app?.quit();
      rmSync(home, { recursive: true, force: true });
    }
  });
});

describe("start-up hook install where ~/.claude/settings.json cannot be written", () => {
  it("says the failure in the page once and leaves the place alone", async () => {
    const home = mkdtempSync(join(tmpdir(), "quorvala-e2e-agents-hook-"));
    // A folder where the file should be: writing it fails, even as root.
    const settings = join(home, ".claude", "settings.json");
    mkdirSync(settings, { recursive: true });
    writeFileSync(join(settings, "keep"), "mine");
    let app;
    try {
      app = await start({ home });
      const text = await app.waitFor(`const n = document.querySelector("[data-notice] [data-notice-text]");
        return n ? n.textContent : null;`, { timeout: 20000 });
      assert.equal(text, "Could not install the Claude Code notification hook: IO error: Is a directory (os error 21). " +
        "Claude Code's notifications will not reach Quorvala.");
      await until(() => app.logs().includes("Failed to install the Claude Code hook"), "the logged failure");
      // A page that starts again asks for it and shows it once.
      await app.exec("window.__before = true; location.reload()");
      await app.waitFor(`return !window.__before && !!document.querySelector("[data-notice] [data-notice-text]")`, { timeout: 20000 });
      assert.deepEqual(await app.invoke("list_notices"), [text]);
      assert.equal(await app.exec(`return document.querySelectorAll("[data-notice]").length`), 1);
      assert.ok(lstatSync(settings).isDirectory());
      assert.deepEqual(readdirSync(settings), ["keep"]);
    } finally {
      await app?.quit();
      rmSync(home, { recursive: true, force: true });
    }
  });
});
