import { existsSync, mkdirSync, readFileSync, writeFileSync } from "node:fs";
import path from "node:path";
import { describe, expect, it } from "vitest";
import { parse } from "yaml";
import {
  bare,
  isSafePlain,
  quoted,
  serializeConfigCompact,
  serializeProjectConfig,
  serializeSetupConfig,
  type SetupRow,
} from "../../src/writers/yamlWriters";
import type { BeeConfig, YollConfig } from "../../src/lib/types";

// The cross-check files: each <case>.yml is what a writer produced, and
// <case>.json the values the page holds, normalised. The back end's reader
// reads every .yml in tests/bees/yaml_writer_roundtrip_test.cpp and must get
// the .json values back. Set QUORVALA_UPDATE_FIXTURES=1 to rewrite them.
const FIXTURES = path.resolve(__dirname, "../../../tests/fixtures/yaml-writers");

interface NormalBee {
  command: string;
  working_dir: string | null;
  auto_start: boolean;
  auto_restart: boolean;
  restart_when_changed: string[];
  env: Record<string, string>;
  group: string | null;
  type: string;
}
interface Normal {
  name: string;
  icon: string | null;
  bees: Record<string, NormalBee>;
}

function normalBee(b: BeeConfig): NormalBee {
  return {
    command: b.command,
    working_dir: b.working_dir ? b.working_dir : null,
    auto_start: b.auto_start === true,
    auto_restart: b.auto_restart === true,
    restart_when_changed: b.restart_when_changed ?? [],
    env: b.env ?? {},
    group: b.group ?? null,
    type: b.type ?? "command",
  };
}

/** What a writer A/B text must read back as. */
function expectedOf(config: YollConfig): Normal {
  const bees: Record<string, NormalBee> = {};
  for (const [k, b] of Object.entries(config.bees)) bees[k.trim()] = normalBee(b);
  return { name: config.name.trim(), icon: config.icon ? config.icon : null, bees };
}

/** The reader's view through a YAML 1.2 library, with the back end's defaults. */
function readBack(text: string): Normal {
  const doc = parse(text) as { name: unknown; icon?: unknown; bees?: Record<string, Record<string, unknown>> | null };
  const bees: Record<string, NormalBee> = {};
  for (const [k, v] of Object.entries(doc.bees ?? {})) {
    bees[k] = normalBee({
      command: String(v.command),
      working_dir: (v.working_dir as string) ?? null,
      auto_start: v.auto_start as boolean,
      auto_restart: v.auto_restart as boolean,
      restart_when_changed: v.restart_when_changed as string[],
      env: v.env as Record<string, string>,
      group: (v.group as string) ?? null,
      type: (v.type as string) ?? "command",
    });
  }
  return { name: String(doc.name), icon: (doc.icon as string) ?? null, bees };
}

/**
 * Writes <name>.yml and <name>.json for the back end's reader. `order` is the
 * order the text lists the bees in: a JS object puts keys such as "123"
 * first, so the object alone cannot say it.
 */
function fixture(name: string, text: string, expected: Normal, order: string[] = Object.keys(expected.bees)): void {
  const yml = path.join(FIXTURES, `${name}.yml`);
  const json = path.join(FIXTURES, `${name}.json`);
  const expectedText = JSON.stringify({ ...expected, order }, null, 2) + "\n";
  if (process.env.QUORVALA_UPDATE_FIXTURES || !existsSync(yml) || !existsSync(json)) {
    mkdirSync(FIXTURES, { recursive: true });
    writeFileSync(yml, text);
    writeFileSync(json, expectedText);
  }
  expect(readFileSync(yml, "utf8"), `${name}.yml drifted from the writer`).toBe(text);
  expect(readFileSync(json, "utf8"), `${name}.json drifted`).toBe(expectedText);
}

// ---- the awkward values ----

const AWKWARD_TEXTS = [
  "plain name",
  "  spaced  ",
  "#hash",
  "a: b",
  "key #c",
  "ends with colon:",
  "true",
  "False",
  "null",
  "Null",
  "~",
  "yes",
  "NO",
  "off",
  "y",
  "123",
  "1.5e3",
  "0x1F",
  "0o17",
  "-.5",
  ".inf",
  ".NaN",
  "2024-01-01",
  "12:30:00",
  "- dash",
  "? question",
  "&anchor",
  "*alias",
  "!tag",
  "!!str",
  "[list]",
  "{map}",
  "'single'",
  '"double"',
  "%percent",
  "@at",
  "`tick`",
  "|pipe",
  ">fold",
  "<<",
  "=",
  "a,b",
  "x]y}z",
  "---",
  "...",
  "with\ttab",
  "line\nbreak",
  "cr\rhere",
  "bell\u0007",
  "nul\u0000end",
  "esc\u001b[0m",
  "del\u007f",
  "nel\u0085here",
  "csi\u009bx",
  "ls\u2028ps\u2029",
  "bom\ufeff",
  "Café ☕",
  "日本語",
  "emoji 😀",
  "back\\slash",
  'quote " inside',
  "$HOME `date`; rm -rf / && echo $((1+1)) | cat > /dev/null",
  "Dev 2",
  "_under",
  "ç",
];

function awkwardConfig(): YollConfig {
  const bees: Record<string, BeeConfig> = {};
  AWKWARD_TEXTS.forEach((text, i) => {
    const bee: BeeConfig = { command: AWKWARD_TEXTS[(i * 7 + 3) % AWKWARD_TEXTS.length]! };
    if (i % 2 === 0) bee.auto_start = true;
    if (i % 3 === 0) bee.auto_restart = true;
    if (i % 4 === 1) bee.type = "agent";
    if (i % 5 === 2) bee.working_dir = AWKWARD_TEXTS[(i + 11) % AWKWARD_TEXTS.length];
    if (i % 6 === 5) bee.env = { PATH: text, [`K${i}`]: "v: 1 # not a comment", "odd key": "" };
    if (i % 7 === 3) bee.group = text;
    if (i % 8 === 6) bee.restart_when_changed = ["src/**/*.ts", text, ""];
    if (i % 9 === 4) bee.type = "custom-kind";
    bees[text] = bee;
  });
  return { name: "  #not a comment: really  ", icon: 'ic"on\\path\n.png', bees };
}

// ---- tests ----

describe("scalars", () => {
  it.each([
    ["web", true],
    ["my-app 2", true],
    ["assets/icon.png", true],
    ["Café", true],
    ["true", false],
    ["Null", false],
    ["1abc", false],
    ["a: b", false],
    ["a #b", false],
    ["", false],
    [" x", false],
  ])("%j plain: %s", (text, plain) => expect(isSafePlain(text)).toBe(plain));

  it("escapes backslash, quotes and control characters", () => {
    expect(quoted('a"b\\c\td\ne\rf\u0001g\u007f')).toBe('"a\\"b\\\\c\\td\\ne\\rf\\x01g\\x7F"');
    expect(quoted("x\u2028y\u0085")).toBe('"x\\u2028y\\u0085"');
    expect(quoted("é 日")).toBe('"é 日"');
    expect(bare("  web  ")).toBe("web");
    expect(bare("#x")).toBe('"#x"');
  });
});

describe("the three writers", () => {
  const web: YollConfig = {
    name: "web",
    icon: "favicon.svg",
    bees: {
      Dev: { command: "npm run dev", auto_start: true },
      Claude: { command: "claude", type: "agent", working_dir: "public" },
    },
  };

  it("writer A states both flags for every entry", () => {
    expect(serializeProjectConfig(web)).toBe(
      'name: web\nicon: "favicon.svg"\n\nbees:\n  Dev:\n    command: "npm run dev"\n    auto_start: true\n    auto_restart: false\n\n' +
        '  Claude:\n    command: "claude"\n    auto_start: false\n    auto_restart: false\n    type: agent\n    working_dir: "public"\n\n',
    );
  });

  it("writer B states only the flags that are set", () => {
    expect(serializeConfigCompact(web)).toBe(
      'name: web\nicon: "favicon.svg"\n\nbees:\n  Dev:\n    command: "npm run dev"\n    auto_start: true\n\n' +
        '  Claude:\n    command: "claude"\n    type: agent\n    working_dir: "public"\n\n',
    );
  });

  it("writer C trims rows and skips the empty ones", () => {
    const rows: SetupRow[] = [
      { name: "Dev", command: "npm run dev", type: "command", autoStart: true },
      { name: "  ", command: "x", type: "command", autoStart: false },
      { name: "Claude", command: " claude ", type: "agent", autoStart: false },
    ];
    expect(serializeSetupConfig("web", "favicon.svg", rows)).toBe(
      'name: web\nicon: favicon.svg\n\nbees:\n  Dev:\n    command: "npm run dev"\n    auto_start: true\n\n  Claude:\n    command: "claude"\n    type: agent\n\n',
    );
    expect(serializeSetupConfig("web", "", [rows[1]!])).toBe("name: web\n\nbees:\n");
  });

  it("a config without bees ends with the bees line; empty icon and folder write nothing", () => {
    expect(serializeProjectConfig({ name: "x", icon: "", bees: {} })).toBe("name: x\n\nbees:\n");
    expect(serializeConfigCompact({ name: "x", bees: { a: { command: "a", working_dir: "" } } })).toBe(
      'name: x\n\nbees:\n  a:\n    command: "a"\n\n',
    );
  });

  it("keeps hand-written env, group, watch list and other types", () => {
    const c: YollConfig = {
      name: "p",
      bees: { s: { command: "s", env: { A: "1", "B C": "x y" }, group: "g", restart_when_changed: ["a/*"], type: "service" } },
    };
    for (const text of [serializeProjectConfig(c), serializeConfigCompact(c)]) expect(readBack(text)).toEqual(expectedOf(c));
  });
});

describe("awkward values read back unchanged (cross-checked by the back end's reader)", () => {
  const config = awkwardConfig();

  it.each([
    ["writer-a-awkward", serializeProjectConfig],
    ["writer-b-awkward", serializeConfigCompact],
  ] as const)("%s", (name, writer) => {
    const text = writer(config);
    expect(text.includes("\r")).toBe(false);
    expect(text.endsWith("\n")).toBe(true);
    expect(readBack(text)).toEqual(expectedOf(config));
    fixture(name, text, expectedOf(config));
  });

  it("writer-c-awkward", () => {
    const rows: SetupRow[] = AWKWARD_TEXTS.map((t, i) => ({
      name: t,
      command: AWKWARD_TEXTS[(i * 5 + 1) % AWKWARD_TEXTS.length]!,
      type: i % 3 === 0 ? "agent" : "command",
      autoStart: i % 2 === 1,
    }));
    const text = serializeSetupConfig("  Spaced: display #name ", "#icons/ic on.png", rows);
    const bees: Record<string, NormalBee> = {};
    const order: string[] = [];
    for (const r of rows) {
      const n = r.name.trim();
      const c = r.command.trim();
      if (!n || !c) continue;
      if (!(n in bees)) order.push(n);
      bees[n] = normalBee({ command: c, auto_start: r.autoStart, type: r.type });
    }
    const expected: Normal = { name: "Spaced: display #name", icon: "#icons/ic on.png", bees };
    expect(readBack(text)).toEqual(expected);
    fixture("writer-c-awkward", text, expected, order);
  });

  it("writer-c-same-names: rows that share a name are numbered, never a key twice", () => {
    const row = (name: string, command: string, type: "command" | "agent" = "command"): SetupRow => ({
      name,
      command,
      type,
      autoStart: true,
    });
    const rows = [row("Dev", "npm run dev"), row(" Dev ", "vite", "agent"), row("Dev 2", "x"), row("Dev", "y")];
    const text = serializeSetupConfig("same", "", rows);
    const expected: Normal = {
      name: "same",
      icon: null,
      bees: {
        Dev: normalBee({ command: "npm run dev", auto_start: true }),
        "Dev 3": normalBee({ command: "vite", auto_start: true, type: "agent" }),
        "Dev 2": normalBee({ command: "x", auto_start: true }),
        "Dev 4": normalBee({ command: "y", auto_start: true }),
      },
    };
    expect(readBack(text)).toEqual(expected);
    fixture("writer-c-same-names", text, expected, ["Dev", "Dev 3", "Dev 2", "Dev 4"]);
  });

  it("the Part's example and an empty config", () => {
    const web: YollConfig = {
      name: "web",
      icon: "favicon.svg",
      bees: { Dev: { command: "npm run dev", auto_start: true }, Claude: { command: "claude", type: "agent", working_dir: "public" } },
    };
    fixture("writer-a-example", serializeProjectConfig(web), expectedOf(web));
    const empty: YollConfig = { name: "empty", bees: {} };
    fixture("writer-b-empty", serializeConfigCompact(empty), expectedOf(empty));
  });

  it("writes bees and env names in the config's order, never sorted", () => {
    const config: YollConfig = {
      name: "order",
      bees: {
        web: { command: "npm run dev", env: { ZED: "1", ALPHA: "2", MID: "3" } },
        api: { command: "cargo run" },
        Zeta: { command: "z" },
        alpha: { command: "a", type: "agent" },
      },
    };
    for (const text of [serializeConfigCompact(config), serializeProjectConfig(config)]) {
      const back = readBack(text);
      expect(Object.keys(back.bees)).toEqual(["web", "api", "Zeta", "alpha"]);
      expect(Object.keys(back.bees.web!.env)).toEqual(["ZED", "ALPHA", "MID"]);
    }
    fixture("writer-b-order", serializeConfigCompact(config), expectedOf(config));
  });
});
