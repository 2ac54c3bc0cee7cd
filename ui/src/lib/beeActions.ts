// Bee operations shared by the sidebar's rows and the terminal pane.
import { invoke } from "./shell";
import { useBeeStore } from "../stores/beeStore";

/**
 * The PTY bridge's restartBee, loaded on demand (a small chunk of its own).
 * With a delay the call goes out that many milliseconds later.
 */
export function restartBeeLater(beeId: string, delayMs: number): void {
  const send = () => {
    void import("../terminal/pty/restartBee").then((m) => m.restartBee(beeId)).catch(() => undefined);
  };
  if (delayMs > 0) window.setTimeout(send, delayMs);
  else send();
}

/** Stops a bee: kill_bee (not awaited, failure ignored) and the record marked stopped. */
export function stopBee(beeId: string): void {
  invoke("kill_bee", { beeId }).catch(() => undefined);
  useBeeStore.getState().updateBeeStatus(beeId, "stopped");
}
