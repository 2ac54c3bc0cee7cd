// @vitest-environment node
// Output skipped because it would scroll out of the scrollback unseen must
// leave the emulator exactly as parsing it would. Each case feeds two
// headless emulators of the version the page ships the same start and the
// same output: one parses everything, the other gets the output through the
// output writer, which skips what it may. Both must then agree on every
// line of the buffer (text, cells with their attributes, wrapped flag), the
// cursor, the view and the parser's state (probed by more output after).
import { describe, expect, it, vi } from "vitest";
import { Terminal } from "@xterm/headless";
import { drawLessWhileFlooded, FLOOD_FRAME_MS } from "../../src/terminal/emulator/floodRedraw";
import { createOutputWriter } from "../../src/terminal/pty/outputWriter";
import { outputSkipper } from "../../src/terminal/pty/scrolledOut";

const enc = (s: string) => new TextEncoder().encode(s);

interface Size {
  cols: number;
  rows: number;
  scrollback: number;
  screenReaderMode?: boolean;
}

interface Case {
  name: string;
  size: Size;
  /** Output both emulators parse first. */
  before: string | (string | Uint8Array)[];
  /** Done to both emulators after `before` (a resize, a scroll by the user). */
  then?: (t: Terminal) => void;
  /** Output given to the emulators directly, not waited for, as a replay on attach is. */
  replay?: string;
  /** The output, as the channel hands it over: turns of chunks. */
  turns: string[][];
  /** The emulator draws less while flooded (and the writer waits for its drawings). */
  flooded?: boolean;
  /** The turns come one by one, each once the one before is taken in. */
  paced?: boolean;
  /** Whether some of it must be skipped (where a flood allows it), or none at all. */
  skips: boolean;
  /** The same when it all comes in one turn, where it differs. */
  skipsInOneTurn?: boolean;
}

function write(t: Terminal, data: string | Uint8Array): Promise<void> {
  return new Promise((r) => t.write(data, r));
}

interface Inner {
  _core: {
    onA11yChar(listener: () => void): void;
    _oscLinkService: { _dataByLinkId: Map<number, { lines: { line: number }[] }> };
    _inputHandler: { _parser: { currentState: number; precedingJoinState: number }; _curAttrData: { fg: number; bg: number } };
    _bufferService: {
      cols: number;
      isUserScrolling: boolean;
      buffer: Buf;
      buffers: { normal: Buf; alt: Buf };
    };
  };
}
interface Buf {
  x: number;
  y: number;
  ybase: number;
  ydisp: number;
  scrollTop: number;
  scrollBottom: number;
  lines: { length: number; get(i: number): Line };
  markers: { line: number }[];
}
interface Line {
  isWrapped: boolean;
  translateToString(trim: boolean): string;
  _data: Uint32Array;
  _combined: object;
  _extendedAttrs: object;
}

// Bells rung and characters told to a screen reader.
const heard = new WeakMap<Terminal, number>();

/** Everything the emulator keeps that output can change, line by line, and what it told. */
function state(t: Terminal): string[] {
  const core = (t as unknown as Inner)._core;
  const service = core._bufferService;
  const out: string[] = [`heard ${heard.get(t) ?? 0}`];
  const input = core._inputHandler;
  out.push(`parser ${input._parser.currentState} join ${input._parser.precedingJoinState} attr ${input._curAttrData.fg}/${input._curAttrData.bg}`);
  out.push(`user scrolling ${service.isUserScrolling}; active ${service.buffer === service.buffers.normal ? "normal" : "alt"}`);
  // Hyperlinks and the lines they are on, and the markers on the buffer.
  for (const [id, link] of core._oscLinkService._dataByLinkId) out.push(`link ${id}: ${link.lines.map((m) => m.line).join(",")}`);
  out.push(`markers ${service.buffers.normal.markers.map((m) => m.line).join(",")}`);
  for (const [name, b] of [
    ["normal", service.buffers.normal],
    ["alt", service.buffers.alt],
  ] as const) {
    out.push(`${name}: cursor ${b.x},${b.y} base ${b.ybase} view ${b.ydisp} region ${b.scrollTop}-${b.scrollBottom} lines ${b.lines.length}`);
    for (let i = 0; i < b.lines.length; i++) {
      const l = b.lines.get(i);
      out.push(
        `${name} ${i}${l.isWrapped ? " wrapped" : ""} |${l.translateToString(false)}| ` +
          `${Array.from(l._data.subarray(0, 3 * service.cols)).join(",")} ${JSON.stringify(l._combined)} ${JSON.stringify(l._extendedAttrs)}`,
      );
    }
  }
  return out;
}

/** The first line where two states differ, or null. */
function difference(a: string[], b: string[]): string | null {
  for (let i = 0; i < Math.max(a.length, b.length); i++) {
    if (a[i] !== b[i]) return `parsed:  ${a[i]}\nskipped: ${b[i]}`;
  }
  return null;
}

// More output after the stretch: anything the skipping left different
// (a combining mark joining the previous character, a repeat of it, the
// pending wrap, the attributes) shows in the buffer once it is parsed.
const PROBE = "\u0301\x1b[3bZ\x1b[2;3H\x1b[1@Q\x1b[Ktail\r\n";

async function run(c: Case): Promise<{ parsed: string[]; skipped: string[]; skippedBytes: number }> {
  const make = async () => {
    const t = new Terminal({ ...c.size, allowProposedApi: true });
    t.onBell(() => heard.set(t, (heard.get(t) ?? 0) + 1));
    (t as unknown as Inner)._core.onA11yChar(() => heard.set(t, (heard.get(t) ?? 0) + 1000));
    for (const part of typeof c.before === "string" ? [c.before] : c.before) await write(t, part);
    c.then?.(t);
    return t;
  };
  const a = await make();
  const b = await make();
  if (c.replay) {
    void write(a, c.replay);
    void write(b, c.replay);
  }
  for (const turn of c.turns) for (const chunk of turn) await write(a, enc(chunk));

  let undoFlood = () => {};
  // The ends of the flood's hold: they come when the test says.
  const holdEnds: (() => void)[] = [];
  if (c.flooded) {
    const setTimer = globalThis.setTimeout;
    vi.spyOn(globalThis, "setTimeout").mockImplementation(((fn: () => void, ms?: number) => {
      if (ms !== FLOOD_FRAME_MS) return setTimer(fn, ms);
      holdEnds.push(fn);
      return 0;
    }) as typeof setTimeout);
    // A drawing a little after each time the hold lets go.
    const drawn = new Set<() => void>();
    (b as unknown as { onRender(l: () => void): { dispose(): void } }).onRender = (l) => {
      drawn.add(l);
      return { dispose: () => drawn.delete(l) };
    };
    undoFlood = drawLessWhileFlooded(b as never, {
      hold: (on) => {
        if (!on) setTimeout(() => drawn.forEach((l) => l()), 5);
      },
    });
  }
  let given = 0;
  let written = 0;
  const writeB = b.write.bind(b);
  b.write = (data: string | Uint8Array, cb?: () => void) => {
    written += data.length;
    writeB(data, cb);
  };
  const writer = createOutputWriter(b, (fn) => setTimeout(fn, 0), outputSkipper(b));
  const settled: Promise<void>[] = [];
  for (const turn of c.turns) {
    for (const chunk of turn) {
      const bytes = enc(chunk);
      given += bytes.length;
      settled.push(writer.push(bytes));
    }
    // The turn ends: the next one forms a group of its own.
    await Promise.resolve();
    // Paced: the next turn once this one is taken in (or, while a flood holds
    // the drawing and the writer waits for it, a task later).
    if (c.paced) await (c.flooded ? new Promise((r) => setTimeout(r, 1)) : Promise.all(settled));
  }
  // The flood's hold ends (and the next drawing comes) only once all is given.
  let all = false;
  void Promise.all(settled).then(() => (all = true));
  while (!all) {
    holdEnds.splice(0).forEach((end) => end());
    await new Promise((r) => setTimeout(r, 5));
  }
  undoFlood();
  vi.restoreAllMocks();
  const skippedBytes = given - written;
  const parsed = state(a);
  const skipped = state(b);
  await write(a, PROBE);
  await write(b, PROBE);
  parsed.push("after more output:", ...state(a));
  skipped.push("after more output:", ...state(b));
  // (Each skip puts a CR in place of what it skips.)
  return { parsed, skipped, skippedBytes };
}

/** `n` lines of `text(i)`, each ended by `end`. */
const lines = (n: number, text: (i: number) => string, end = "\r\n") => Array.from({ length: n }, (_, i) => text(i) + end).join("");
const base64ish = (i: number) => `${i}`.padEnd(40, "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/".slice(i % 20));
/**
 * Splits `s` into chunks of `size`: the first half comes in one turn (so the
 * writer finds it all queued at its first piece), the rest `perTurn` chunks
 * a turn.
 */
function turns(s: string, size = 997, perTurn = 3): string[][] {
  const chunks: string[] = [];
  for (let i = 0; i < s.length; i += size) chunks.push(s.slice(i, i + size));
  const half = Math.ceil(chunks.length / 2);
  const out: string[][] = [chunks.slice(0, half)];
  for (let i = half; i < chunks.length; i += perTurn) out.push(chunks.slice(i, i + perTurn));
  return out;
}

const small: Size = { cols: 20, rows: 6, scrollback: 30 };
const screenful = "\x1b[44mfirst screen\x1b[0m\r\nwith some text\r\n\x1b[1mand more\x1b[0m\r\n";

const cases: Case[] = [
  { name: "a flood of plain lines", size: small, before: screenful, turns: turns(lines(200, base64ish)), skips: true },
  {
    name: "a flood of plain lines, drawn every so often",
    size: { cols: 80, rows: 24, scrollback: 1000 },
    before: screenful,
    turns: turns(lines(30000, base64ish), 4096, 4),
    flooded: true,
    paced: true,
    skips: true,
  },
  { name: "the same in one chunk", size: small, before: "", turns: [[lines(200, base64ish)]], skips: true },
  { name: "lines of exactly the width", size: small, before: screenful, turns: turns(lines(200, (i) => "x".repeat(20 * (1 + (i % 3))))), skips: true },
  { name: "empty lines", size: small, before: screenful, turns: turns(lines(200, () => "")), skips: true },
  { name: "lines overwritten after a CR", size: small, before: screenful, turns: turns(lines(200, (i) => `${"y".repeat(i % 45)}\r${i}`)), skips: true },
  { name: "tabs", size: small, before: screenful, turns: turns(lines(200, (i) => `a\tb\t${i}\t\t\tz`)), skips: true },
  { name: "bare LFs only", size: small, before: screenful, turns: turns(lines(200, (i) => `n${i}`, "\n")), skips: false },
  {
    name: "CR LFs, then bare LFs, from the middle of a line",
    size: small,
    before: screenful + "half a line",
    turns: [[lines(60, base64ish) + lines(200, (i) => `n${i % 7}`, "\n")]],
    skips: true,
  },
  { name: "bare LFs, then CR LFs", size: small, before: screenful, turns: turns(lines(60, (i) => `n${i}`, "\n") + lines(200, base64ish)), skips: true },
  {
    name: "colours set in the middle",
    size: small,
    before: screenful,
    turns: turns(lines(100, base64ish) + "\x1b[31;42mred on green" + lines(100, base64ish) + "\x1b[0m" + lines(100, base64ish)),
    skips: true,
  },
  {
    name: "wide and combining characters among the lines",
    size: small,
    before: screenful,
    turns: turns(lines(300, (i) => (i % 97 === 50 ? `wide 漢字${"e\u0301".repeat(i % 5)} ${i}` : base64ish(i)))),
    skips: true,
  },
  {
    name: "an 8-bit CSI among the lines",
    size: small,
    before: screenful,
    turns: turns(lines(300, (i) => (i % 97 === 50 ? "\u009b31mred" : base64ish(i)))),
    skips: true,
  },
  { name: "a background colour in force (blank rows take it)", size: small, before: "\x1b[45m", turns: turns(lines(200, base64ish)), skips: true },
  {
    name: "the cursor high up, the screen below full",
    size: small,
    before: lines(6, () => "#".repeat(20), "") + "\x1b[2;5H",
    turns: turns(lines(200, (i) => `s${i}`)),
    skips: true,
  },
  { name: "a bell among the lines", size: small, before: screenful, turns: turns(lines(300, (i) => (i % 97 === 50 ? "\x07" : base64ish(i)))), skips: true },
  {
    name: "the cursor in a pending wrap",
    size: small,
    before: screenful + "w".repeat(20),
    turns: turns(lines(200, base64ish)),
    skips: true,
  },
  {
    name: "the user scrolled up",
    size: small,
    before: lines(30, base64ish),
    then: (t) => t.scrollLines(-12),
    turns: turns(lines(200, base64ish)),
    skips: true,
  },
  {
    name: "the user scrolled to the top of a full buffer",
    size: small,
    before: lines(80, base64ish),
    then: (t) => t.scrollToTop(),
    turns: turns(lines(200, base64ish)),
    skips: true,
  },
  { name: "resized before", size: small, before: screenful, then: (t) => t.resize(13, 9), turns: turns(lines(200, base64ish)), skips: true },
  { name: "no scrollback", size: { cols: 20, rows: 6, scrollback: 0 }, before: screenful, turns: turns(lines(60, base64ish)), skips: true },
  { name: "a larger screen", size: { cols: 80, rows: 24, scrollback: 1000 }, before: screenful, turns: turns(lines(3000, base64ish), 8192, 8), skips: true },
  {
    name: "a replay not parsed yet that sets a scroll region",
    size: small,
    before: screenful,
    replay: "\x1b[2;4r",
    turns: [[lines(200, base64ish)]],
    skips: false,
  },
  // Where the emulator is in a state the skipping does not know, nothing is skipped.
  {
    name: "the alternate buffer, the cursor high up",
    size: small,
    before: "\x1b[?1049h" + lines(6, () => "#".repeat(20), "") + "\x1b[2;5H",
    turns: turns(lines(200, (i) => `s${i}`)),
    skips: true,
  },
  { name: "insert mode", size: small, before: lines(6, () => "#".repeat(20), "") + "\x1b[2;5H\x1b[4h", turns: turns(lines(200, base64ish)), skips: true },
  { name: "autowrap off", size: small, before: screenful + "\x1b[?7l", turns: turns(lines(200, (i) => "v".repeat(i % 50))), skips: true },
  { name: "a scroll region around the cursor", size: small, before: screenful + "\x1b[2;5r\x1b[5;1H", turns: turns(lines(200, base64ish)), skips: false },
  { name: "a scroll region below the cursor", size: small, before: screenful + "\x1b[3;5r", turns: turns(lines(200, base64ish)), skips: false },
  // Once a first piece has ended the sequence or the character, the rest may go.
  {
    name: "in the middle of a sequence",
    size: small,
    before: screenful + "\x1b[4",
    turns: turns(lines(200, (i) => `${i % 8}m on colour ${i}`)),
    skips: true,
    skipsInOneTurn: false,
  },
  { name: "in the middle of a character", size: small, before: [screenful, Uint8Array.of(0xe6, 0xbc)], turns: turns(lines(200, base64ish)), skips: true },
  { name: "a hyperlink open", size: small, before: screenful + "\x1b]8;;https://example.com\x07", turns: turns(lines(200, base64ish)), skips: true },
  {
    name: "a screen reader hearing each character",
    size: { ...small, screenReaderMode: true },
    before: screenful,
    turns: turns(lines(200, base64ish)),
    skips: false,
  },
];

describe("skipping output that scrolls out unseen", () => {
  it.each(cases)("$name", async (c) => {
    // As the turns come, and all in one turn: then the writer skips at its
    // first piece, with exactly as many lines after as it needs to the end.
    for (const [turns, skips] of [
      [c.turns, c.skips],
      [[c.turns.flat()], c.skipsInOneTurn ?? c.skips],
    ] as const) {
      const r = await run({ ...c, turns: turns as string[][] });
      expect(difference(r.parsed, r.skipped)).toBeNull();
      if (skips) expect(r.skippedBytes).toBeGreaterThan(0);
      else expect(r.skippedBytes).toBe(0);
    }
  });

  it("random output, sizes and starts", async () => {
    // A small generator with a fixed seed, so a failure shows again.
    let seed = 20261217;
    const rnd = (n: number) => {
      seed = (seed * 1103515245 + 12345) % 2147483648;
      return Math.floor((seed / 2147483648) * n);
    };
    const pieces = [
      () => "x".repeat(rnd(60)),
      () => "\r\n",
      () => "\r\n",
      () => "\r\n",
      () => "\n",
      () => "\r",
      () => "\t",
      () => "\x1b[3" + rnd(8) + "m",
      () => "\x1b[0m",
      () => "\x1b[" + (1 + rnd(5)) + "A",
      () => "漢",
      () => "e\u0301",
      () => "\x07",
      () => "\x08",
    ];
    let skippedSomewhere = 0;
    for (let round = 0; round < 60; round++) {
      const size = { cols: 8 + rnd(30), rows: 3 + rnd(8), scrollback: rnd(40) };
      let text = "";
      const length = 2000 + rnd(6000);
      while (text.length < length) {
        // Mostly plain lines, now and then anything.
        text += rnd(20) < 19 ? "p".repeat(rnd(2 * size.cols)) + "\r\n" : pieces[rnd(pieces.length)]();
      }
      const before = ["", screenful, "\x1b[2;2H", "\x1b[41m", lines(50, base64ish)][rnd(5)];
      const scroll = rnd(3) === 0 ? -rnd(30) : 0;
      const c: Case = {
        name: `round ${round}`,
        size,
        before,
        then: scroll ? (t) => t.scrollLines(scroll) : undefined,
        turns: rnd(2) ? turns(text, 1 + rnd(700), 1 + rnd(6)) : [[text]],
        flooded: rnd(5) === 0,
        skips: false,
      };
      const r = await run(c);
      const d = difference(r.parsed, r.skipped);
      expect(d, `${c.name} ${JSON.stringify(size)}`).toBeNull();
      skippedSomewhere += r.skippedBytes > 0 ? 1 : 0;
    }
    expect(skippedSomewhere).toBeGreaterThan(20);
  });

  it("while a flood holds the drawing, lines wait for it, and more of them go unparsed", async () => {
    const c = cases.find((k) => k.flooded)!;
    const held = await run(c);
    const drawn = await run({ ...c, flooded: false });
    expect(difference(held.parsed, held.skipped)).toBeNull();
    const size = c.turns.flat().join("").length;
    // Parsed while held: the screen and scrollback's worth of lines once, at
    // the drawing (and what came before the flood was seen as one); else a
    // piece at each write.
    expect(size - held.skippedBytes).toBeLessThan(size / 2 - 256 * 1024);
    expect(size - drawn.skippedBytes).toBeGreaterThan(size / 2);
  });

  it("skips nothing while the emulator draws", async () => {
    const t = new Terminal({ ...small, allowProposedApi: true });
    const skipper = outputSkipper(t)!;
    const flood = [enc(lines(200, base64ish))];
    expect(skipper.scan(flood).skip).toBeGreaterThan(0);
    const core = (t as unknown as { _core: { _renderService?: { _isPaused: boolean } } })._core;
    core._renderService = { _isPaused: false };
    expect(skipper.scan(flood).skip).toBe(0);
    core._renderService._isPaused = true;
    expect(skipper.scan(flood).skip).toBeGreaterThan(0);
  });
});
