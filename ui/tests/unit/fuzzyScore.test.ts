import { describe, expect, it } from "vitest";
import { asksToStop, fuzzyScore, rankEntries, rankPaletteEntries } from "../../src/lib/fuzzyScore";

describe("fuzzyScore", () => {
  it.each([
    ["nt", "New Terminal", 17.6],
    ["nt", "New Agent", 12.2],
    ["ter", "New Terminal", 21.5],
    ["oc", "OpenCode", 17.6],
    ["pi", "API", 9.7],
    ["xyz", "New Agent", 0],
    // Every query character must find a place, in order.
    ["mt", "New Terminal", 0],
    ["", "anything", 0],
    // Word starts after "-" and ":", and a capital after a small letter.
    ["d", "npm-dev", 1 + 5 + 2.6],
    ["l", "Focus:lint", 1 + 5 + 2.4],
    ["c", "openCode", 1 + 5 + 2.6],
  ])("%j in %j scores %d", (query, text, score) => {
    expect(fuzzyScore(query, text)).toBeCloseTo(score, 5);
  });

  it("is greedy: each character takes the first place that fits", () => {
    // "a" takes position 0, not the word start at 2, so "ab" finds no run.
    expect(fuzzyScore("ab", "a ab")).toBeCloseTo(1 + 5 + 3 + (1 + 2.7), 5);
  });
});

describe("rankEntries", () => {
  const entries = [
    { id: "agent", label: "New Agent" },
    { id: "terminal", label: "New Terminal" },
    { id: "dev", label: "Focus: Dev", description: "npm run dev" },
    { id: "same-1", label: "Zeta" },
    { id: "same-2", label: "Zeta" },
  ];
  const ids = (query: string) => rankEntries(entries, query).map((e) => e.id);

  it("keeps the list order for an empty query", () => {
    expect(ids("")).toEqual(["agent", "terminal", "dev", "same-1", "same-2"]);
  });
  it("ranks the best first and drops what does not match", () => {
    expect(ids("nt")).toEqual(["terminal", "agent"]);
  });
  it("lists an entry that matches on its description only, at 0.6 of that score", () => {
    expect(ids("run")).toEqual(["dev"]);
    expect(fuzzyScore("run", "Focus: Dev")).toBe(0);
  });
  it("keeps list order among equal scores", () => {
    expect(ids("zeta")).toEqual(["same-1", "same-2"]);
  });
  it("weighs a description below the same match in a label", () => {
    const two = [
      { id: "desc", label: "x", description: "Terminal" },
      { id: "label", label: "Terminal" },
    ];
    expect(rankEntries(two, "ter").map((e) => e.id)).toEqual(["label", "desc"]);
  });
});

describe("the palette's ranking of a running bee's entries", () => {
  // Each bee's Focus entry, then its Stop entry, as the palette lists them.
  const beeEntries = (names: string[]) =>
    names.flatMap((name) => [
      { id: `focus-${name}`, label: `Focus: ${name}`, description: `run ${name.toLowerCase()}` },
      { id: `stop-${name}`, label: `Stop: ${name}`, stops: `focus-${name}` },
    ]);
  const entries = [
    { id: "new-terminal", label: "New Terminal", description: "Shell in shop" },
    ...beeEntries(["dev", "Echo", "Claude Code", "Storybook"]),
  ];
  const top = (query: string, stopWords = ["stop"]) =>
    rankPaletteEntries(entries, query, stopWords)
      .slice(0, 2)
      .map((e) => e.id);

  it.each([
    // The bee's name, whole or in part: Focus comes first.
    ["dev", ["focus-dev", "stop-dev"]],
    ["Echo", ["focus-Echo", "stop-Echo"]],
    ["ech", ["focus-Echo", "stop-Echo"]],
    ["claude", ["focus-Claude Code", "stop-Claude Code"]],
    ["cc", ["focus-Claude Code", "stop-Claude Code"]],
    // A name that begins like "stop" does not ask for stopping by itself.
    ["storybook", ["focus-Storybook", "stop-Storybook"]],
    // The query asks for stopping: the Stop entry comes first.
    ["stop dev", ["stop-dev"]],
    ["stopecho", ["stop-Echo"]],
    ["st ech", ["stop-Echo"]],
  ])("%j puts %j first", (query, expected) => {
    expect(top(query).slice(0, expected.length)).toEqual(expected);
  });

  it("the formula alone would put Stop first: the rule is what keeps Focus there", () => {
    for (const name of ["dev", "Echo", "Claude Code"]) {
      expect(fuzzyScore(name, `Stop: ${name}`)).toBeGreaterThan(fuzzyScore(name, `Focus: ${name}`));
    }
  });

  it("a Stop entry never comes before its Focus entry; the rest keep the formula's order", () => {
    const all = rankPaletteEntries(entries, "o", ["stop"]).map((e) => e.id);
    expect([...all].sort()).toEqual(rankEntries(entries, "o").map((e) => e.id).sort());
    expect(all.filter((id) => !id.startsWith("stop-"))).toEqual(
      rankEntries(entries, "o").map((e) => e.id).filter((id) => !id.startsWith("stop-")),
    );
    for (const name of ["dev", "Echo", "Claude Code", "Storybook"]) {
      expect(all.indexOf(`stop-${name}`)).toBeGreaterThan(all.indexOf(`focus-${name}`));
    }
    expect(rankPaletteEntries(entries, "", ["stop"])).toEqual(entries);
  });

  it("a Stop entry whose Focus entry does not match keeps its own place", () => {
    const two = [
      { id: "focus-x", label: "Focus: x" },
      { id: "stop-x", label: "Halt x", stops: "focus-x" },
    ];
    expect(rankPaletteEntries(two, "halt", ["stop"]).map((e) => e.id)).toEqual(["stop-x"]);
  });

  it.each([
    ["st", ["stop"], true],
    ["STO", ["stop"], true],
    ["  stop", ["stop"], true],
    ["s", ["stop"], false],
    ["storybook", ["stop"], false],
    ["dev", ["stop"], false],
    ["det dev", ["stop", "Detener"], true],
    ["parar", ["stop", "Parar"], true],
  ])("%j asks for stopping with the words %j: %s", (query, words, asks) => {
    expect(asksToStop(query, words)).toBe(asks);
  });
});
