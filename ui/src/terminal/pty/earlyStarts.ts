// Starts of bees that have no terminal pane yet. A project of hundreds of
// bees asks for all their starts at once; waiting for a pane per bee would
// start them only as fast as the page can build terminals. Here a start is
// carried out as soon as it is asked for, for every bee whose pane's run has
// not taken over its starts: the bee is started with a channel that holds
// its output, its status reaches the store, and its pane, when it joins,
// takes the channel and the output so far (ptyRun.ts), so the terminal shows
// and answers everything the bee printed, as if it had been there. A start
// that fails is said at once (`onStartFailed`): the pane, which shows the
// error too, may never join.
import { Channel, errorText, invoke, listen, toBytes, type QuorvalaChannel, type UnlistenFn } from "../../lib/shell";
import type { BeeConfig, BeeStatusEvent, ProcessInfo } from "../../lib/types";
import { useBeeStore, type StartKind } from "../../stores/beeStore";

/** What a bee is started with. */
export interface StartTarget {
  name: string;
  config: BeeConfig;
  /** A shell terminal: started as the user's interactive shell. */
  interactive: boolean;
}

export interface EarlyStartOptions {
  /** What the bee is started with now; null when it can no longer be started (its project is gone). */
  target: (beeId: string) => StartTarget | null;
  /** A bee's status as its start or its end makes it (as a pane reports it). */
  onStatusChange: (report: BeeStatusEvent) => void;
  /**
   * A start carried out here failed, with the back end's text: said at once,
   * since the bee's pane, which shows it too when it joins, may never join.
   */
  onStartFailed: (beeId: string, error: string) => void;
}

/**
 * The most output a start holds for the bee's pane: past it the oldest goes,
 * and the pane shows the back end's backlog, which keeps more, in its place.
 */
export const HOLD_LIMIT = 64 * 1024;

/** One start carried out without a pane, as its pane takes it over. */
export interface EarlyStart {
  /** Settles once the start has been carried out, or has failed. */
  readonly done: Promise<void>;
  /** Why the bee could not be started. */
  readonly error: string | null;
  /** A process was started (it may have ended since). */
  readonly spawned: boolean;
  /** The started bee's channel, with its output held since its start. */
  readonly channel: QuorvalaChannel | null;
  /** The output held so far, oldest first: its last HOLD_LIMIT bytes at most. */
  readonly held: Uint8Array[];
  /** More output came than is held: what is held is its end. */
  readonly cut: boolean;
  /** The started process's end was heard before the start was taken over. */
  readonly ended: boolean;
}

interface StartRecord extends EarlyStart {
  error: string | null;
  spawned: boolean;
  channel: QuorvalaChannel | null;
  held: Uint8Array[];
  heldBytes: number;
  cut: boolean;
  settled: boolean;
  /** The spawn has been asked for: an end heard from now on is the started process's. */
  spawning: boolean;
  /** The started process has ended (its end may come before its start's answer). */
  ended: boolean;
  /** A run has taken the start over: the start goes on, and reports nothing itself. */
  taken: boolean;
  /** The bee went, or a newer start replaced this one: it stops where it is. */
  dropped: boolean;
  unlisten: UnlistenFn[];
  done: Promise<void>;
}

let options: EarlyStartOptions | null = null;
let unsubscribe: (() => void) | null = null;
let scheduled = false;
// Bees whose pane's run carries out their starts, with how many runs claim them.
const claims = new Map<string, number>();
// The newest start of each bee without a run, until a run takes it or the bee goes.
const starts = new Map<string, StartRecord>();

/** Ends the start where it is: its events are no longer heard, its channel closes. */
function drop(rec: StartRecord): void {
  rec.dropped = true;
  rec.unlisten.splice(0).forEach((u) => u());
  rec.channel?.close();
}

function hold(rec: StartRecord, chunk: Uint8Array): void {
  const bytes = toBytes(chunk);
  rec.held.push(bytes);
  rec.heldBytes += bytes.length;
  let over = rec.heldBytes - HOLD_LIMIT;
  if (over <= 0) return;
  // The oldest output goes, so that what is held is always the end of it.
  rec.cut = true;
  let gone = 0;
  while (over >= rec.held[gone]!.length) over -= rec.held[gone++]!.length;
  rec.held.splice(0, gone);
  if (over > 0) rec.held[0] = rec.held[0]!.subarray(over);
  rec.heldBytes = HOLD_LIMIT;
}

/** A listener of the start's, while the start still hears its events. */
function keep(rec: StartRecord, unlisten: UnlistenFn): void {
  if (rec.dropped || rec.taken) unlisten();
  else rec.unlisten.push(unlisten);
}

const ends = (status: string | undefined) => status === "stopped" || status === "crashed";

async function carryOut(beeId: string, kind: StartKind, rec: StartRecord, o: EarlyStartOptions): Promise<void> {
  const target = o.target(beeId);
  if (!target) return;
  // Listening first: an end that comes before the start's answer is not missed.
  keep(
    rec,
    await listen<BeeStatusEvent>(`bee:status:${beeId}`, (e) => {
      if (rec.dropped || rec.taken || !e.payload) return;
      if (rec.spawning && ends(e.payload.status)) rec.ended = true;
      o.onStatusChange(e.payload);
    }),
  );
  if (target.config.auto_restart === true && !target.interactive) {
    keep(
      rec,
      await listen(`bee:auto-restart:${beeId}`, () => {
        if (!rec.dropped && !rec.taken) useBeeStore.getState().requestStart(beeId, "restart");
      }),
    );
  }
  if (rec.dropped) return;
  if (kind === "restart") {
    await invoke("kill_bee", { beeId }).catch(() => undefined);
  } else {
    // A bee that runs already is left as it is: its pane attaches to it.
    const info = await invoke<ProcessInfo>("get_bee_status", { beeId }).catch(() => null);
    if (info?.status === "running") return;
  }
  if (rec.dropped) return;
  const channel = new Channel((chunk) => hold(rec, chunk));
  rec.channel = channel;
  rec.spawning = true;
  try {
    await invoke<ProcessInfo>("spawn_bee", {
      beeId,
      name: target.name,
      config: target.config,
      interactive: target.interactive,
      channel,
    });
  } catch (e) {
    rec.error = errorText(e);
    channel.close();
    rec.channel = null;
    if (rec.dropped) return;
    // The bee does not run, whatever its row said before.
    if (useBeeStore.getState().bees[beeId]?.status === "running") {
      o.onStatusChange({ beeId, status: "stopped", exitCode: null });
    }
    o.onStartFailed(beeId, rec.error);
    return;
  }
  rec.spawned = true;
  if (!rec.dropped && !rec.taken && !rec.ended) o.onStatusChange({ beeId, status: "running", exitCode: null });
}

function start(beeId: string, kind: StartKind, o: EarlyStartOptions): void {
  const before = starts.get(beeId);
  if (before) drop(before);
  const rec: StartRecord = {
    done: Promise.resolve(),
    error: null,
    spawned: false,
    channel: null,
    held: [],
    heldBytes: 0,
    cut: false,
    settled: false,
    spawning: false,
    ended: false,
    taken: false,
    dropped: false,
    unlisten: [],
  };
  starts.set(beeId, rec);
  rec.done = carryOut(beeId, kind, rec, o)
    .catch((e) => {
      rec.error = errorText(e);
    })
    .finally(() => {
      rec.settled = true;
      // Starts asked for meanwhile waited for this one.
      schedule();
    });
}

/** Carries out the waiting starts of every bee that neither a run serves nor an earlier start holds up. */
function serve(): void {
  scheduled = false;
  const o = options;
  if (!o) return;
  const { bees } = useBeeStore.getState();
  for (const [id, rec] of starts) {
    if (!(id in bees)) {
      drop(rec);
      starts.delete(id);
    }
  }
  const taken = useBeeStore.getState().takeStarts((id) => !claims.has(id) && !(starts.get(id)?.settled === false));
  for (const [id, kind] of taken) start(id, kind, o);
}

function schedule(): void {
  if (scheduled) return;
  scheduled = true;
  queueMicrotask(serve);
}

/**
 * From now on, starts asked for bees without a pane are carried out here.
 * Returns the stop, which leaves the bees running.
 */
export function startEarlyStarts(o: EarlyStartOptions): () => void {
  unsubscribe?.();
  options = o;
  let seen = useBeeStore.getState();
  unsubscribe = useBeeStore.subscribe((s) => {
    if (s.pendingStarts === seen.pendingStarts && s.bees === seen.bees) return;
    seen = s;
    schedule();
  });
  schedule();
  return () => {
    unsubscribe?.();
    unsubscribe = null;
    options = null;
    for (const rec of starts.values()) drop(rec);
    starts.clear();
  };
}

/**
 * A pane's run takes over the bee's starts: from now on none is carried out
 * here. Returns the release, for when the run ends.
 */
export function claimStarts(beeId: string): () => void {
  claims.set(beeId, (claims.get(beeId) ?? 0) + 1);
  let released = false;
  return () => {
    if (released) return;
    released = true;
    const n = (claims.get(beeId) ?? 1) - 1;
    if (n > 0) claims.set(beeId, n);
    else {
      claims.delete(beeId);
      // Starts asked while the run was ending come here.
      schedule();
    }
  };
}

/**
 * The start carried out here for the bee, if any, once: its events are no
 * longer heard here (the run hears them itself), and its channel goes on
 * holding output until the run sets its own handler.
 */
export function takeEarlyStart(beeId: string): EarlyStart | null {
  const rec = starts.get(beeId);
  if (!rec) return null;
  starts.delete(beeId);
  rec.taken = true;
  rec.unlisten.splice(0).forEach((u) => u());
  return rec;
}
