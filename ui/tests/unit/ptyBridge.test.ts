import { afterEach, beforeEach, describe, expect, it, vi } from "vitest";
import { startPtyRun } from "../../src/terminal/pty/ptyRun";
import { HOLD_LIMIT, startEarlyStarts } from "../../src/terminal/pty/earlyStarts";
import type { BeeStatusEvent } from "../../src/lib/types";
import { colourReply, findColourQuery } from "../../src/terminal/pty/colourQueries";
import type { BridgeTerminal, PtyBridgeOptions } from "../../src/terminal/pty/usePtyBridge";
import { onWriteError, requestRestart, requestStart } from "../../src/lib/beeActions";
import { useBeeStore } from "../../src/stores/beeStore";
import { useUIStore } from "../../src/stores/uiStore";
import { beeRecord, flush, installFakeBridge, removeFakeBridge, resetStores, type FakeBridge, type FakeChannel } from "./fakeBridge";

// Parses what it is given in the order it was written, as the emulator
// does: a piece written with a callback is parsed when the test runs its
// callback (pendingWriteCallbacks), one without as soon as every piece
// before it is. A hard reset (RIS) written on its own resets what the
// terminal shows when it is parsed.
interface Piece {
  reset: boolean;
  /** How many pieces of text were written up to this one. */
  at: number;
  cb?: () => void;
  parsed: boolean;
}
class FakeTerminal implements BridgeTerminal {
  cols = 100;
  rows = 30;
  written: (string | number[])[] = [];
  /** How much of `written` came before the last reset that was parsed. */
  writtenBeforeReset = 0;
  events: string[] = [];
  pendingWriteCallbacks: (() => void)[] = [];
  private unparsed: Piece[] = [];
  private dataListeners = new Set<(d: string) => void>();
  write(data: Uint8Array | string, cb?: () => void) {
    const reset = data === "\x1bc";
    if (!reset) this.written.push(typeof data === "string" ? data : Array.from(data));
    this.events.push(reset ? "reset" : "write");
    const piece: Piece = { reset, at: this.written.length, cb, parsed: false };
    this.unparsed.push(piece);
    if (cb) this.pendingWriteCallbacks.push(() => this.parseThrough(piece));
    else if (this.unparsed.length === 1) this.parseThrough(piece);
  }
  private parseThrough(last: Piece) {
    while (!last.parsed) this.parseNext();
    // Then what waits for nothing else: pieces without a callback.
    while (this.unparsed.length > 0 && !this.unparsed[0]!.cb) this.parseNext();
  }
  private parseNext() {
    const piece = this.unparsed.shift()!;
    piece.parsed = true;
    if (piece.reset) this.writtenBeforeReset = piece.at;
    piece.cb?.();
  }
  onData(l: (d: string) => void) {
    this.dataListeners.add(l);
    return { dispose: () => this.dataListeners.delete(l) };
  }
  type(d: string) {
    this.dataListeners.forEach((l) => l(d));
  }
  get text() {
    return this.textOf(this.written);
  }
  /** What the terminal shows since it was last reset. */
  get textSinceReset() {
    return this.textOf(this.written.slice(this.writtenBeforeReset));
  }
  private textOf(written: (string | number[])[]) {
    return written.map((w) => (typeof w === "string" ? w : new TextDecoder().decode(Uint8Array.from(w)))).join("");
  }
}

// The output writer's tasks of its own (messages to itself) run when a test says so.
let tasks: (() => void)[] = [];
class FakeMessageChannel {
  port1: { onmessage: (() => void) | null } = { onmessage: null };
  port2 = { postMessage: () => tasks.push(() => this.port1.onmessage?.()) };
}

let fake: FakeBridge;
let term: FakeTerminal;
let statuses: unknown[];
let errors: (string | null)[];
// The errors passed on as said already (a failed start before the pane).
let saidErrors: (string | null)[];
let opts: PtyBridgeOptions;
let stop: (() => void) | null;

/** The terminal parses what it holds and the writer's tasks run, until neither has anything left. */
async function parseAll() {
  for (let i = 0; i < 50 && (term.pendingWriteCallbacks.length > 0 || tasks.length > 0); i++) {
    term.pendingWriteCallbacks.splice(0).forEach((cb) => cb());
    await flush();
    tasks.splice(0).forEach((t) => t());
    await flush();
  }
}

const bytes = (s: string) => Array.from(new TextEncoder().encode(s));
const writes = () => fake.callsOf("write_pty").map((a) => new TextDecoder().decode(Uint8Array.from(a.data as number[])));


function start(extra: Partial<PtyBridgeOptions> = {}) {
  opts = {
    beeId: "p/dev",
    name: "dev",
    config: { command: "npm run dev", auto_restart: false },
    terminal: term,
    isEphemeral: false,
    autoSpawn: true,
    onStatusChange: (e) => statuses.push(e),
    onSpawnError: (e, said) => {
      errors.push(e);
      if (said) saidErrors.push(e);
    },
    ...extra,
  };
  stop = startPtyRun(opts.beeId, term, () => opts);
}

beforeEach(() => {
  vi.useFakeTimers();
  tasks = [];
  vi.stubGlobal("MessageChannel", FakeMessageChannel);
  fake = installFakeBridge();
  resetStores();
  term = new FakeTerminal();
  statuses = [];
  errors = [];
  saidErrors = [];
  stop = null;
  fake.reject("get_bee_status", "Process not found: p/dev");
  for (const id of ["p/dev", "p/terminal-1"]) useBeeStore.getState().addBee(beeRecord(id));
  window.matchMedia = (() => ({ matches: false })) as unknown as typeof window.matchMedia;
});
afterEach(() => {
  stop?.();
  vi.unstubAllGlobals();
  vi.clearAllTimers();
  vi.useRealTimers();
  removeFakeBridge();
});

describe("start of a run", () => {
  it("spawns a bee that is not running, reports running and sizes the terminal 100 ms later", async () => {
    start();
    await flush(20);
    const spawn = fake.callsOf("spawn_bee");
    expect(spawn).toHaveLength(1);
    expect(spawn[0]).toMatchObject({ beeId: "p/dev", name: "dev", interactive: false, config: opts.config });
    expect(statuses).toEqual([{ beeId: "p/dev", status: "running", exitCode: null }]);
    expect(fake.callsOf("resize_pty")).toHaveLength(0);
    vi.advanceTimersByTime(100);
    expect(fake.callsOf("resize_pty")).toEqual([{ beeId: "p/dev", cols: 100, rows: 30 }]);
  });

  it("subscribes before asking the status", async () => {
    start();
    await flush(20);
    const order = fake.calls.map((c) => (c.cmd === "event.listen" ? String(c.args.name) : c.cmd));
    const asked = order.indexOf("get_bee_status");
    expect(asked).toBeGreaterThan(-1);
    for (const name of ["bee:status:p/dev", "bee:auto-restart:p/dev"]) {
      expect(order.indexOf(name), name).toBeGreaterThan(-1);
      expect(order.indexOf(name), name).toBeLessThan(asked);
    }
    expect(fake.listenerCount("bee:status:p/dev")).toBe(1);
    expect(fake.listenerCount("bee:auto-restart:p/dev")).toBe(1);
  });

  it("attaches to a running bee, replays its backlog and takes input only after the replay", async () => {
    fake.reply("get_bee_status", { id: "p/dev", status: "running" });
    fake.reply("attach_channel", bytes("old output\x1b[6n"));
    start();
    await flush(20);
    expect(fake.callsOf("spawn_bee")).toHaveLength(0);
    expect(term.text).toBe("old output\x1b[6n");
    // The emulator answers the old cursor query while it parses the replay.
    term.type("\x1b[5;1R");
    expect(writes()).toEqual([]);
    expect(statuses).toEqual([]);
    term.pendingWriteCallbacks.forEach((cb) => cb());
    expect(statuses).toEqual([{ beeId: "p/dev", status: "running", exitCode: null }]);
    term.type("ls\r");
    await flush();
    expect(writes()).toEqual(["ls\r"]);
    fake.channelFor("p/dev")!.push("new");
    await flush();
    expect(term.text.endsWith("new")).toBe(true);
  });

  it.each([
    ["ahead of the reply", "ahead"],
    ["in the same batch as the reply", "with"],
  ] as const)("writes the backlog before new output that arrives %s", async (_n, when) => {
    fake.reply("get_bee_status", { id: "p/dev", status: "running" });
    fake.reply("attach_channel", (a: Record<string, unknown>) => {
      const channel = a.channel as FakeChannel;
      if (when === "ahead") {
        channel.push("NEW-1 ");
        return bytes("OLD-BACKLOG ");
      }
      // One delivery: the reply, then the channel's chunks, before any continuation runs.
      return new Promise((resolve) =>
        queueMicrotask(() => {
          resolve(bytes("OLD-BACKLOG "));
          channel.push("NEW-1 ");
          channel.push("NEW-2 ");
        }),
      );
    });
    start();
    await flush(20);
    fake.channelFor("p/dev")!.push("LATER");
    await flush();
    await parseAll();
    const expected = when === "ahead" ? "OLD-BACKLOG NEW-1 LATER" : "OLD-BACKLOG NEW-1 NEW-2 LATER";
    expect(term.text).toBe(expected);
  });

  it("an empty backlog writes nothing and is ready at once", async () => {
    fake.reply("get_bee_status", { id: "p/dev", status: "running" });
    fake.reply("attach_channel", []);
    start();
    await flush(20);
    expect(term.written).toEqual([]);
    expect(statuses).toHaveLength(1);
  });

  it("with autoSpawn off does nothing until a start is asked for", async () => {
    start({ autoSpawn: false });
    await flush(20);
    term.type("x");
    vi.advanceTimersByTime(500);
    expect(fake.callsOf("spawn_bee")).toHaveLength(0);
    expect(fake.callsOf("resize_pty")).toHaveLength(0);
    expect(fake.callsOf("write_pty")).toHaveLength(0);
    requestStart("p/dev");
    await flush(20);
    expect(fake.callsOf("kill_bee")).toEqual([]);
    expect(fake.callsOf("spawn_bee")).toHaveLength(1);
    expect(useBeeStore.getState().pendingStarts).toEqual({});
  });

  it("passes a spawn failure to the pane, as one not said yet", async () => {
    fake.reject("spawn_bee", "PTY error: no such program");
    start();
    await flush(20);
    expect(errors).toEqual(["PTY error: no such program"]);
    expect(saidErrors).toEqual([]);
    expect(statuses).toEqual([]);
  });

  it("logs a failed attach and stays not ready", async () => {
    const log = vi.spyOn(console, "error").mockImplementation(() => {});
    fake.reply("get_bee_status", { id: "p/dev", status: "running" });
    fake.reject("attach_channel", "Process not found: p/dev");
    start();
    await flush(20);
    expect(log).toHaveBeenCalledWith("Failed to spawn bee p/dev:", "Process not found: p/dev");
    term.type("x");
    expect(fake.callsOf("write_pty")).toHaveLength(0);
  });
});

describe("input", () => {
  it("a failed write reaches the bee's write-error listeners with the back end's text", async () => {
    const heard: string[] = [];
    const other: string[] = [];
    const stopDev = onWriteError("p/dev", (e) => heard.push(e));
    const stopOther = onWriteError("p/other", (e) => other.push(e));
    start();
    await flush(20);
    term.type("ok");
    await flush();
    expect(heard).toEqual([]);
    fake.reject("write_pty", "PTY error: write timed out: the program is not reading its input");
    term.type("a long paste");
    await flush();
    expect(writes()).toEqual(["ok", "a long paste"]);
    expect(heard).toEqual(["PTY error: write timed out: the program is not reading its input"]);
    expect(other).toEqual([]);
    stopDev();
    term.type("more");
    await flush();
    expect(heard).toHaveLength(1);
    stopOther();
  });
});

describe("restarts and events", () => {
  it("a restart clears the error, kills, resets the terminal in line with its output, then spawns with the newest config", async () => {
    start();
    await flush(20);
    opts = { ...opts, config: { command: "npm run dev -- --port 4000" } };
    requestRestart("p/dev");
    await flush(20);
    expect(errors).toEqual([null]);
    expect(term.events).toEqual(["reset"]);
    const spawns = fake.callsOf("spawn_bee");
    expect(spawns).toHaveLength(2);
    expect(spawns[1]!.config).toEqual({ command: "npm run dev -- --port 4000" });
  });

  it("auto-restart follows the newest config; terminals never hear it", async () => {
    start();
    await flush(20);
    fake.emit("bee:auto-restart:p/dev", {});
    await flush(20);
    expect(fake.callsOf("spawn_bee")).toHaveLength(1);
    opts = { ...opts, config: { command: "x", auto_restart: true } };
    fake.emit("bee:auto-restart:p/dev", {});
    await flush(20);
    expect(fake.callsOf("spawn_bee")).toHaveLength(2);
    stop!();
    term = new FakeTerminal();
    start({ beeId: "p/terminal-1", isEphemeral: true, config: { command: "/bin/bash -l", auto_restart: true } });
    await flush(20);
    expect(fake.listenerCount("bee:auto-restart:p/terminal-1")).toBe(0);
    expect(fake.callsOf("spawn_bee").at(-1)!.interactive).toBe(true);
  });

  it("status events go to the pane until the run ends; nothing is killed at the end", async () => {
    start();
    await flush(20);
    fake.emit("bee:status:p/dev", { beeId: "p/dev", status: "crashed", exitCode: 2 });
    expect(statuses.at(-1)).toEqual({ beeId: "p/dev", status: "crashed", exitCode: 2 });
    const ch = fake.channelFor("p/dev")!;
    stop!();
    stop = null;
    fake.emit("bee:status:p/dev", { beeId: "p/dev", status: "stopped", exitCode: 0 });
    ch.push("late");
    expect(statuses).toHaveLength(2);
    expect(term.text).toBe("");
    expect(fake.listenerCount("bee:status:p/dev")).toBe(0);
    expect(fake.callsOf("kill_bee")).toHaveLength(0);
  });

  it("a run ended while subscribing removes its subscriptions and asks nothing", async () => {
    start();
    stop!();
    stop = null;
    await flush(20);
    expect(fake.listenerCount("bee:status:p/dev")).toBe(0);
    expect(fake.callsOf("get_bee_status")).toHaveLength(0);
  });
});

describe("output into the terminal", () => {
  const closes = () => fake.callsOf("channel.close").map((a) => a.id);
  const idOf = (ch: FakeChannel | null) => ch!.id;

  it("writes the chunks of one turn as one piece, in order, and paces the channel by the parser", async () => {
    start();
    await flush(20);
    const ch = fake.channelFor("p/dev")!;
    let taken = 0;
    // One batch of the shell: three chunks in one turn, and each handler
    // call's promise is what the shell waits for.
    for (const part of ["one ", "two ", "three "]) void ch.deliver(part).then(() => taken++);
    await flush();
    expect(term.written).toHaveLength(1);
    expect(term.text).toBe("one two three ");
    // Not taken in until the terminal has parsed the write; the next
    // batches wait for that too.
    expect(taken).toBe(0);
    void ch.deliver("four").then(() => taken++);
    await flush();
    void ch.deliver(" five").then(() => taken++);
    await flush();
    expect(term.written).toHaveLength(1);
    term.pendingWriteCallbacks.shift()!();
    await flush();
    expect(taken).toBe(3);
    // What gathered meanwhile goes in as one piece, from a task of its own.
    expect(term.written).toHaveLength(1);
    tasks.splice(0).forEach((t) => t());
    expect(term.written).toHaveLength(2);
    term.pendingWriteCallbacks.shift()!();
    await flush();
    expect(taken).toBe(5);
    expect(term.text).toBe("one two three four five");
  });

  it("keeps every byte in order while the parser lags far behind", async () => {
    start();
    await flush(20);
    const ch = fake.channelFor("p/dev")!;
    let want = "";
    const waits: Promise<boolean>[] = [];
    for (let turn = 0; turn < 50; turn++) {
      for (let i = 0; i < 7; i++) {
        const text = `<${turn}.${i}>`;
        want += text;
        waits.push(ch.deliver(text));
      }
      await flush();
      if (turn % 11 === 10) await parseAll();
    }
    await parseAll();
    expect(term.text).toBe(want);
    expect(await Promise.all(waits)).toEqual(waits.map(() => true));
  });

  it("closes each channel it replaces and the last one when the run ends", async () => {
    start();
    await flush(20);
    const first = fake.channelFor("p/dev");
    let settled = false;
    void first!.deliver("old output").then(() => (settled = true));
    await flush();
    requestRestart("p/dev");
    await flush(20);
    const second = fake.channelFor("p/dev");
    expect(idOf(second)).not.toBe(idOf(first));
    expect(closes()).toEqual([idOf(first)]);
    expect(first!.closed).toBe(true);
    stop!();
    stop = null;
    expect(closes()).toEqual([idOf(first), idOf(second)]);
    expect(second!.push("late")).toBe(false);
    expect(term.text).toBe("old output");
    // The old process's output was parsed before the restart cleared the screen.
    term.pendingWriteCallbacks.splice(0).forEach((cb) => cb());
    await flush();
    expect(settled).toBe(true);
  });

  it("an attach closes its channel when the run ends", async () => {
    fake.reply("get_bee_status", { id: "p/dev", status: "running" });
    fake.reply("attach_channel", bytes("backlog"));
    start();
    await flush(20);
    const ch = fake.channelFor("p/dev");
    expect(closes()).toEqual([]);
    stop!();
    stop = null;
    expect(closes()).toEqual([idOf(ch)]);
    expect(ch!.push("late")).toBe(false);
  });
});

describe("colour queries", () => {
  it.each([
    ["dark background, BEL", "\x1b]11;?\x07", "dark", "\x1b]11;rgb:0c0c/0a0a/0606\x1b\\"],
    ["dark foreground, ST", "\x1b]10;?\x1b\\", "dark", "\x1b]10;rgb:f8f8/f4f4/eded\x1b\\"],
    ["light background", "\x1b]11;?\x07", "light", "\x1b]11;rgb:fefe/fcfc/f8f8\x1b\\"],
  ] as const)("%s", async (_n, query, theme, reply) => {
    useUIStore.setState({ theme });
    start();
    await flush(20);
    fake.channelFor("p/dev")!.push(`pre${query}post`);
    await flush();
    expect(writes()).toEqual([reply]);
    expect(term.text).toBe(`pre${query}post`);
  });

  it("answers one query per message, the first found, even before the bee is ready", async () => {
    fake.reply("get_bee_status", { id: "p/dev", status: "running" });
    fake.reply("attach_channel", bytes("\x1b]11;?\x07"));
    start();
    await flush(20);
    // The replayed backlog is not searched.
    expect(writes()).toEqual([]);
    fake.channelFor("p/dev")!.push("\x1b]10;?\x07\x1b]11;?\x07");
    await flush();
    expect(writes()).toEqual([colourReply("fg", "dark")]);
  });

  it("with the system theme in light mode answers light", async () => {
    window.matchMedia = ((q: string) => ({ matches: q.includes("light") })) as unknown as typeof window.matchMedia;
    start();
    await flush(20);
    fake.channelFor("p/dev")!.push("\x1b]11;?\x07");
    await flush();
    expect(writes()).toEqual(["\x1b]11;rgb:fefe/fcfc/f8f8\x1b\\"]);
  });

  it.each([
    ["split across messages", "\x1b]11;", false],
    ["without a terminator", "\x1b]11;?x", false],
    ["a query at the very end", "\x1b]11;?", false],
    ["a set, not a query", "\x1b]11;#000000\x07", false],
  ])("finds none when %s", (_n, text, found) => {
    expect(findColourQuery(new TextEncoder().encode(text)) !== null).toBe(found);
  });
});

describe("starts asked for the bee", () => {
  const spawns = () => fake.callsOf("spawn_bee").length;
  const kills = () => fake.callsOf("kill_bee").length;
  const running = () => fake.reply("get_bee_status", { id: "p/dev", status: "running" });

  it.each([
    // name, bee runs at mount, autoSpawn, asked before the run begins, spawns, kills, attaches
    ["a start for a bee the pane spawns anyway", false, true, "start", 1, 0, 0],
    ["a start for a bee the pane would leave alone", false, false, "start", 1, 0, 0],
    ["a start for a bee that runs: attached, not started again", true, true, "start", 0, 0, 1],
    ["a restart for a bee that runs: stopped and started, not attached", true, true, "restart", 1, 1, 0],
    ["no request: an agent spawns by itself", false, true, null, 1, 0, 0],
  ] as const)("%s", async (_n, runs, autoSpawn, asked, spawned, killed, attached) => {
    if (runs) running();
    if (asked) useBeeStore.getState().requestStart("p/dev", asked);
    start({ autoSpawn });
    await flush(30);
    vi.advanceTimersByTime(1000);
    await flush(30);
    expect([spawns(), kills(), fake.callsOf("attach_channel").length]).toEqual([spawned, killed, attached]);
    expect(useBeeStore.getState().pendingStarts).toEqual({});
  });

  it("a start asked while the run attaches or spawns is carried out once, when it is done", async () => {
    let answer: (v: unknown) => void = () => {};
    fake.reply("spawn_bee", () => new Promise((r) => (answer = r)));
    start();
    await flush(20);
    expect(spawns()).toBe(1);
    requestStart("p/dev"); // asked while the spawn is under way
    await flush(20);
    expect(spawns()).toBe(1);
    answer({ id: "p/dev", status: "running" });
    await flush(20);
    // It runs now: the start asks for nothing more.
    expect([spawns(), kills()]).toEqual([1, 0]);
    expect(useBeeStore.getState().pendingStarts).toEqual({});
    // A restart asked meanwhile would have waited its turn, then run.
    fake.reply("spawn_bee", () => new Promise((r) => (answer = r)));
    requestRestart("p/dev");
    await flush(20);
    requestRestart("p/dev");
    await flush(20);
    answer({ id: "p/dev", status: "running" });
    await flush(20);
    answer({ id: "p/dev", status: "running" });
    await flush(20);
    expect([spawns(), kills()]).toEqual([3, 2]);
  });

  it("output of the old run still being parsed is never shown on the new run's screen", async () => {
    start();
    await flush(20);
    // Handed to the emulator, not parsed yet, when the restart comes.
    void fake.channelFor("p/dev")!.deliver("old output");
    await flush();
    requestRestart("p/dev");
    await flush(20);
    fake.channelFor("p/dev")!.push("new run");
    await flush();
    await parseAll();
    expect(term.text).toBe("old outputnew run");
    expect(term.textSinceReset).toBe("new run");
  });

  it("a start after the bee ended runs it again; one while it runs does nothing", async () => {
    start();
    await flush(20);
    requestStart("p/dev");
    await flush(20);
    expect(spawns()).toBe(1);
    fake.emit("bee:status:p/dev", { beeId: "p/dev", status: "crashed", exitCode: 3 });
    requestStart("p/dev");
    await flush(20);
    expect(spawns()).toBe(2);
    expect(term.events).toEqual(["reset"]);
    expect(errors.at(-1)).toBeNull();
  });

  it("an auto-restart goes the same way: one stop and one start", async () => {
    start({ config: { command: "x", auto_restart: true } });
    await flush(20);
    fake.emit("bee:auto-restart:p/dev", {});
    await flush(30);
    expect([spawns(), kills()]).toEqual([2, 1]);
  });

  it("a start for a bee without a pane waits for it; one for an unknown bee is not kept", async () => {
    requestStart("p/dev");
    requestStart("p/nope");
    expect(useBeeStore.getState().pendingStarts).toEqual({ "p/dev": "start" });
    useBeeStore.getState().removeBee("p/dev");
    expect(useBeeStore.getState().pendingStarts).toEqual({});
  });
});

describe("starts before the pane", () => {
  let reports: BeeStatusEvent[];
  let failures: [string, string][];
  let stopEarly: () => void;
  const ids = Array.from({ length: 30 }, (_, i) => `p/b${i}`);
  beforeEach(() => {
    reports = [];
    failures = [];
    for (const id of ids) useBeeStore.getState().addBee(beeRecord(id));
    stopEarly = startEarlyStarts({
      target: (id) => (id in useBeeStore.getState().bees ? { name: id, config: { command: `run ${id}` }, interactive: false } : null),
      onStatusChange: (r) => reports.push(r),
      onStartFailed: (id, error) => failures.push([id, error]),
    });
  });
  afterEach(() => stopEarly());

  it("starts every bee asked for at once, each once, without waiting for the first to answer", async () => {
    const answers: ((v: unknown) => void)[] = [];
    fake.reply("spawn_bee", () => new Promise((r) => answers.push(r)));
    fake.reply("get_bee_status", (a: Record<string, unknown>) =>
      a.beeId === "p/b7" ? { id: "p/b7", status: "running" } : Promise.reject(`Process not found: ${a.beeId}`),
    );
    for (const id of ids) requestStart(id);
    await flush(30);
    // All but the one that runs already are under way before any has answered.
    const spawned = fake.callsOf("spawn_bee").map((a) => a.beeId);
    expect(spawned).toEqual(ids.filter((id) => id !== "p/b7"));
    expect(fake.callsOf("spawn_bee")[0]).toMatchObject({ name: "p/b0", config: { command: "run p/b0" }, interactive: false });
    expect(reports).toEqual([]);
    answers.forEach((r) => r({ status: "running" }));
    await flush(30);
    expect(reports.map((r) => r.beeId)).toEqual(spawned);
    expect(reports.every((r) => r.status === "running")).toBe(true);
    expect(useBeeStore.getState().pendingStarts).toEqual({});
    // Asked again while they run: nothing more starts.
    for (const id of ids) requestStart(id);
    fake.reply("get_bee_status", { status: "running" });
    await flush(30);
    expect(fake.callsOf("spawn_bee")).toHaveLength(ids.length - 1);
  });

  it("an end before any pane reaches the store; one heard before the start's answer is not followed by running", async () => {
    let answer: (v: unknown) => void = () => {};
    fake.reply("spawn_bee", () => new Promise((r) => (answer = r)));
    requestStart("p/b1");
    await flush(20);
    fake.emit("bee:status:p/b1", { beeId: "p/b1", status: "crashed", exitCode: 2 });
    answer({ status: "running" });
    await flush(20);
    expect(reports).toEqual([{ beeId: "p/b1", status: "crashed", exitCode: 2 }]);
    // A restart: the stop its kill reports comes before the spawn, and the bee is running after it.
    reports = [];
    fake.reply("spawn_bee", { status: "running" });
    requestRestart("p/b1");
    await flush(30);
    expect(fake.callsOf("kill_bee")).toEqual([{ beeId: "p/b1" }]);
    expect(reports.map((r) => r.status)).toEqual(["stopped", "running"]);
    fake.emit("bee:status:p/b1", { beeId: "p/b1", status: "stopped", exitCode: 0 });
    expect(reports.at(-1)).toEqual({ beeId: "p/b1", status: "stopped", exitCode: 0 });
  });

  it("an auto-restart of a bee without a pane is carried out here", async () => {
    stopEarly();
    stopEarly = startEarlyStarts({
      target: () => ({ name: "b1", config: { command: "x", auto_restart: true }, interactive: false }),
      onStatusChange: (r) => reports.push(r),
      onStartFailed: (id, error) => failures.push([id, error]),
    });
    requestStart("p/b1");
    await flush(20);
    fake.emit("bee:auto-restart:p/b1", {});
    await flush(30);
    expect(fake.callsOf("spawn_bee")).toHaveLength(2);
    expect(fake.callsOf("kill_bee")).toHaveLength(1);
  });

  it("the pane takes over the start: the output so far, queries in it answered, the same channel after", async () => {
    fake.reply("get_bee_status", (a: Record<string, unknown>) =>
      fake.callsOf("spawn_bee").length > 0 ? { id: a.beeId, status: "running" } : Promise.reject(`Process not found: ${a.beeId}`),
    );
    requestStart("p/dev");
    await flush(20);
    expect(fake.callsOf("spawn_bee")).toHaveLength(1);
    fake.channelFor("p/dev")!.push("before the pane ");
    fake.channelFor("p/dev")!.push("\x1b]11;?\x07");
    start({ autoSpawn: true });
    await flush(30);
    await parseAll();
    expect(fake.callsOf("spawn_bee")).toHaveLength(1);
    expect(fake.callsOf("attach_channel")).toHaveLength(0);
    expect(term.text).toBe("before the pane \x1b]11;?\x07");
    expect(writes()).toEqual([colourReply("bg", "dark")]);
    expect(statuses).toEqual([{ beeId: "p/dev", status: "running", exitCode: null }]);
    fake.channelFor("p/dev")!.push(" live");
    await flush();
    await parseAll();
    expect(term.text.endsWith(" live")).toBe(true);
    term.type("ls\r");
    await flush();
    expect(writes().at(-1)).toBe("ls\r");
    // The run hears the bee's end; the start no longer reports it.
    fake.emit("bee:status:p/dev", { beeId: "p/dev", status: "crashed", exitCode: 1 });
    expect(statuses.at(-1)).toEqual({ beeId: "p/dev", status: "crashed", exitCode: 1 });
    expect(reports.filter((r) => r.status === "crashed")).toEqual([]);
    expect(fake.listenerCount("bee:status:p/dev")).toBe(1);
    // From now on the run carries out the bee's starts.
    fake.reply("get_bee_status", () => Promise.reject("Process not found: p/dev"));
    requestStart("p/dev");
    await flush(30);
    expect(fake.callsOf("spawn_bee")).toHaveLength(2);
    expect(fake.callsOf("spawn_bee")[1].channel).not.toBe(fake.callsOf("spawn_bee")[0].channel);
  });

  // The end of a long output, in chunks that the limit cuts across: the
  // first is cut into, the ones before it go whole.
  const longOutput = ["x".repeat(9000), "A".repeat(40 * 1024), "B".repeat(40 * 1024), "the end"];
  const tailOfLongOutput = longOutput.join("").slice(-HOLD_LIMIT);

  it.each([
    ["runs, past what it holds: the pane replays the backlog", "overflow"],
    ["ended before the pane: its output is shown, and it is not started again", "ended"],
    ["ended before the pane, past what it holds: the pane shows the backlog the back end keeps of it", "ended past the limit"],
    ["ended past what it holds and is gone from the back end: the pane shows the end it held", "ended past the limit, gone"],
    ["failed: said at once, and the pane shows why and does not start it again", "failed"],
  ] as const)("a start that %s", async (_name, how) => {
    if (how === "failed") fake.reject("spawn_bee", "PTY error: no such program");
    let runs = true;
    fake.reply("get_bee_status", (a: Record<string, unknown>) =>
      runs && fake.callsOf("spawn_bee").length > 0 ? { id: a.beeId, status: "running" } : Promise.reject(`Process not found: ${a.beeId}`),
    );
    if (how === "ended past the limit, gone") fake.reject("attach_channel", "Process not found: p/dev");
    else fake.reply("attach_channel", bytes("BACKLOG"));
    requestStart("p/dev");
    await flush(20);
    const early = fake.channelFor("p/dev")!;
    if (how === "overflow") early.push(new Uint8Array(HOLD_LIMIT + 1).fill(65));
    if (how.startsWith("ended")) {
      for (const chunk of how === "ended" ? ["last words"] : longOutput) early.push(chunk);
      runs = false;
      fake.emit("bee:status:p/dev", { beeId: "p/dev", status: "crashed", exitCode: 4 });
    }
    // Before any pane: a failure is said, and nothing else is.
    expect(failures).toEqual(how === "failed" ? [["p/dev", "PTY error: no such program"]] : []);
    start({ autoSpawn: true });
    await flush(30);
    await parseAll();
    expect(fake.callsOf("spawn_bee")).toHaveLength(1);
    if (how === "overflow") {
      expect(early.closed).toBe(true);
      expect(fake.callsOf("attach_channel")).toHaveLength(1);
      expect(term.text).toBe("BACKLOG");
    } else if (how === "failed") {
      expect(errors).toEqual(["PTY error: no such program"]);
      // Said when it happened: the pane does not say it again.
      expect(saidErrors).toEqual(errors);
      expect(reports).toEqual([]);
      expect(failures).toHaveLength(1);
    } else {
      expect(term.text).toBe({ ended: "last words", "ended past the limit": "BACKLOG" }[how as string] ?? tailOfLongOutput);
      expect(fake.callsOf("attach_channel")).toHaveLength(how === "ended" ? 0 : 1);
      // An ended bee takes no input and is not reported running by the pane.
      expect(statuses).toEqual([]);
      term.type("ls\r");
      await flush();
      expect(writes()).toEqual([]);
      expect(reports).toEqual([
        { beeId: "p/dev", status: "running", exitCode: null },
        { beeId: "p/dev", status: "crashed", exitCode: 4 },
      ]);
    }
  });

  it.each([
    ["a bee whose row shows it stopped: nothing is reported but the failure", "stopped", []],
    ["a restart of a bee the row still shows running, unknown to the back end: it is reported stopped", "running", ["stopped"]],
  ] as const)("a start without a pane that fails, of %s", async (_name, shown, statusesReported) => {
    useBeeStore.getState().updateBeeStatus("p/b2", shown);
    fake.reject("kill_bee", "Process not found: p/b2");
    fake.reject("spawn_bee", "Failed to spawn: working directory /gone does not exist");
    if (shown === "running") requestRestart("p/b2");
    else requestStart("p/b2");
    await flush(30);
    expect(failures).toEqual([["p/b2", "Failed to spawn: working directory /gone does not exist"]]);
    expect(reports.map((r) => r.status)).toEqual(statusesReported);
    expect(fake.channelFor("p/b2")!.closed).toBe(true);
  });

  it("a start that fails after its bee was removed says nothing", async () => {
    let fail: (e: unknown) => void = () => {};
    fake.reply("spawn_bee", () => new Promise((_r, j) => (fail = j)));
    requestStart("p/b4");
    await flush(20);
    useBeeStore.getState().removeBee("p/b4");
    await flush(5);
    fail("Failed to spawn: no such file");
    await flush(20);
    expect(failures).toEqual([]);
  });

  it.each([
    ["ended", "the pane shows its output"],
    ["failed", "the pane shows why"],
  ] as const)("a start asked as the pane joins a start that %s (%s) goes over a clean terminal", async (how, _shown) => {
    if (how === "failed") fake.reject("spawn_bee", "PTY error: no such program");
    requestStart("p/dev");
    await flush(20);
    if (how === "ended") {
      fake.channelFor("p/dev")!.push("old run");
      fake.emit("bee:status:p/dev", { beeId: "p/dev", status: "stopped", exitCode: 0 });
    }
    fake.reply("spawn_bee", { status: "running" });
    start({ autoSpawn: true });
    requestStart("p/dev");
    await flush(30);
    await parseAll();
    expect(fake.callsOf("spawn_bee")).toHaveLength(2);
    fake.channelFor("p/dev")!.push("new run");
    await flush();
    await parseAll();
    expect(term.events.slice(-2)).toEqual(["reset", "write"]);
    expect(term.textSinceReset).toBe("new run");
    expect(errors).toEqual(how === "failed" ? ["PTY error: no such program", null] : [null]);
    expect(statuses).toEqual([{ beeId: "p/dev", status: "running", exitCode: null }]);
  });

  it("a bee with a pane is started by its pane; a removed bee's start lets go of its channel", async () => {
    let answer: (v: unknown) => void = () => {};
    fake.reply("spawn_bee", () => new Promise((r) => (answer = r)));
    start({ autoSpawn: true });
    await flush(20);
    // Asked while the pane's own start is under way: it waits for the pane.
    requestRestart("p/dev");
    await flush(30);
    expect(fake.callsOf("spawn_bee")).toHaveLength(1);
    answer({ status: "running" });
    await flush(30);
    answer({ status: "running" });
    await flush(30);
    expect(fake.callsOf("spawn_bee")).toHaveLength(2);
    expect(fake.callsOf("kill_bee")).toHaveLength(1);
    expect((statuses as BeeStatusEvent[]).filter((r) => r.status === "running")).toHaveLength(2);
    expect(reports).toEqual([]);
    fake.reply("spawn_bee", { status: "running" });
    requestStart("p/b3");
    await flush(20);
    const channel = fake.channelFor("p/b3")!;
    expect(channel.closed).toBeFalsy();
    useBeeStore.getState().removeBee("p/b3");
    await flush(5);
    expect(channel.closed).toBe(true);
    expect(fake.listenerCount("bee:status:p/b3")).toBe(0);
  });
});
