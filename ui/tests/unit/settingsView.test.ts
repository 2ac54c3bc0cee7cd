// The settings view's rules that are plain functions: the number choices as
// shown and saved, the argument chips of the tool editor, "Detect", Save and
// Delete on the agent tool list, and the custom port field's check.
import { describe, expect, it } from "vitest";
import { FONT_SIZES, FONT_WEIGHTS, LETTER_SPACINGS, LINE_HEIGHTS, choiceText } from "../../src/components/settings/choices";
import { parsePort } from "../../src/components/settings/IntegrationsTab";
import {
  chipActive,
  chipsFor,
  deleteTool,
  detectTools,
  saveTool,
  toggleChip,
} from "../../src/lib/agentTools";
import {
  DEFAULT_AGENT_TOOLS,
  TERMINAL_FONTS,
  buildSettingsDocument,
  defaultSettings,
  type AgentTool,
} from "../../src/stores/settingsStore";
import { terminalFontFamily } from "../../src/terminal/emulator/fonts";

describe("number choices", () => {
  it.each([
    ["line height", LINE_HEIGHTS, ["1", "1.1", "1.2", "1.3", "1.4", "1.5", "1.6", "1.7", "1.8"]],
    ["letter spacing", LETTER_SPACINGS, ["0", "0.5", "0.6", "0.7", "0.8", "0.9", "1", "1.1", "1.2", "1.3"]],
    ["font weight", FONT_WEIGHTS, ["100", "200", "300", "400", "500", "600", "700", "800", "900"]],
    ["font size", FONT_SIZES, ["10", "11", "12", "13", "14", "15", "16", "17", "18"]],
  ])("%s choices show as their shortest decimal text", (_, choices, texts) => {
    expect(choices.map(choiceText)).toEqual(texts);
  });

  it("a value read from the document equals its choice and is saved back as written", () => {
    for (const [key, choices] of [
      ["lineHeight", LINE_HEIGHTS],
      ["letterSpacing", LETTER_SPACINGS],
    ] as const) {
      for (const text of choices.map(choiceText)) {
        const stored = JSON.parse(`{"${key}": ${text}}`)[key] as number;
        const picked = choices.find((c) => c === stored);
        expect(picked, `${key} ${text}`).toBeDefined();
        const doc = buildSettingsDocument({ ...defaultSettings(), [key]: picked }, {});
        expect(doc).toContain(`"${key}": ${text},`);
      }
    }
  });
});

describe("terminal fonts", () => {
  it("every font's stack ends in the generic monospace, so a font the system lacks falls back to a monospace one", () => {
    for (const name of [...TERMINAL_FONTS, "Comic Mono"]) {
      expect(terminalFontFamily(name), name).toMatch(/, monospace$/);
    }
    expect(terminalFontFamily("Comic Mono")).toBe(terminalFontFamily("System default"));
  });
});

describe("argument chips", () => {
  it("an empty or unknown kind gets Claude's chips", () => {
    expect(chipsFor("")).toEqual(chipsFor("claude"));
    expect(chipsFor("mystery")).toEqual(chipsFor("claude"));
    expect(chipsFor("aider")).toEqual(["--yes", "--no-auto-commits", "--watch-files", "--model gpt-4o"]);
  });

  it.each([
    ["--model sonnet", "--model sonnet", true],
    ["--model sonnet", "--model haiku", false],
    ["x--yesy", "--yes", true],
    ["", "--yes", false],
  ])("args %j: chip %j highlighted = %s", (args, chip, active) => {
    expect(chipActive(args, chip)).toBe(active);
  });

  it.each([
    // Removing takes the first occurrence, collapses blanks and trims.
    ["--yes  --watch-files   --yes ", "--yes", "--watch-files --yes"],
    [" --model sonnet\t-x ", "--model sonnet", "-x"],
    ["a --yolo b", "--yolo", "a b"],
    // Appending adds a blank before the chip and trims.
    ["--model sonnet", "--model haiku", "--model sonnet --model haiku"],
    ["", "--yes", "--yes"],
    ["  -x  ", "--json", "-x   --json"],
  ])("a click on %j with chip %j gives %j", (args, chip, result) => {
    expect(toggleChip(args, chip)).toBe(result);
  });

  it("clicking a highlighted chip twice removes it, then appends it at the end", () => {
    const once = toggleChip("--yes --watch-files", "--yes");
    expect(once).toBe("--watch-files");
    expect(toggleChip(once, "--yes")).toBe("--watch-files --yes");
  });
});

const tool = (name: string, command: string, extra: Partial<AgentTool> = {}): AgentTool => ({
  name,
  command,
  defaultArgs: "",
  enabled: true,
  detectedType: "",
  ...extra,
});

describe("Detect", () => {
  it("with the default tools appends only Aider, as the 7th entry", () => {
    const before = DEFAULT_AGENT_TOOLS.map((t) => ({ ...t }));
    const after = detectTools(before);
    expect(after.slice(0, 6)).toEqual(before);
    expect(after).toHaveLength(7);
    expect(JSON.stringify(after[6])).toBe(
      '{"name":"Aider","command":"aider","defaultArgs":"","enabled":true,"detectedType":"aider"}',
    );
  });

  it("never changes a tool it has by command, and adds Claude with its arguments when Claude is gone", () => {
    const list = [tool("Mine", "claude", { defaultArgs: "--model haiku" }), tool("Other", "claude"), tool("G", "gemini")];
    const after = detectTools(list);
    expect(after.slice(0, 3)).toEqual(list);
    expect(after.slice(3).map((t) => t.command)).toEqual(["codex", "opencode", "amp", "aider", "cline"]);

    const withoutClaude = detectTools(DEFAULT_AGENT_TOOLS.filter((t) => t.command !== "claude"));
    expect(withoutClaude.at(-2)).toEqual(tool("Claude", "claude", { defaultArgs: "--dangerously-skip-permissions", detectedType: "claude" }));
    expect(withoutClaude.at(-1)!.command).toBe("aider");
  });
});

describe("Save and Delete", () => {
  // Rows 1 and 2 are twins: equal in name and command, different arguments.
  const list = [
    tool("Codex", "codex"),
    tool("Claude", "claude", { enabled: false }),
    tool("Claude", "claude", { defaultArgs: "--model sonnet", enabled: false }),
    tool("Work", "claude"),
  ];

  it.each([1, 2])("Save on row %i replaces that row alone, even beside its twin", (row) => {
    const edited = { ...list[row]!, defaultArgs: "--model haiku" };
    const after = saveTool(list, row, edited);
    expect(after).toEqual(list.map((t, i) => (i === row ? edited : t)));
  });

  it.each([1, 2])("Delete on row %i removes that row alone", (row) => {
    expect(deleteTool(list, row)).toEqual(list.filter((_, i) => i !== row));
  });

  it("a new tool is appended on each Save, and its Delete removes nothing", () => {
    const fresh = tool("New Agent", "");
    const once = saveTool(list, null, { ...fresh });
    expect(once).toEqual([...list, fresh]);
    expect(saveTool(once, null, { ...fresh })).toEqual([...list, fresh, fresh]);
    expect(deleteTool(once, null)).toEqual(once);
  });
});

describe("custom port field", () => {
  it.each([
    ["8080", 8080],
    ["1024", 1024],
    ["65535", 65535],
    ["6280abc", 6280],
    ["", null],
    ["1023", null],
    ["65536", null],
    ["99999", null],
    ["abc", null],
  ])("%j gives %j", (text, port) => {
    expect(parsePort(text)).toBe(port);
  });
});
