import { afterEach, describe, expect, it, vi } from "vitest";
import { createOutputWriter, LOOK_AGAIN_BYTES, PIECE_BYTES, type NextTask } from "../../src/terminal/pty/outputWriter";
import type { OutputSkipper } from "../../src/terminal/pty/scrolledOut";

// A flood that holds the terminal's drawing while `held`: the writer's waits
// for the next drawing gather in `waits`.
const flood = vi.hoisted(() => ({ held: false, waits: [] as (() => void)[] }));
vi.mock("../../src/terminal/emulator/floodRedraw", () => ({
  countOutput: () => {},
  waitForDrawing: (_term: object, fn: () => void) => {
    if (flood.held) flood.waits.push(fn);
    return flood.held;
  },
}));
afterEach(() => {
  flood.held = false;
  flood.waits = [];
});

/** An emulator that parses only when told, and tasks that run only when told. */
function setUp(skipper: OutputSkipper | null = null) {
  const written: Uint8Array[] = [];
  const parse: (() => void)[] = [];
  const tasks: (() => void)[] = [];
  const nextTask: NextTask = (fn) => tasks.push(fn);
  const writer = createOutputWriter(
    {
      write(data: Uint8Array | string, cb?: () => void) {
        written.push(data as Uint8Array);
        parse.push(cb ?? (() => {}));
      },
    },
    nextTask,
    skipper,
  );
  const turn = () => new Promise<void>((r) => setTimeout(r, 0));
  // The emulator parses what it holds; then the writer's own tasks run.
  const parseAll = async () => {
    parse.splice(0).forEach((cb) => cb());
    await turn();
    tasks.splice(0).forEach((fn) => fn());
    await turn();
  };
  const text = () => written.map((w) => new TextDecoder().decode(w)).join("");
  return { writer, written, parse, tasks, parseAll, turn, text };
}

const enc = (s: string) => new TextEncoder().encode(s);

describe("output writer", () => {
  it("keeps one piece in the emulator; what gathers meanwhile follows as the next piece, after the parse, in a task of its own", async () => {
    const t = setUp();
    let taken = 0;
    for (const part of ["one ", "two "]) void t.writer.push(enc(part)).then(() => taken++);
    await t.turn();
    expect(t.written).toHaveLength(1);
    for (let turn = 0; turn < 3; turn++) {
      void t.writer.push(enc(`t${turn} `)).then(() => taken++);
      await t.turn();
    }
    // The first piece is not parsed yet: nothing more goes in, nothing is taken in.
    expect(t.written).toHaveLength(1);
    expect(taken).toBe(0);
    t.parse.shift()!();
    await t.turn();
    expect(taken).toBe(2);
    // The next piece waits for a task of its own.
    expect(t.written).toHaveLength(1);
    expect(t.tasks).toHaveLength(1);
    t.tasks.shift()!();
    expect(t.written).toHaveLength(2);
    expect(t.text()).toBe("one two t0 t1 t2 ");
    await t.parseAll();
    expect(taken).toBe(5);
  });

  it("a piece holds at most PIECE_BYTES of whole turns, unless one turn alone is larger", async () => {
    const t = setUp();
    const quarter = PIECE_BYTES / 4;
    void t.writer.push(new Uint8Array(10).fill(1));
    await t.turn();
    for (const size of [quarter, quarter, quarter, quarter, 1, PIECE_BYTES + 5, 3]) {
      void t.writer.push(new Uint8Array(size).fill(2));
      await t.turn();
    }
    const sizes: number[] = [];
    for (let i = 0; i < 6 && t.written.length > sizes.length; i++) {
      sizes.push(...t.written.slice(sizes.length).map((w) => w.length));
      await t.parseAll();
    }
    expect(sizes).toEqual([10, PIECE_BYTES, 1, PIECE_BYTES + 5, 3]);
  });

  it("keeps every byte in order, and settles every push once parsed, while the parser lags far behind", async () => {
    const t = setUp();
    let want = "";
    const settled: number[] = [];
    for (let turn = 0; turn < 40; turn++) {
      for (let i = 0; i < 5; i++) {
        const piece = `<${turn}.${i}:${"x".repeat((turn * 7919 + i * 104729) % 9000)}>`;
        want += piece;
        void t.writer.push(enc(piece)).then(() => settled.push(turn));
      }
      await t.turn();
      if (turn % 9 === 0) await t.parseAll();
    }
    for (let i = 0; i < 50 && t.text().length < want.length; i++) await t.parseAll();
    await t.parseAll();
    expect(t.text()).toBe(want);
    expect(settled).toHaveLength(200);
    expect(settled).toEqual([...settled].sort((a, b) => a - b));
  });

  it("drop settles what waits and writes what follows without waiting for the piece in the emulator", async () => {
    const t = setUp();
    void t.writer.push(enc("old "));
    await t.turn();
    let dropped = false;
    void t.writer.push(enc("waiting ")).then(() => (dropped = true));
    await t.turn();
    t.writer.drop();
    await t.turn();
    expect(dropped).toBe(true);
    void t.writer.push(enc("new"));
    await t.turn();
    expect(t.text()).toBe("old new");
    await t.parseAll();
    expect(t.text()).toBe("old new");
  });

  it("while it waits for a drawing, it looks for lines to skip again once LOOK_AGAIN_BYTES more have come, not before", async () => {
    // A skipper that finds plain lines, and skips `skip` bytes at its next look.
    const looks: number[] = [];
    let skip = 0;
    const skipper: OutputSkipper = {
      scan(chunks) {
        looks.push(chunks.reduce((n, c) => n + c.length, 0));
        const r = { skip, plain: true };
        skip = 0;
        return r;
      },
    };
    const t = setUp(skipper);
    flood.held = true;
    // Each push is a turn of bytes of its own value; `taken` lists the turns taken in.
    const taken: number[] = [];
    const push = async (size: number, fill: number) => {
      void t.writer.push(new Uint8Array(size).fill(fill)).then(() => taken.push(fill));
      await t.turn();
    };
    await push(1000, 1);
    expect(looks).toEqual([1000]);
    expect(flood.waits).toHaveLength(1);
    // One byte short of LOOK_AGAIN_BYTES more: no look; at it: a look.
    await push(LOOK_AGAIN_BYTES - 1, 2);
    expect(looks).toEqual([1000]);
    skip = 5000;
    await push(1, 3);
    expect(looks).toEqual([1000, 1000 + LOOK_AGAIN_BYTES]);
    // The first turn was skipped whole: it counts as taken in.
    await t.turn();
    expect(taken).toEqual([1]);
    // What is left after the skip (a CR in its place) counts from there.
    const left = 1000 + LOOK_AGAIN_BYTES - 5000 + 1;
    await push(LOOK_AGAIN_BYTES - 1, 4);
    expect(looks).toHaveLength(2);
    await push(1, 5);
    expect(looks).toEqual([1000, 1000 + LOOK_AGAIN_BYTES, left + LOOK_AGAIN_BYTES]);
    expect(t.written).toHaveLength(0);
    expect(flood.waits).toHaveLength(1);
    // The drawing comes: the writer looks once more and writes what is left, in order.
    flood.held = false;
    flood.waits.splice(0).forEach((fn) => fn());
    expect(looks).toHaveLength(4);
    for (let i = 0; i < 10; i++) await t.parseAll();
    const runs: [number, number][] = [];
    for (const piece of t.written)
      for (const byte of piece) {
        const last = runs.at(-1);
        if (last && last[0] === byte) last[1]++;
        else runs.push([byte, 1]);
      }
    expect(runs).toEqual([
      [0x0d, 1],
      [2, LOOK_AGAIN_BYTES - 1 - 4000],
      [3, 1],
      [4, LOOK_AGAIN_BYTES - 1],
      [5, 1],
    ]);
    expect(taken).toEqual([1, 2, 3, 4, 5]);
  });
});
