import { describe, expect, it } from "vitest";
import { parse } from "yaml";
import { applyEdit, beeKeysOf, ConfigEditError, editConfigText, type ConfigEdit } from "../../src/writers/yamlEdit";
import { serializeConfigCompact, serializeProjectConfig, serializeSetupConfig } from "../../src/writers/yamlWriters";
import type { YollConfig } from "../../src/lib/types";

// A file written by hand: comments, blank lines, keys the app does not know,
// quoting of the user's choice, a folded command, a flow-style entry, and a
// bee ("Hand") added on disk after the page had loaded it.
const HAND = `# Shop project -- KEEP THIS COMMENT.
name: 'shop'   # single-quoted name
version: 3

bees:
  # the dev server
  Dev:
    command: >-
      npm run dev
      --host
    env:
      PORT: 5174
    restart_when_changed: [package.json, vite.config.ts]
    group: web
    notes: keep me

  Worker: {command: "node worker.js", type: service}

  Hand:
    command: 'echo added by hand'   # mine
# trailing comment
`;

/** HAND with `from` replaced by `to`: every other byte stays. */
function handWith(from: string, to: string): string {
  expect(HAND.split(from).length, `"${from}" occurs once`).toBe(2);
  return HAND.replace(from, to);
}

describe("a change to a hand-written yoll.yml touches only what it changes", () => {
  const cases: [string, ConfigEdit, string][] = [
    ["the project's name", { kind: "name", name: "Shop Two" }, handWith("name: 'shop'   #", "name: Shop Two   #")],
    [
      "an icon where there was none: under the name",
      { kind: "icon", icon: "assets/logo.png" },
      handWith("# single-quoted name\n", '# single-quoted name\nicon: "assets/logo.png"\n'),
    ],
    [
      "a switch the entry does not state yet: added at its end",
      { kind: "entry", key: "Dev", change: { auto_start: true } },
      handWith("    notes: keep me\n", "    notes: keep me\n    auto_start: true\n"),
    ],
    [
      "a folded command replaced by the new one",
      { kind: "entry", key: "Dev", change: { command: "vite --port 1" } },
      handWith("command: >-\n      npm run dev\n      --host\n", 'command: "vite --port 1"\n'),
    ],
    [
      "a flow-style entry: the value in place, a new key before the brace",
      { kind: "entry", key: "Worker", change: { command: "node w2.js", auto_restart: true } },
      handWith('{command: "node worker.js", type: service}', '{command: "node w2.js", type: service, auto_restart: true}'),
    ],
    [
      "the bee added on disk: its value replaced, its comment kept",
      { kind: "entry", key: "Hand", change: { command: "echo 2" } },
      handWith("command: 'echo added by hand'   # mine", 'command: "echo 2"   # mine'),
    ],
    [
      "a new bee: after the last entry, parted by a blank line as they are",
      { kind: "add", key: "Api", entry: { command: "cargo run", auto_start: true, type: "agent", working_dir: "api" } },
      handWith(
        "# mine\n",
        '# mine\n\n  Api:\n    command: "cargo run"\n    auto_start: true\n    type: agent\n    working_dir: "api"\n',
      ),
    ],
    [
      "a removed bee: its lines and the blank line after it go, the comment above stays",
      { kind: "remove", key: "Dev" },
      handWith(
        "  Dev:\n    command: >-\n      npm run dev\n      --host\n    env:\n      PORT: 5174\n    restart_when_changed: [package.json, vite.config.ts]\n    group: web\n    notes: keep me\n\n",
        "",
      ),
    ],
    [
      "a removed flow-style bee",
      { kind: "remove", key: "Worker" },
      handWith('  Worker: {command: "node worker.js", type: service}\n\n', ""),
    ],
    [
      "a renamed bee keeps its place and fields; a name that needs quotes gets them",
      { kind: "rename", key: "Dev", to: "Web: dev" },
      handWith("  Dev:\n", '  "Web: dev":\n'),
    ],
  ];
  it.each(cases)("%s", (_what, edit, expected) => {
    const text = editConfigText(HAND, edit, serializeProjectConfig);
    expect(text).toBe(expected);
    // The change reads back as meant.
    const before = parse(HAND) as YollConfig;
    const after = parse(text) as YollConfig & { version: number };
    expect(after.version).toBe(3);
    if (edit.kind === "entry") expect(after.bees[edit.key]).toEqual({ ...before.bees[edit.key], ...edit.change });
    if (edit.kind === "add") expect(Object.keys(after.bees).at(-1)).toBe(edit.key);
  });

  it("other layouts: CRLF lines, an empty bees, no bees at all, a key written twice", () => {
    expect(editConfigText("name: a\r\nbees:\r\n  A:\r\n    command: x\r\n", { kind: "entry", key: "A", change: { auto_start: true } }, serializeProjectConfig)).toBe(
      "name: a\r\nbees:\r\n  A:\r\n    command: x\r\n    auto_start: true\r\n",
    );
    const add: ConfigEdit = { kind: "add", key: "B", entry: { command: "b" } };
    expect(editConfigText("# c\nname: a\nbees: ~  # none yet\n", add, serializeConfigCompact)).toBe(
      '# c\nname: a\nbees:   # none yet\n  B:\n    command: "b"\n',
    );
    expect(editConfigText("name: a # c", add, serializeConfigCompact)).toBe('name: a # c\n\nbees:\n  B:\n    command: "b"\n');
    expect(editConfigText("name: a\nbees: {} # c\n", add, serializeConfigCompact)).toBe('name: a\nbees: {B: {command: "b"}} # c\n');
    // The reader takes the later of two equal keys; so does the change.
    expect(
      editConfigText("name: a #\nbees:\n  A: {command: x}\n  A: {command: y}\n", { kind: "entry", key: "A", change: { command: "z" } }, serializeProjectConfig),
    ).toBe('name: a #\nbees:\n  A: {command: x}\n  A: {command: "z"}\n');
    expect(beeKeysOf(HAND)).toEqual(["Dev", "Worker", "Hand"]);
  });

  it("a change with no place in the text is refused, not guessed", () => {
    for (const [text, edit] of [
      [HAND, { kind: "entry", key: "Gone", change: { auto_start: true } }],
      [HAND, { kind: "rename", key: "Gone", to: "X" }],
      [serializeProjectConfig({ name: "a", bees: {} }), { kind: "entry", key: "Gone", change: { command: "x" } }],
      ["name: [broken\n", { kind: "name", name: "b" }],
      ["- a list\n", { kind: "name", name: "b" }],
    ] as [string, ConfigEdit][]) {
      expect(() => editConfigText(text, edit, serializeProjectConfig)).toThrow(ConfigEditError);
    }
  });
});

describe("a file the app alone wrote comes out as its writer writes it", () => {
  const config: YollConfig = {
    name: "web",
    icon: "favicon.svg",
    bees: { Dev: { command: "npm run dev", auto_start: true }, Claude: { command: "claude", type: "agent", working_dir: "public" } },
  };
  const edits: ConfigEdit[] = [
    { kind: "name", name: "web two" },
    { kind: "entry", key: "Claude", change: { auto_restart: true } },
    { kind: "add", key: "Api", entry: { command: "cargo run", auto_restart: true } },
    { kind: "remove", key: "Dev" },
    { kind: "rename", key: "Dev", to: "Vite" },
  ];
  const written = [
    ["writer A", serializeProjectConfig(config)],
    ["writer B", serializeConfigCompact(config)],
    ["writer C", serializeSetupConfig("web", "favicon.svg", [{ name: "Dev", command: "npm run dev", type: "command", autoStart: true }])],
  ];
  it.each(written)("%s's text, changed by writers A and B", (_w, text) => {
    const values = { ...(parse(text) as YollConfig), icon: "favicon.svg" };
    for (const edit of edits) {
      if ((edit.kind === "entry" || edit.kind === "rename") && !(edit.key in values.bees)) continue;
      for (const writer of [serializeProjectConfig, serializeConfigCompact]) {
        expect(editConfigText(text, edit, writer)).toBe(writer(applyEdit(values, edit)));
      }
    }
  });
});
