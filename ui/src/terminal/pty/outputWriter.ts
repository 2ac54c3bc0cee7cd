// Output on its way into one terminal. The chunks that arrive in one turn
// (one batch from the shell) form a group, and the promise each push returns
// settles once the emulator has parsed its group: the channel hands that
// promise back to the shell, which holds the bee back until the page has
// taken its output in (so a flooding bee is paced by the parser).
//
// The groups go into the emulator one piece at a time: a piece is whatever
// groups have gathered (up to PIECE_BYTES, or one larger group alone), and
// the next piece is written once the emulator has parsed the last one, from
// a task of its own. So each task of the page parses a bounded amount, and
// the page's other work (the output of other panes, keystrokes, drawing)
// comes in between; and the emulator never chains its own timers, which the
// web view holds to one per 4 ms once they are nested deep.
//
// Before a piece is written, whatever of the queue would scroll out of the
// scrollback unseen is skipped (scrolledOut.ts): its groups settle at once.
// While a flood holds the terminal's drawing (floodRedraw.ts), plain lines
// left after that wait until just before the next drawing: the lines that
// come meanwhile push most of them out unparsed too. Every byte that comes in
// counts towards a flood, skipped or not.
import { countOutput, waitForDrawing } from "../emulator/floodRedraw";
import type { OutputSkipper } from "./scrolledOut";
import type { BridgeTerminal } from "./usePtyBridge";

/** The most a piece holds, unless one group alone is larger: about 3 ms of parsing. */
export const PIECE_BYTES = 128 * 1024;

export interface OutputWriter {
  /** Queues bytes for the terminal; settles once they are parsed (or dropped). */
  push(bytes: Uint8Array): Promise<void>;
  /** Forgets what is queued and not yet written, settling its promises. */
  drop(): void;
}

/** Runs a function in a task of its own. */
export type NextTask = (fn: () => void) => void;

/** A message to ourselves: run as soon as the page is free, never held back like a nested timer. */
function messageTask(): NextTask {
  let channel: MessageChannel | null = null;
  const waiting: (() => void)[] = [];
  return (fn) => {
    if (!channel) {
      channel = new MessageChannel();
      channel.port1.onmessage = () => waiting.shift()?.();
    }
    waiting.push(fn);
    channel.port2.postMessage(null);
  };
}

interface Group {
  chunks: Uint8Array[];
  size: number;
  settle: () => void;
}

const CARRIAGE_RETURN = Uint8Array.of(0x0d);

/** While waiting for a drawing, how much more output is worth looking for lines to skip. */
export const LOOK_AGAIN_BYTES = 256 * 1024;

export function createOutputWriter(
  terminal: Pick<BridgeTerminal, "write">,
  nextTask: NextTask = messageTask(),
  skipper: OutputSkipper | null = null,
): OutputWriter {
  // Groups complete and waiting for the emulator, oldest first.
  let queue: Group[] = [];
  // The group of the current turn, still taking chunks.
  let open: (Group & { promise: Promise<void> }) | null = null;
  // A piece is in the emulator and not yet parsed.
  let writing = false;
  let hopping = false;
  // Raised by drop(): a piece written before it no longer counts.
  let series = 0;

  // Waiting for the next drawing to write what is queued; meanwhile the
  // queue is looked at again each time LOOK_AGAIN_BYTES more have come
  // (lookedAt: the bytes queued the last time).
  let waiting = false;
  let lookedAt = 0;
  const drawingNear = () => {
    waiting = false;
    writeNext();
  };

  // Drops from the front of the queue what the skipper allows, putting a CR
  // in its place; the groups wholly dropped are taken in. True when what is
  // left may wait for the next drawing.
  const skipAhead = (): boolean => {
    const queued = queue.reduce((n, g) => n + g.size, 0);
    if (waiting && queued < lookedAt + LOOK_AGAIN_BYTES) return true;
    const { skip, plain } = skipper!.scan(queue.flatMap((g) => g.chunks));
    if (skip > 0) skipFront(skip);
    lookedAt = queued - skip + (skip > 0 ? 1 : 0);
    return plain && (waiting || (waiting = waitForDrawing(terminal, drawingNear)));
  };
  const skipFront = (bytes: number) => {
    let n = bytes;
    while (queue[0].size <= n) {
      const g = queue.shift()!;
      n -= g.size;
      g.settle();
    }
    const first = queue[0];
    first.size -= n;
    while (n > 0) {
      const c = first.chunks[0];
      if (c.length <= n) {
        first.chunks.shift();
        n -= c.length;
      } else {
        first.chunks[0] = c.subarray(n);
        n = 0;
      }
    }
    first.chunks.unshift(CARRIAGE_RETURN);
    first.size += 1;
  };

  const writeNext = () => {
    hopping = false;
    if (writing || queue.length === 0) return;
    if (skipper && skipAhead()) return;
    const taken: Group[] = [];
    let size = 0;
    while (queue.length > 0 && (taken.length === 0 || size + queue[0].size <= PIECE_BYTES)) {
      const g = queue.shift()!;
      taken.push(g);
      size += g.size;
    }
    let data: Uint8Array;
    if (taken.length === 1 && taken[0].chunks.length === 1) {
      data = taken[0].chunks[0];
    } else {
      data = new Uint8Array(size);
      let off = 0;
      for (const g of taken) {
        for (const c of g.chunks) {
          data.set(c, off);
          off += c.length;
        }
      }
    }
    const settleAll = () => taken.forEach((g) => g.settle());
    if (size === 0) {
      settleAll();
      writeNext();
      return;
    }
    writing = true;
    const mine = series;
    terminal.write(data, () => {
      settleAll();
      if (mine !== series) return;
      writing = false;
      if (queue.length > 0 && !hopping) {
        hopping = true;
        nextTask(writeNext);
      }
    });
  };

  const close = () => {
    if (!open) return; // dropped meanwhile
    queue.push(open);
    open = null;
    if (!writing && !hopping) writeNext();
  };

  return {
    push(bytes) {
      countOutput(terminal, bytes.length);
      if (!open) {
        let settle!: () => void;
        const promise = new Promise<void>((resolve) => {
          settle = resolve;
        });
        open = { chunks: [], size: 0, settle, promise };
        queueMicrotask(close);
      }
      open.chunks.push(bytes);
      open.size += bytes.length;
      return open.promise;
    },
    drop() {
      const waiting = open ? [...queue, open] : queue;
      queue = [];
      open = null;
      // The piece in the emulator stays there; what follows no longer waits for it.
      series++;
      writing = false;
      waiting.forEach((g) => g.settle());
    },
  };
}
