// The yoll.yml texts the page writes. The back end stores them unchanged and
// reads them with its YAML reader, so every value must read back as itself.
import { numberedName } from "../lib/ids";
import type { BeeConfig, YollConfig } from "../lib/types";

export interface SetupRow {
  name: string;
  command: string;
  type: "command" | "agent";
  autoStart: boolean;
}

// ---- scalars ----

const SIMPLE_ESCAPES: Record<string, string> = {
  "\\": "\\\\",
  '"': '\\"',
  "\t": "\\t",
  "\n": "\\n",
  "\r": "\\r",
};

function hex(n: number, width: number): string {
  return n.toString(16).toUpperCase().padStart(width, "0");
}

/**
 * A YAML double-quoted scalar. Backslash and quote are escaped, as is every
 * character a reader could alter or refuse: C0 and C1 controls, DEL, the line
 * separators (U+0085, U+2028, U+2029), the byte-order mark and non-characters.
 */
export function quoted(value: string): string {
  let out = '"';
  for (const ch of value) {
    const simple = SIMPLE_ESCAPES[ch];
    if (simple) {
      out += simple;
      continue;
    }
    const cp = ch.codePointAt(0)!;
    if (cp < 0x20 || cp === 0x7f) out += `\\x${hex(cp, 2)}`;
    else if (
      (cp >= 0x80 && cp <= 0x9f) ||
      cp === 0x2028 ||
      cp === 0x2029 ||
      cp === 0xfeff ||
      cp === 0xfffe ||
      cp === 0xffff ||
      (cp >= 0xd800 && cp <= 0xdfff)
    ) {
      // Lone surrogates cannot travel as UTF-8; they read back as U+FFFD.
      out += cp >= 0xd800 && cp <= 0xdfff ? "\\uFFFD" : `\\u${hex(cp, 4)}`;
    } else out += ch;
  }
  return out + '"';
}

// Words YAML 1.1 or 1.2 readers take for null or a boolean.
const RESERVED = new Set(["null", "true", "false", "yes", "no", "on", "off", "y", "n"]);

// Plain scalars allowed as they are: a letter or "_" first, then letters,
// digits, blanks and a few punctuation marks that mean nothing to YAML here.
const PLAIN = /^[\p{L}_][\p{L}\p{M}\p{N} _.\/()+@,=-]*$/u;

/** True when the text may be written without quotes and reads back unchanged. */
export function isSafePlain(text: string): boolean {
  if (text === "" || text !== text.trim()) return false;
  if (!PLAIN.test(text)) return false;
  return !RESERVED.has(text.toLowerCase());
}

/** A bare value: trimmed, then plain when that is safe, else double-quoted. */
export function bare(value: string): string {
  const t = (value ?? "").trim();
  return isSafePlain(t) ? t : quoted(t);
}

/** A mapping key that must keep its text exactly (env names). */
function exactKey(key: string): string {
  return isSafePlain(key) ? key : quoted(key);
}

function str(v: unknown): string {
  return typeof v === "string" ? v : v == null ? "" : String(v);
}

// ---- entries ----

/** Lines for the fields the page carries but does not edit (env, group, ...). */
function carriedLines(entry: BeeConfig): string[] {
  const lines: string[] = [];
  const env = entry.env && typeof entry.env === "object" ? Object.entries(entry.env) : [];
  if (env.length > 0) {
    lines.push("    env:");
    for (const [k, v] of env) lines.push(`      ${exactKey(k)}: ${quoted(str(v))}`);
  }
  if (typeof entry.group === "string") lines.push(`    group: ${quoted(entry.group)}`);
  const watch = Array.isArray(entry.restart_when_changed) ? entry.restart_when_changed : [];
  if (watch.length > 0) {
    lines.push("    restart_when_changed:");
    for (const w of watch) lines.push(`      - ${quoted(str(w))}`);
  }
  if (typeof entry.type === "string" && entry.type !== "agent" && entry.type !== "command") {
    lines.push(`    type: ${quoted(entry.type)}`);
  }
  return lines;
}

function entryLines(key: string, entry: BeeConfig, compact: boolean): string[] {
  const lines = [`  ${bare(key)}:`, `    command: ${quoted(str(entry.command))}`];
  const autoStart = entry.auto_start === true;
  const autoRestart = entry.auto_restart === true;
  if (!compact || autoStart) lines.push(`    auto_start: ${autoStart}`);
  if (!compact || autoRestart) lines.push(`    auto_restart: ${autoRestart}`);
  if (entry.type === "agent") lines.push("    type: agent");
  if (typeof entry.working_dir === "string" && entry.working_dir !== "") {
    lines.push(`    working_dir: ${quoted(entry.working_dir)}`);
  }
  lines.push(...carriedLines(entry), "");
  return lines;
}

function header(name: string, iconLine: string | null): string[] {
  const lines = [`name: ${bare(name)}`];
  if (iconLine) lines.push(iconLine);
  lines.push("", "bees:");
  return lines;
}

function configText(config: YollConfig, compact: boolean): string {
  const icon = typeof config.icon === "string" && config.icon !== "" ? `icon: ${quoted(config.icon)}` : null;
  const lines = header(str(config.name), icon);
  for (const [key, entry] of Object.entries(config.bees ?? {})) {
    lines.push(...entryLines(key, (entry ?? { command: "" }) as BeeConfig, compact));
  }
  return lines.join("\n") + "\n";
}

// ---- the three writers ----

/** Writer A (project settings view): both flags stated for every entry. */
export function serializeProjectConfig(config: YollConfig): string {
  return configText(config, false);
}

/** Writer B (add command, remove bee): only the flags that are set. */
export function serializeConfigCompact(config: YollConfig): string {
  return configText(config, true);
}

/**
 * The rows writer C writes: those with a name and a command, both trimmed.
 * Rows that share a name keep it for the first of them; the others get the
 * first free "{name} 2", "{name} 3", ..., so the file never holds a key twice.
 */
export function writtenSetupRows(rows: SetupRow[]): SetupRow[] {
  const kept = rows
    .map((row) => ({ ...row, name: str(row.name).trim(), command: str(row.command).trim() }))
    .filter((row) => row.name !== "" && row.command !== "");
  const taken = new Set(kept.map((row) => row.name));
  const seen = new Set<string>();
  return kept.map((row) => {
    if (!seen.has(row.name)) {
      seen.add(row.name);
      return row;
    }
    const name = numberedName(row.name, (candidate) => taken.has(candidate));
    taken.add(name);
    return { ...row, name };
  });
}

/** Writer C (setup dialog): the first file of a project, from editable rows. */
export function serializeSetupConfig(displayName: string, icon: string, rows: SetupRow[]): string {
  const lines = header(displayName, icon ? `icon: ${bare(icon)}` : null);
  for (const row of writtenSetupRows(rows)) {
    lines.push(`  ${bare(row.name)}:`, `    command: ${quoted(row.command)}`);
    if (row.autoStart) lines.push("    auto_start: true");
    if (row.type === "agent") lines.push("    type: agent");
    lines.push("");
  }
  return lines.join("\n") + "\n";
}
