import { describe, expect, it } from "vitest";
import { createOutputWriter, PIECE_BYTES, type NextTask } from "../../src/terminal/pty/outputWriter";

/** An emulator that parses only when told, and tasks that run only when told. */
function setUp() {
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
});
