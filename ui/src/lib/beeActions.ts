// Bee operations for every part of the page: the sidebar's rows and menus,
// the terminal pane, and whatever else starts, stops or types into bees (the
// tab bar, the command palette, the shortcuts, the add-command and setup
// dialogs).
//
// Starting a bee has one path. Call `requestStart(beeId)` (or
// `requestRestart(beeId)`) and nothing else: no delay, no need to make the
// bee active first, no page event. The request is recorded in the bee store;
// the App root mounts a terminal pane for every bee with a pending request,
// and that pane carries it out exactly once, whether it was mounted long ago,
// mounts now, or is still attaching (terminal/pty/ptyRun.ts). Make the bee
// active (`useUIStore.getState().setActiveBee`) only when the user should see
// its terminal; showing bees one after another on a timer is fine, as long
// as the requests themselves go out at once.
import { errorText, invoke, utf8Bytes } from "./shell";
import { useBeeStore } from "../stores/beeStore";

/** Starts a bee that does not run; a running bee is left as it is. */
export function requestStart(beeId: string): void {
  useBeeStore.getState().requestStart(beeId, "start");
}

/** Stops a bee when it runs and starts it again; a bee that does not run is started. */
export function requestRestart(beeId: string): void {
  useBeeStore.getState().requestStart(beeId, "restart");
}

/** Stops a bee: kill_bee (not awaited, failure ignored) and the record marked stopped. */
export function stopBee(beeId: string): void {
  invoke("kill_bee", { beeId }).catch(() => undefined);
  useBeeStore.getState().updateBeeStatus(beeId, "stopped");
}

type WriteErrorListener = (error: string) => void;
const writeErrorListeners = new Map<string, Set<WriteErrorListener>>();

/**
 * Hears every failed write to a bee (a paste the program stopped reading, say)
 * with the back end's error text; returns the unsubscribe.
 */
export function onWriteError(beeId: string, listener: WriteErrorListener): () => void {
  let set = writeErrorListeners.get(beeId);
  if (!set) writeErrorListeners.set(beeId, (set = new Set()));
  set.add(listener);
  return () => {
    set.delete(listener);
    if (set.size === 0 && writeErrorListeners.get(beeId) === set) writeErrorListeners.delete(beeId);
  };
}

/**
 * Writes text to a bee's pseudo-terminal as UTF-8, past the emulator. Writes
 * to one bee arrive in the order made; a failure goes to the bee's write-error
 * listeners (its panes show it).
 */
export function writeToBee(beeId: string, text: string): void {
  invoke("write_pty", { beeId, data: utf8Bytes(text) }).catch((e) => {
    const error = errorText(e);
    writeErrorListeners.get(beeId)?.forEach((l) => l(error));
  });
}
