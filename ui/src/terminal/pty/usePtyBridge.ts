// The PTY bridge of one terminal pane: binds the pane's terminal view to its
// bee's pseudo-terminal. The work itself (attach or spawn, output, input,
// status, starts) is a run of ptyRun.ts, loaded when the first pane mounts.
import { useEffect, useRef } from "react";
import type { BeeConfig, BeeStatusEvent } from "../../lib/types";

/** What the bridge needs of a terminal view (xterm.js's Terminal fits). */
export interface BridgeTerminal {
  readonly cols: number;
  readonly rows: number;
  write(data: Uint8Array | string, callback?: () => void): void;
  onData(listener: (data: string) => void): { dispose(): void };
}

export interface PtyBridgeOptions {
  beeId: string;
  name: string;
  config: BeeConfig | null | undefined;
  terminal: BridgeTerminal | null | undefined;
  isEphemeral: boolean;
  autoSpawn?: boolean;
  onStatusChange: (e: BeeStatusEvent) => void;
  /**
   * A start's failure, with the back end's text, or null when a start
   * begins; `saidAlready` when it is the failure of a start carried out
   * before the pane joined, which was said when it happened.
   */
  onSpawnError?: (error: string | null, saidAlready?: boolean) => void;
}

/**
 * One run per bee id and terminal view, started when both (and a
 * configuration) are there and ended when either changes or the pane goes;
 * the newest options are read at every use.
 */
export function usePtyBridge(options: PtyBridgeOptions): void {
  const latest = useRef(options);
  latest.current = options;
  const { beeId, terminal } = options;
  const hasConfig = options.config != null;

  useEffect(() => {
    if (!beeId || !terminal || !hasConfig) return;
    let stop: (() => void) | null = null;
    let gone = false;
    import("./ptyRun")
      .then((m) => {
        if (!gone) stop = m.startPtyRun(beeId, terminal, () => latest.current);
      })
      .catch((e) => console.error(`Failed to spawn bee ${beeId}:`, e));
    return () => {
      gone = true;
      stop?.();
    };
  }, [beeId, terminal, hasConfig]);
}
