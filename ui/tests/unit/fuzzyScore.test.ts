import { describe, expect, it } from "vitest";
import { fuzzyScore, rankEntries } from "../../src/lib/fuzzyScore";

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
