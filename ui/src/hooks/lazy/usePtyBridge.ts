// Loaded on demand: the restart operation of the PTY bridge, for callers
// that must not pull the terminal code in statically.
import { restartBee as restart } from "../usePtyBridge";

export function restartBee(beeId: string): void {
  restart(beeId);
}
