import { describe, expect, it } from "vitest";
import {
  countLineMatches,
  extractFileDiff,
  lineOfMatch,
  matchStarts,
  parseDiffLines,
  stepMatch,
  type DiffLine,
} from "../../src/changes/diff";

// A whole diff as get_git_changes answers it: git's own sections, then the
// made-up section of an untracked file after a line break.
const section = (path: string, body: string) => `diff --git a/${path} b/${path}\n${body}`;
const first = section("src/app.ts", "index 1..2 100644\n--- a/src/app.ts\n+++ b/src/app.ts\n@@ -1 +1 @@\n-old\n+new");
const spaced = section("a b.txt", "index 3..4 100644\n--- a/a b.txt\n+++ b/a b.txt\n@@ -1 +1,2 @@\n x\n+y");
const accented = section("café/é.md", "index 5..6 100644\n--- a/café/é.md\n+++ b/café/é.md\n@@ -1 +1 @@\n-a\n+b");
const renamed = section("new name.ts", "similarity index 90%\nrename from old.ts\nrename to new name.ts");
const untracked = section("notes.txt", "new file mode 100644\n--- /dev/null\n+++ b/notes.txt\n@@ -0,0 +1,2 @@\n+one\n+two\n");
const diff = [first, spaced, accented, renamed].join("\n") + "\n\n" + untracked;

describe("extractFileDiff", () => {
  it.each([
    ["the first file", "src/app.ts", first],
    ["a name with blanks", "a b.txt", spaced],
    ["a name with é in folder and file", "café/é.md", accented],
    // The blank line before a made-up section stays with the section before it.
    ["a rename under its new name", "new name.ts", renamed + "\n"],
    ["the last file, to the end", "notes.txt", untracked],
  ])("%s", (_, path, want) => {
    expect(extractFileDiff(path, diff)).toBe(want);
  });

  it.each([
    ["a file without a header", "missing.txt", diff],
    ["the old name of a rename", "old.ts", diff],
    ["a name that is only the start of another", "a", diff],
    ["an empty diff", "a b.txt", ""],
    // A header line inside a file's content is not a section of its own.
    ["a header quoted in content", "x.txt", section("p.patch", "@@ -0,0 +1 @@\n+diff --git a/x.txt b/x.txt extra")],
  ])("%s: none", (_, path, text) => {
    expect(extractFileDiff(path, text)).toBeNull();
  });

  it("a file whose header holds another's name is not cut at it", () => {
    const d = section("a.txt", "+diff --git a/b.txt b/b.txt inside\n+z") + "\n" + section("b.txt", "+b");
    expect(extractFileDiff("a.txt", d)).toBe(section("a.txt", "+diff --git a/b.txt b/b.txt inside\n+z"));
    expect(extractFileDiff("b.txt", d)).toBe(section("b.txt", "+b"));
  });
});

describe("parseDiffLines", () => {
  it("classifies by the start of the line, leaving the header line out", () => {
    expect(parseDiffLines(extractFileDiff("notes.txt", diff))).toEqual<DiffLine[]>([
      { type: "context", content: "new file mode 100644" },
      { type: "header", content: "--- /dev/null" },
      { type: "header", content: "+++ b/notes.txt" },
      { type: "hunk", content: "@@ -0,0 +1,2 @@" },
      { type: "addition", content: "+one" },
      { type: "addition", content: "+two" },
      { type: "context", content: "" },
    ]);
    expect(parseDiffLines(spaced).map((l) => l.type)).toEqual(["context", "header", "header", "hunk", "context", "addition"]);
    expect(parseDiffLines(first).slice(-2)).toEqual([
      { type: "deletion", content: "-old" },
      { type: "addition", content: "+new" },
    ]);
  });

  it("no section, no lines", () => {
    expect(parseDiffLines(null)).toEqual([]);
  });
});

describe("search over the lines", () => {
  const lines = parseDiffLines("diff --git a/f b/f\n@@ -1 +1 @@\n-Foo foo\n+bar\n+FOO\n fooo");

  it.each([
    ["foo", 4, [0, 0, 2, 2, 3]],
    ["FoO", 4, [0, 0, 2, 2, 3]],
    ["oo", 4, [0, 0, 2, 2, 3]],
    ["o", 9, [0, 0, 4, 4, 6]],
    ["zzz", 0, [0, 0, 0, 0, 0]],
    ["", 0, [0, 0, 0, 0, 0]],
  ])("%j: %i matches", (query, total, firstMatch) => {
    expect(countLineMatches(lines, query)).toEqual({ total, firstMatch });
  });

  it("matches do not overlap and keep the text's own positions", () => {
    expect(matchStarts("aaaa", "aa")).toEqual([0, 2]);
    expect(matchStarts("abc a.c (x)", "a.c")).toEqual([4]);
    expect(matchStarts("abc a.c (x)", "(x)")).toEqual([8]);
    expect(matchStarts("İx ix", "ix")).toEqual([3]);
  });

  it("finds the line of each match", () => {
    const counts = countLineMatches(lines, "foo");
    expect([1, 2, 3, 4, 5].map((n) => lineOfMatch(counts, n))).toEqual([1, 1, 3, 4, -1]);
  });

  it.each([
    [1, 3, 1, 2],
    [2, 3, 1, 3],
    [3, 3, 1, 1],
    [1, 3, -1, 3],
    [3, 3, -1, 2],
    [1, 0, 1, 1],
    [1, 0, -1, 1],
  ])("from %i of %i, step %i: %i", (active, total, dir, want) => {
    expect(stepMatch(active, total, dir as 1 | -1)).toBe(want);
  });
});
