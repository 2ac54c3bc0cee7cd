// One change of a project's yoll.yml, applied to the file's text as it is now.
// The file is the user's: comments, blank lines, keys the app does not know,
// key order and quoting stay as they are, byte for byte, outside the one value,
// line or key the change touches. The `yaml` package parses the text and says
// where each key and value lies; the change is spliced into the text there, so
// nothing else of it is ever printed again. A text the app alone wrote (one of
// the writers' own layouts, holding nothing else) is written whole by the
// caller's writer, as it always was.
import { isMap, isScalar, parseDocument, type Node as YamlNode, type Pair, type YAMLMap } from "yaml";
import type { BeeConfig, YollConfig } from "../lib/types";
import { bare, quoted, serializeConfigCompact, serializeProjectConfig, serializeSetupConfig } from "./yamlWriters";

/** The one change the user made. */
export type ConfigEdit =
  | { kind: "name"; name: string }
  | { kind: "icon"; icon: string }
  | { kind: "entry"; key: string; change: Pick<Partial<BeeConfig>, "command" | "auto_start" | "auto_restart"> }
  | { kind: "add"; key: string; entry: BeeConfig }
  | { kind: "remove"; key: string }
  | { kind: "rename"; key: string; to: string };

/** Why a change could not be made on the file's text (shown to the user). */
export class ConfigEditError extends Error {}

// ---- the change on the page's values ----

/** The configuration with the change made; an entry changed or renamed keeps its place. */
export function applyEdit(config: YollConfig, edit: ConfigEdit): YollConfig {
  const bees = config.bees ?? {};
  switch (edit.kind) {
    case "name":
      return { ...config, name: edit.name };
    case "icon":
      return { ...config, icon: edit.icon };
    case "entry": {
      const entry = bees[edit.key];
      return entry ? { ...config, bees: { ...bees, [edit.key]: { ...entry, ...edit.change } } } : config;
    }
    case "add":
      return { ...config, bees: { ...bees, [edit.key]: edit.entry } };
    case "remove": {
      const rest = { ...bees };
      delete rest[edit.key];
      return { ...config, bees: rest };
    }
    case "rename":
      return {
        ...config,
        bees: Object.fromEntries(Object.entries(bees).map(([k, v]) => [k === edit.key ? edit.to : k, v])),
      };
  }
}

// ---- reading the text ----

function parse(text: string) {
  const doc = parseDocument(text, { uniqueKeys: false, keepSourceTokens: false });
  if (doc.errors.length > 0) throw new ConfigEditError(`yoll.yml could not be read for editing: ${doc.errors[0]!.message}`);
  return doc;
}

/**
 * The values of a text when it holds only what the writers write (a name,
 * an icon, bees with string commands), else null.
 */
function plainConfigOf(text: string): YollConfig | null {
  const doc = parseDocument(text, { uniqueKeys: false });
  if (doc.errors.length > 0) return null;
  const js: unknown = doc.toJS();
  if (!js || typeof js !== "object") return null;
  const { name, icon, bees } = js as Record<string, unknown>;
  if (typeof name !== "string" || (icon != null && typeof icon !== "string")) return null;
  if (bees != null && (typeof bees !== "object" || Array.isArray(bees))) return null;
  return { name, icon: (icon as string | null | undefined) ?? null, bees: (bees ?? {}) as Record<string, BeeConfig> };
}

/** Whether the text is exactly what one of the writers makes of its own values. */
function writtenByTheApp(text: string, config: YollConfig): boolean {
  if (serializeProjectConfig(config) === text || serializeConfigCompact(config) === text) return true;
  const rows = Object.entries(config.bees).map(([name, e]) => ({
    name,
    command: e?.command,
    type: e?.type === "agent" ? ("agent" as const) : ("command" as const),
    autoStart: e?.auto_start === true,
  }));
  return serializeSetupConfig(config.name, config.icon ?? "", rows) === text;
}

// ---- places in the text ----

class Text {
  readonly eol: string;
  constructor(public src: string) {
    this.eol = src.includes("\r\n") ? "\r\n" : "\n";
  }
  lineStart(pos: number): number {
    return this.src.lastIndexOf("\n", pos - 1) + 1;
  }
  /** The position after the line feed that ends the line holding `pos` (or the end). */
  lineEnd(pos: number): number {
    const nl = this.src.indexOf("\n", pos);
    return nl < 0 ? this.src.length : nl + 1;
  }
  column(pos: number): number {
    return pos - this.lineStart(pos);
  }
  isBlankLine(start: number): boolean {
    if (start >= this.src.length) return false;
    return this.src.slice(start, this.lineEnd(start)).trim() === "";
  }
}

function range(node: unknown): [number, number, number] {
  const r = (node as YamlNode | null)?.range;
  if (!r) throw new ConfigEditError("yoll.yml could not be edited here");
  return r;
}

function keyText(pair: Pair): string | null {
  return isScalar(pair.key) && pair.key.value != null ? String(pair.key.value) : null;
}

/** The pair of `key` (the last one when the key is there twice, as the reader takes it). */
function findPair(map: YAMLMap, key: string): Pair | null {
  let found: Pair | null = null;
  for (const item of map.items) if (keyText(item as Pair) === key) found = item as Pair;
  return found;
}

/** The position after the line the pair's value ends on. */
function pairEnd(t: Text, pair: Pair): number {
  const end = pair.value ? range(pair.value)[1] : range(pair.key)[1];
  return end > 0 && t.src[end - 1] === "\n" ? end : t.lineEnd(end);
}

interface Splice {
  at: number;
  remove: number;
  insert: string;
}

function apply(src: string, s: Splice): string {
  return src.slice(0, s.at) + s.insert + src.slice(s.at + s.remove);
}

/** Writes `value` (YAML source) as the pair's value, in place of the old one. */
function setValue(t: Text, pair: Pair, value: string): Splice {
  const [start, end] = range(pair.value ?? null);
  if (start === end) return { at: start, remove: 0, insert: ` ${value}` };
  const old = t.src.slice(start, end);
  // A block scalar's source takes its line ends with it.
  const trailing = old.match(/\r?\n[\s]*$/)?.[0] ?? "";
  return { at: start, remove: end - start, insert: value + trailing };
}

/** Adds `key: value` to a map, after its last pair (or after `after`). */
function addPair(t: Text, map: YAMLMap, key: string, value: string, after?: Pair): Splice {
  if (map.flow) {
    const [, end] = range(map);
    let close = end - 1;
    while (close > 0 && t.src[close] !== "}") close--;
    let at = close;
    while (at > 0 && /\s/.test(t.src[at - 1]!)) at--;
    return { at, remove: 0, insert: `${map.items.length > 0 ? ", " : ""}${key}: ${value}` };
  }
  const last = after ?? (map.items.at(-1) as Pair | undefined);
  if (!last) throw new ConfigEditError("yoll.yml could not be edited here");
  const indent = " ".repeat(t.column(range(map.items[0]!.key)[0]));
  const at = pairEnd(t, last);
  const lead = at === t.src.length && !t.src.endsWith("\n") ? t.eol : "";
  return { at, remove: 0, insert: `${lead}${indent}${key}: ${value}${t.eol}` };
}

/** Takes a pair out of a map; comments above it stay. */
function removePair(t: Text, map: YAMLMap, pair: Pair): Splice {
  if (map.flow) {
    const [start] = range(pair.key);
    const [, end] = range(pair.value ?? pair.key);
    const after = t.src.slice(end).match(/^\s*,\s*/)?.[0];
    if (after) return { at: start, remove: end + after.length - start, insert: "" };
    const before = t.src.slice(0, start).match(/,\s*$/)?.[0] ?? "";
    return { at: start - before.length, remove: end - start + before.length, insert: "" };
  }
  const start = t.lineStart(range(pair.key)[0]);
  let end = pairEnd(t, pair);
  // The blank line that parted it from the next entry goes too, when one
  // parts it from the entry before as well (or it was the first).
  const first = map.items[0] === pair;
  const blankBefore = start > 0 && t.isBlankLine(t.lineStart(start - 1));
  if ((first || blankBefore) && t.isBlankLine(end)) end = t.lineEnd(end);
  return { at: start, remove: end - start, insert: "" };
}

// ---- the changes ----

function topMap(doc: ReturnType<typeof parse>): YAMLMap {
  if (!isMap(doc.contents)) throw new ConfigEditError("yoll.yml holds no mapping of names to values");
  return doc.contents;
}

function beesMap(doc: ReturnType<typeof parse>): YAMLMap {
  const pair = findPair(topMap(doc), "bees");
  if (!pair || !isMap(pair.value)) throw new ConfigEditError("yoll.yml holds no bees");
  return pair.value;
}

function entryPair(doc: ReturnType<typeof parse>, key: string): Pair {
  const pair = findPair(beesMap(doc), key);
  if (!pair) throw new ConfigEditError(`yoll.yml holds no bee named ${key}`);
  return pair;
}

function scalarSource(field: string, value: unknown): string {
  if (typeof value === "boolean") return String(value);
  return field === "type" && value === "agent" ? "agent" : quoted(String(value ?? ""));
}

/** The new entry's lines in the compact writer's order, `indent` deep, fields `step` deeper. */
function entryLines(key: string, entry: BeeConfig, indent: string, step: string, eol: string): string {
  const fields: [string, string][] = [["command", quoted(entry.command)]];
  if (entry.auto_start === true) fields.push(["auto_start", "true"]);
  if (entry.auto_restart === true) fields.push(["auto_restart", "true"]);
  if (entry.type === "agent") fields.push(["type", "agent"]);
  if (typeof entry.working_dir === "string" && entry.working_dir !== "") fields.push(["working_dir", quoted(entry.working_dir)]);
  return [`${indent}${bare(key)}:`, ...fields.map(([k, v]) => `${indent}${step}${k}: ${v}`)].join(eol) + eol;
}

function flowEntry(entry: BeeConfig): string {
  const parts = [`command: ${quoted(entry.command)}`];
  if (entry.auto_start === true) parts.push("auto_start: true");
  if (entry.auto_restart === true) parts.push("auto_restart: true");
  if (entry.type === "agent") parts.push("type: agent");
  if (typeof entry.working_dir === "string" && entry.working_dir !== "") parts.push(`working_dir: ${quoted(entry.working_dir)}`);
  return `{${parts.join(", ")}}`;
}

function addEntry(t: Text, doc: ReturnType<typeof parse>, key: string, entry: BeeConfig): Splice {
  const top = topMap(doc);
  const pair = findPair(top, "bees");
  if (!pair) {
    const lead = t.src === "" || t.src.endsWith("\n") ? "" : t.eol;
    return { at: t.src.length, remove: 0, insert: `${lead}${t.eol}bees:${t.eol}${entryLines(key, entry, "  ", "  ", t.eol)}` };
  }
  const bees = pair.value;
  if (isMap(bees) && bees.flow) return addPair(t, bees, bare(key), flowEntry(entry));
  if (isMap(bees) && bees.items.length > 0) {
    const items = bees.items as Pair[];
    const indent = " ".repeat(t.column(range(items[0]!.key)[0]));
    const firstEntry = items.find((p) => isMap(p.value) && !p.value.flow && p.value.items.length > 0);
    const step = firstEntry
      ? " ".repeat(Math.max(1, t.column(range((firstEntry.value as YAMLMap).items[0]!.key)[0]) - indent.length))
      : "  ";
    const last = items.at(-1)!;
    const at = pairEnd(t, last);
    // Entries parted by blank lines get one before the new entry too.
    const parted =
      items.length > 1
        ? t.isBlankLine(t.lineStart(t.lineStart(range(last.key)[0]) - 1))
        : t.isBlankLine(at);
    const lead = (at === t.src.length && !t.src.endsWith("\n") ? t.eol : "") + (parted ? t.eol : "");
    return { at, remove: 0, insert: lead + entryLines(key, entry, indent, step, t.eol) };
  }
  if (bees && !isScalar(bees)) throw new ConfigEditError("yoll.yml holds bees in a form that cannot be added to");
  // `bees:` with nothing (or null) behind it: the entry goes under it.
  const [start, end] = bees ? range(bees) : [range(pair.key)[1], range(pair.key)[1]];
  const at = t.lineEnd(end);
  const lines = entryLines(key, entry, "  ", "  ", t.eol);
  const lead = at === t.src.length && !t.src.endsWith("\n") ? t.eol : "";
  // Both splices at once: the null value out, the entry in below its line.
  const withoutValue = t.src.slice(0, start) + t.src.slice(end, at);
  return { at: 0, remove: at, insert: withoutValue.replace(/[ \t]+(\r?\n)$/, "$1") + lead + lines };
}

function editInPlace(src: string, edit: ConfigEdit): string {
  const t = new Text(src);
  const doc = parse(src);
  switch (edit.kind) {
    case "name": {
      const pair = findPair(topMap(doc), "name");
      if (!pair) return apply(src, { at: 0, remove: 0, insert: `name: ${bare(edit.name)}${t.eol}` });
      return apply(src, setValue(t, pair, bare(edit.name)));
    }
    case "icon": {
      const top = topMap(doc);
      const pair = findPair(top, "icon");
      if (edit.icon === "") return pair ? apply(src, removePair(t, top, pair)) : src;
      if (pair) return apply(src, setValue(t, pair, quoted(edit.icon)));
      return apply(src, addPair(t, top, "icon", quoted(edit.icon), findPair(top, "name") ?? undefined));
    }
    case "entry": {
      const entry = entryPair(doc, edit.key).value;
      if (!isMap(entry)) throw new ConfigEditError(`yoll.yml holds bee ${edit.key} in a form that cannot be edited`);
      // Splices from the end of the text backwards, so the places found stay right.
      const splices: Splice[] = [];
      for (const [field, value] of Object.entries(edit.change)) {
        if (value === undefined) continue;
        const pair = findPair(entry, field);
        splices.push(pair ? setValue(t, pair, scalarSource(field, value)) : addPair(t, entry, field, scalarSource(field, value)));
      }
      return splices.sort((a, b) => b.at - a.at).reduce(apply, src);
    }
    case "add":
      return apply(src, addEntry(t, doc, edit.key, edit.entry));
    case "remove": {
      // An entry gone from the file already is removed.
      const bees = findPair(topMap(doc), "bees")?.value;
      const pair = isMap(bees) ? findPair(bees, edit.key) : null;
      return pair ? apply(src, removePair(t, bees as YAMLMap, pair)) : src;
    }
    case "rename": {
      const [start, end] = range(entryPair(doc, edit.key).key);
      return apply(src, { at: start, remove: end - start, insert: bare(edit.to) });
    }
  }
}

/**
 * The file's new text: `text` (as it is on disk now) with the one change. A
 * text the writers made alone is written whole again by `writer`; any other
 * keeps all but the changed part byte for byte. Throws ConfigEditError when
 * the change has no place in the text (the entry is gone, the text no longer
 * parses).
 */
export function editConfigText(text: string, edit: ConfigEdit, writer: (config: YollConfig) => string): string {
  const plain = plainConfigOf(text);
  if (plain && writtenByTheApp(text, plain)) {
    if ((edit.kind === "entry" || edit.kind === "rename") && !Object.prototype.hasOwnProperty.call(plain.bees, edit.key)) {
      throw new ConfigEditError(`yoll.yml holds no bee named ${edit.key}`);
    }
    return writer(applyEdit(plain, edit));
  }
  return editInPlace(text, edit);
}

/** The bee keys the text holds now (a new or renamed bee's name is numbered past them). */
export function beeKeysOf(text: string): string[] {
  try {
    const doc = parse(text);
    const pair = isMap(doc.contents) ? findPair(doc.contents, "bees") : null;
    if (!pair || !isMap(pair.value)) return [];
    return (pair.value.items as Pair[]).map(keyText).filter((k): k is string => k !== null);
  } catch {
    return [];
  }
}
