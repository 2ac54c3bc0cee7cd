import { afterEach, beforeEach, describe, expect, it, vi } from "vitest";
import {
  colourReply,
  findColourQuery,
  restartBee,
  startPtyRun,
  type BridgeTerminal,
  type PtyBridgeOptions,
} from "../../src/terminal/pty/usePtyBridge";
import { useUIStore } from "../../src/stores/uiStore";
import { flush, installFakeBridge, removeFakeBridge, resetStores, type FakeBridge } from "./fakeBridge";

class FakeTerminal implements BridgeTerminal {
  cols = 100;
  rows = 30;
  written: (string | number[])[] = [];
  events: string[] = [];
  pendingWriteCallbacks: (() => void)[] = [];
  private dataListeners = new Set<(d: string) => void>();
  write(data: Uint8Array | string, cb?: () => void) {
    this.written.push(typeof data === "string" ? data : Array.from(data));
    this.events.push("write");
    if (cb) this.pendingWriteCallbacks.push(cb);
  }
  onData(l: (d: string) => void) {
    this.dataListeners.add(l);
    return { dispose: () => this.dataListeners.delete(l) };
  }
  type(d: string) {
    this.dataListeners.forEach((l) => l(d));
  }
  clear() {
    this.events.push("clear");
  }
  reset() {
    this.events.push("reset");
  }
  get text() {
    return this.written.map((w) => (typeof w === "string" ? w : new TextDecoder().decode(Uint8Array.from(w)))).join("");
  }
}

let fake: FakeBridge;
let term: FakeTerminal;
let statuses: unknown[];
let errors: (string | null)[];
let opts: PtyBridgeOptions;
let stop: (() => void) | null;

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
    onSpawnError: (e) => errors.push(e),
    ...extra,
  };
  stop = startPtyRun(opts.beeId, term, () => opts);
}

beforeEach(() => {
  vi.useFakeTimers();
  fake = installFakeBridge();
  resetStores();
  term = new FakeTerminal();
  statuses = [];
  errors = [];
  stop = null;
  fake.reject("get_bee_status", "Process not found: p/dev");
  window.matchMedia = (() => ({ matches: false })) as unknown as typeof window.matchMedia;
});
afterEach(() => {
  stop?.();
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
    for (const name of ["bee:status:p/dev", "bee:auto-restart:p/dev", "bee:manual-restart:p/dev"]) {
      expect(order.indexOf(name), name).toBeGreaterThan(-1);
      expect(order.indexOf(name), name).toBeLessThan(asked);
    }
    expect(fake.listenerCount("bee:status:p/dev")).toBe(1);
    expect(fake.listenerCount("bee:auto-restart:p/dev")).toBe(1);
    expect(fake.listenerCount("bee:manual-restart:p/dev")).toBe(1);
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
    expect(term.text.endsWith("new")).toBe(true);
  });

  it("an empty backlog writes nothing and is ready at once", async () => {
    fake.reply("get_bee_status", { id: "p/dev", status: "running" });
    fake.reply("attach_channel", []);
    start();
    await flush(20);
    expect(term.written).toEqual([]);
    expect(statuses).toHaveLength(1);
  });

  it("with autoSpawn off does nothing until a restart", async () => {
    start({ autoSpawn: false });
    await flush(20);
    term.type("x");
    vi.advanceTimersByTime(500);
    expect(fake.callsOf("spawn_bee")).toHaveLength(0);
    expect(fake.callsOf("resize_pty")).toHaveLength(0);
    expect(fake.callsOf("write_pty")).toHaveLength(0);
    restartBee("p/dev");
    // The page's own event comes back after a round trip through the shell.
    await flush(20);
    expect(fake.callsOf("kill_bee")).toEqual([]);
    vi.advanceTimersByTime(0);
    await flush(20);
    expect(fake.callsOf("kill_bee")).toEqual([{ beeId: "p/dev" }]);
    expect(fake.callsOf("spawn_bee")).toHaveLength(1);
  });

  it("passes a spawn failure to the pane", async () => {
    fake.reject("spawn_bee", "PTY error: no such program");
    start();
    await flush(20);
    expect(errors).toEqual(["PTY error: no such program"]);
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

describe("restarts and events", () => {
  it("a restart clears the error, kills, clears and resets the terminal, then spawns with the newest config", async () => {
    start();
    await flush(20);
    opts = { ...opts, config: { command: "npm run dev -- --port 4000" } };
    fake.emit("bee:manual-restart:p/dev");
    await flush(20);
    expect(errors).toEqual([null]);
    expect(term.events).toEqual(["clear", "reset"]);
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
    expect(fake.listenerCount("bee:manual-restart:p/dev")).toBe(0);
    expect(fake.callsOf("get_bee_status")).toHaveLength(0);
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
