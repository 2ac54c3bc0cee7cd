// One run of the PTY bridge: one bee on one terminal view. It attaches to the
// running bee (replaying its buffered output) or spawns it, writes the output
// into the terminal, answers colour queries, forwards input, reports status,
// and carries out the starts asked for the bee (lib/beeActions.ts). Loaded on
// demand, when the first terminal pane mounts.
import { Channel, errorText, invoke, listen, toBytes, type QuorvalaChannel, type UnlistenFn } from "../../lib/shell";
import type { BeeStatusEvent, ProcessInfo } from "../../lib/types";
import { writeToBee } from "../../lib/beeActions";
import { useBeeStore, type StartKind } from "../../stores/beeStore";
import { currentResolvedTheme } from "../../stores/uiStore";
import { colourReply, findColourQuery } from "./colourQueries";
import { createOutputWriter } from "./outputWriter";
import { outputSkipper } from "./scrolledOut";
import { claimStarts, takeEarlyStart, type EarlyStart } from "./earlyStarts";
import type { BridgeTerminal, PtyBridgeOptions } from "./usePtyBridge";

export const RESIZE_DELAY_MS = 100;

/** A hard reset of the emulator (RIS): screen, scrollback, modes and attributes, in line with the output. */
const RESET = "\x1bc";

/**
 * Starts a run for `beeId` on `terminal`, reading the newest options through
 * `latest` at every use. Returns the teardown, which marks the run cancelled
 * and removes its subscriptions; the bee itself keeps running.
 *
 * Starts: a start asked for the bee waits in the bee store until the run can
 * take it: when the run begins (after the status query, so that a bee that
 * runs is attached rather than started again), or later, whenever nothing
 * else is under way. Each request is taken once, so each start spawns once.
 * A start carried out before the pane existed (earlyStarts.ts) is taken
 * over: its channel, with the output it held, becomes the run's.
 */
export function startPtyRun(beeId: string, terminal: BridgeTerminal, latest: () => PtyBridgeOptions): () => void {
  let cancelled = false;
  // Input reaches the bee only while set.
  let ready = false;
  // The bee runs as far as this run knows: attached or spawned, and no end reported since.
  let live = false;
  // The start of the run or a start of the bee is under way; requests wait for it.
  let busy = true;
  // An end of the bee was heard since the run began.
  let endHeard = false;
  // Output of an attach's channel that arrives before its backlog is written.
  let held: Uint8Array[] | null = null;
  const unlisteners: UnlistenFn[] = [];
  const timers = new Set<ReturnType<typeof setTimeout>>();
  const writer = createOutputWriter(terminal, undefined, outputSkipper(terminal));
  // From here on the bee's starts are this run's.
  const release = claimStarts(beeId);
  // The channel of the newest attach or spawn; a new one replaces it, and
  // the end of the run closes it, on both sides of the bridge.
  let channel: QuorvalaChannel | null = null;
  const openChannel = (): QuorvalaChannel => {
    channel?.close();
    channel = new Channel(onOutput);
    return channel;
  };

  const report = (status: BeeStatusEvent["status"], exitCode: number | null = null) => {
    if (!cancelled) latest().onStatusChange({ beeId, status, exitCode });
  };

  const show = (bytes: Uint8Array): Promise<void> => {
    const kind = findColourQuery(bytes);
    if (kind) writeToBee(beeId, colourReply(kind, currentResolvedTheme()));
    return writer.push(bytes);
  };

  // Every chunk of every channel of the run: the promise settles once the
  // terminal has parsed it, which paces the bee.
  function onOutput(chunk: Uint8Array): Promise<void> | undefined {
    if (cancelled) return undefined;
    const bytes = toBytes(chunk);
    if (held) {
      held.push(bytes);
      return undefined;
    }
    return show(bytes);
  }

  const resizeSoon = () => {
    const t = setTimeout(() => {
      timers.delete(t);
      if (cancelled) return;
      invoke("resize_pty", { beeId, cols: terminal.cols, rows: terminal.rows }).catch(() => {});
    }, RESIZE_DELAY_MS);
    timers.add(t);
  };

  const becomeReady = () => {
    if (cancelled) return;
    ready = true;
    live = true;
    report("running");
    resizeSoon();
  };

  const spawn = async (): Promise<void> => {
    const o = latest();
    await invoke<ProcessInfo>("spawn_bee", {
      beeId,
      name: o.name,
      config: o.config,
      interactive: Boolean(o.isEphemeral),
      channel: openChannel(),
    });
  };

  const spawnAndReport = async () => {
    try {
      await spawn();
    } catch (e) {
      live = false;
      if (!cancelled) latest().onSpawnError?.(errorText(e));
      return;
    }
    if (cancelled) return;
    becomeReady();
  };

  const attach = async () => {
    held = [];
    try {
      const backlog = toBytes(await invoke<number[]>("attach_channel", { beeId, channel: openChannel() }));
      if (cancelled) return;
      const newer = held;
      held = null;
      // Replies the emulator makes while it parses the replay (cursor
      // reports and the like) belong to a program that asked long ago:
      // input counts only once the backlog is written.
      if (backlog.length > 0) terminal.write(backlog, becomeReady);
      else becomeReady();
      // What the bee printed since the channel took over follows its backlog.
      for (const bytes of newer) show(bytes);
    } finally {
      held = null;
    }
  };

  // Shows what an ended bee printed: the back end keeps more of it than a
  // start holds (it serves an ended bee's backlog until the bee is started
  // again or killed); when it no longer has the bee, the end the start held.
  const showEnded = async (tail: readonly Uint8Array[]) => {
    let backlog: Uint8Array | null = null;
    try {
      backlog = toBytes(await invoke<number[]>("attach_channel", { beeId, channel: openChannel() }));
    } catch {
      // killed since: the start's tail is all there is
    }
    if (cancelled) return;
    if (backlog && backlog.length > 0) void writer.push(backlog);
    else for (const bytes of tail) void writer.push(bytes);
  };

  // Takes over a start carried out before the pane: its channel becomes the
  // run's, and what the bee printed meanwhile is shown as it would have been
  // live (queries in it are answered, late). False when there is nothing to
  // take (the bee runs and the start held only the end of its output: the
  // backlog has more).
  const adopt = async (early: EarlyStart, running: boolean): Promise<boolean> => {
    if (!early.channel || (early.cut && running)) return false;
    if (early.cut) {
      early.channel.close();
      await showEnded(early.held);
      return true;
    }
    channel?.close();
    channel = early.channel;
    const held = early.held;
    channel.onmessage = onOutput;
    if (running) {
      becomeReady();
      for (const bytes of held) void show(bytes);
    } else {
      // The bee has ended: nothing is left to answer.
      for (const bytes of held) void writer.push(bytes);
    }
    return true;
  };

  // A new process on a blank, reset terminal. The reset goes in with the
  // output (RIS): a piece of the old output already handed to the emulator
  // is parsed before it, not drawn over the new screen, and the emulator
  // resets in its own turn of parsing, not in the one task that starts a
  // project's hundreds of bees.
  const spawnAfresh = async () => {
    channel?.close();
    writer.drop();
    terminal.write(RESET);
    await spawnAndReport();
  };

  const restart = async () => {
    latest().onSpawnError?.(null);
    try {
      await invoke("kill_bee", { beeId });
    } catch {
      // already gone
    }
    if (cancelled) return;
    await spawnAfresh();
  };

  // A start asked for while the run is up: a restart always, a start only
  // when the bee does not run.
  const carryOut = async (kind: StartKind) => {
    if (kind === "restart") return restart();
    if (live) return;
    latest().onSpawnError?.(null);
    await spawnAfresh();
  };

  // Takes the waiting requests one after another while nothing else is under way.
  const serve = async () => {
    while (!cancelled && !busy) {
      busy = true; // before taking: the store's listener below sees it
      const kind = useBeeStore.getState().takeStart(beeId);
      try {
        if (kind) await carryOut(kind);
      } catch (e) {
        if (!cancelled) console.error(`Failed to spawn bee ${beeId}:`, e);
      } finally {
        busy = false;
      }
      if (!kind) return;
    }
  };

  const stopWatching = useBeeStore.subscribe((s) => {
    if (!busy && !cancelled && s.pendingStarts[beeId]) void serve();
  });

  const input = terminal.onData((data) => {
    if (!ready || cancelled) return;
    writeToBee(beeId, data);
  });

  const run = async () => {
    try {
      unlisteners.push(
        await listen<BeeStatusEvent>(`bee:status:${beeId}`, (e) => {
          if (cancelled) return;
          live = e.payload?.status === "running";
          if (!live) endHeard = true;
          latest().onStatusChange(e.payload);
        }),
      );
      if (!latest().isEphemeral) {
        unlisteners.push(
          await listen(`bee:auto-restart:${beeId}`, () => {
            if (!cancelled && latest().config?.auto_restart === true) useBeeStore.getState().requestStart(beeId, "restart");
          }),
        );
      }
      if (cancelled) {
        unlisteners.splice(0).forEach((u) => u());
        return;
      }

      const early = takeEarlyStart(beeId);
      if (early) await early.done;
      if (cancelled) {
        early?.channel?.close();
        return;
      }

      // A bee started before the pane runs unless its end has been heard.
      const startedEarly = early !== null && (early.spawned || early.error !== null);
      let running = startedEarly && early.spawned && !early.ended && !endHeard;
      if (!startedEarly) {
        try {
          const info = await invoke<ProcessInfo>("get_bee_status", { beeId });
          running = info?.status === "running";
        } catch {
          running = false;
        }
      }
      if (cancelled) {
        early?.channel?.close();
        return;
      }

      const asked = useBeeStore.getState().takeStart(beeId);
      if (asked === "restart") {
        early?.channel?.close();
        await restart();
      } else if (startedEarly) {
        // The start was carried out already: it is shown, never repeated.
        if (early.error) latest().onSpawnError?.(early.error, true);
        else if (!(await adopt(early, running))) {
          early.channel?.close();
          if (running) await attach();
        }
        // A start asked meanwhile goes as any start of the pane's: over a clean terminal.
        if (asked === "start") await carryOut("start");
      } else if (running) await attach();
      else if (asked === "start" || latest().autoSpawn !== false) await spawnAndReport();
    } catch (e) {
      if (!cancelled) console.error(`Failed to spawn bee ${beeId}:`, e);
    }
    busy = false;
    void serve();
  };
  void run();

  return () => {
    cancelled = true;
    release();
    channel?.close();
    channel = null;
    writer.drop();
    stopWatching();
    unlisteners.splice(0).forEach((u) => u());
    input.dispose();
    timers.forEach((t) => clearTimeout(t));
    timers.clear();
  };
}
