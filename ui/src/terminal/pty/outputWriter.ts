// Output on its way into one terminal. The chunks that arrive in one turn
// (one batch from the shell) go into the emulator as one write, and the
// promise each push returns settles once the emulator has parsed that write:
// the channel hands that promise back to the shell, which holds the bee back
// until the page has taken its output in (so a flooding bee is paced by the
// parser, and the emulator's own queue stays short).
import type { BridgeTerminal } from "./usePtyBridge";

export interface OutputWriter {
  /** Queues bytes for the terminal; settles once they are parsed (or dropped). */
  push(bytes: Uint8Array): Promise<void>;
  /** Forgets what is queued and not yet written, settling its promise. */
  drop(): void;
}

export function createOutputWriter(terminal: Pick<BridgeTerminal, "write">): OutputWriter {
  let chunks: Uint8Array[] = [];
  let size = 0;
  let settle: (() => void) | null = null;
  let pending: Promise<void> | null = null;

  const flush = () => {
    if (!settle) return; // dropped meanwhile
    const done = settle;
    let data: Uint8Array;
    if (chunks.length === 1) {
      data = chunks[0];
    } else {
      data = new Uint8Array(size);
      let off = 0;
      for (const c of chunks) {
        data.set(c, off);
        off += c.length;
      }
    }
    chunks = [];
    size = 0;
    settle = null;
    pending = null;
    if (data.length === 0) done();
    else terminal.write(data, done);
  };

  return {
    push(bytes) {
      if (!pending) {
        pending = new Promise<void>((resolve) => {
          settle = resolve;
        });
        queueMicrotask(flush);
      }
      chunks.push(bytes);
      size += bytes.length;
      return pending;
    },
    drop() {
      const done = settle;
      chunks = [];
      size = 0;
      settle = null;
      pending = null;
      done?.();
    },
  };
}
