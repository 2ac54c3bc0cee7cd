// The agent tool list of the settings: what "Detect" proposes, the suggested
// arguments per agent kind, and the list operations of the tool editor. Plain
// functions on whole lists; the Agents tab stores their results.
import type { AgentTool } from "../stores/settingsStore";

/** The tools "Detect" proposes, in the order they are appended. */
export const knownAgentTools: readonly AgentTool[] = Object.freeze(
  (
    [
      ["Claude", "claude", "--dangerously-skip-permissions"],
      ["Codex", "codex", ""],
      ["Gemini", "gemini", ""],
      ["OpenCode", "opencode", ""],
      ["Amp", "amp", ""],
      ["Aider", "aider", ""],
      ["Cline", "cline", ""],
    ] as const
  ).map(([name, command, defaultArgs]) =>
    Object.freeze({ name, command, defaultArgs, enabled: true, detectedType: command }),
  ),
);

/** Suggested arguments per agent kind, in the order the editor shows them. */
export const agentArgumentChips: Readonly<Record<string, readonly string[]>> = Object.freeze({
  claude: ["--dangerously-skip-permissions", "--model sonnet", "--model haiku", "--permission-mode plan"],
  codex: ["--full-auto", "--model o4-mini", "--model o3", "-a never"],
  gemini: ["--yolo", "--sandbox", "--approval-mode auto_edit", "-o json"],
  opencode: ["--dangerously-skip-permissions", "--quiet"],
  amp: ["--dangerously-allow-all", "--mode rush", "--notify", "-x"],
  aider: ["--yes", "--no-auto-commits", "--watch-files", "--model gpt-4o"],
  cline: ["--yolo", "--plan", "--act", "--json"],
});

/** The chips of a kind; an empty or unknown kind gets Claude's. */
export function chipsFor(kind: string): readonly string[] {
  return Object.prototype.hasOwnProperty.call(agentArgumentChips, kind)
    ? agentArgumentChips[kind]
    : agentArgumentChips.claude;
}

/** A chip is highlighted while the arguments hold its text anywhere. */
export function chipActive(args: string, chip: string): boolean {
  return args.includes(chip);
}

/**
 * A click on a chip: a chip the arguments hold loses its first occurrence
 * (blanks collapsed, ends trimmed); any other is appended after a blank.
 */
export function toggleChip(args: string, chip: string): string {
  if (chipActive(args, chip)) {
    const at = args.indexOf(chip);
    return (args.slice(0, at) + args.slice(at + chip.length)).replace(/\s+/g, " ").trim();
  }
  return `${args} ${chip}`.trim();
}

/** The list with every proposed tool appended whose command no tool has yet; the rest unchanged. */
export function detectTools(list: readonly AgentTool[]): AgentTool[] {
  const commands = new Set(list.map((t) => t.command));
  return [...list, ...knownAgentTools.filter((t) => !commands.has(t.command)).map((t) => ({ ...t }))];
}

/**
 * Save from the editor: the edit replaces the tool at `index`, the row the
 * editor was opened on; a new tool (index null) is appended. Rows elsewhere in
 * the list stay as they are, even when equal in name and command.
 */
export function saveTool(list: readonly AgentTool[], index: number | null, edited: AgentTool): AgentTool[] {
  if (index === null || index < 0 || index >= list.length) return [...list, edited];
  return list.map((t, i) => (i === index ? edited : t));
}

/** Delete from the editor: the tool at `index` goes; a new tool (index null) was never stored. */
export function deleteTool(list: readonly AgentTool[], index: number | null): AgentTool[] {
  if (index === null) return [...list];
  return list.filter((_, i) => i !== index);
}

/** The command line a tool starts: the command, then its arguments after a blank. */
export function toolCommandLine(tool: { command: string; defaultArgs?: string }): string {
  return tool.defaultArgs ? `${tool.command} ${tool.defaultArgs}` : tool.command;
}
