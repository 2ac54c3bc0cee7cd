// Bee operations for every part of the page: the sidebar's rows and menus,
// the terminal pane, and whatever else starts, stops or types into bees (the
// tab bar, the command palette, the shortcuts, the add-command and setup
// dialogs).
//
// Starting a bee has one path. Call `requestStart(beeId)` (or
// `requestRestart(beeId)`) and nothing else: no delay, no need to make the
// bee active first, no page event. The request is recorded in the bee store
// and carried out exactly once: by the bee's terminal pane when it has one,
// whether it was mounted long ago or is still attaching
// (terminal/pty/ptyRun.ts), and at once without one
// (terminal/pty/earlyStarts.ts), the pane taking over the started bee when
// it joins. Make the bee
// active (`useUIStore.getState().setActiveBee`) only when the user should see
// its terminal; showing bees one after another on a timer is fine, as long
// as the requests themselves go out at once.
import { ask, errorText, invoke, utf8Bytes } from "./shell";
import { translate } from "../i18n";
import { useBeeStore, type Bee } from "../stores/beeStore";
import { useUIStore } from "../stores/uiStore";

/** Starts a bee that does not run; a running bee is left as it is. */
export function requestStart(beeId: string): void {
  useBeeStore.getState().requestStart(beeId, "start");
}

/** Stops a bee when it runs and starts it again; a bee that does not run is started. */
export function requestRestart(beeId: string): void {
  useBeeStore.getState().requestStart(beeId, "restart");
}

/**
 * Starts (or restarts) each of the bees, in one change of the store: every
 * terminal pane and the page draw once for all of them, not once per bee.
 */
export function requestStarts(beeIds: string[], kind: "start" | "restart"): void {
  useBeeStore.getState().requestStarts(beeIds.map((id) => [id, kind]));
}

/** Stops a bee: kill_bee (not awaited, failure ignored) and the record marked stopped. */
export function stopBee(beeId: string): void {
  stopBees([beeId]);
}

/** Stops each of the bees (as `stopBee` each), their records marked stopped in one change. */
export function stopBees(beeIds: string[]): void {
  for (const beeId of beeIds) invoke("kill_bee", { beeId }).catch(() => undefined);
  useBeeStore.getState().updateBeeStatuses(beeIds, "stopped");
}

/**
 * Stops a bee and marks it stopped once the back end has answered, so that a
 * bee without a terminal pane (none hears its status event) does not stay
 * "running"; a bee the back end no longer knows is marked stopped too.
 */
export async function killBee(beeId: string): Promise<void> {
  try {
    await invoke("kill_bee", { beeId });
  } catch (e) {
    if (!errorText(e).startsWith("Process not found")) return;
  }
  useBeeStore.getState().updateBeeStatus(beeId, "stopped");
}

/** The word a bee's kind goes by in questions and titles. */
export function kindWord(bee: Bee): "agent" | "terminal" | "command" {
  return bee.type === "agent" ? "agent" : bee.type === "terminal" ? "terminal" : "command";
}

const capitalize = (s: string) => s.charAt(0).toUpperCase() + s.slice(1);

/**
 * Asks before a bee leaves the page: "Close agent?" and the warning that its
 * processes will be killed while it runs, "Remove agent?" with its name
 * otherwise. True when the user confirmed.
 */
export async function confirmRemoval(bee: Bee): Promise<boolean> {
  const kind = kindWord(bee);
  const running = bee.status === "running";
  try {
    return await ask(
      running ? translate("confirm.runningWarning", { type: kind }) : translate("confirm.removeWarning", { name: bee.name }),
      {
        title: translate(`${running ? "confirm.close" : "confirm.remove"}${capitalize(kind)}`),
        kind: "warning",
        okLabel: running ? translate("confirm.close") : translate("confirm.remove"),
        cancelLabel: translate("confirm.cancel"),
      },
    );
  } catch {
    return false;
  }
}

/**
 * Takes a bee off the page, stopping it first when it runs. The project's
 * yoll.yml is left as it is: a bee from it comes back with the next load.
 */
export function removeFromPage(beeId: string): void {
  const bee = useBeeStore.getState().bees[beeId];
  if (!bee) return;
  if (bee.status === "running") stopBee(beeId);
  useBeeStore.getState().removeBee(beeId);
}

/** The bee shown after one closes: the one before it in its project, else the one after, else none. */
export function neighbourOf(beeId: string): string | null {
  const bees = useBeeStore.getState().bees;
  const bee = bees[beeId];
  if (!bee) return null;
  const same = Object.values(bees).filter((b) => b.projectId === bee.projectId);
  const at = same.findIndex((b) => b.id === beeId);
  return same[at - 1]?.id ?? same[at + 1]?.id ?? null;
}

/**
 * Whether a program runs in a shell terminal's foreground (its shell is not
 * at its prompt). A terminal the back end no longer knows runs nothing; when
 * the back end cannot tell, the answer is yes, so that the user is asked.
 */
async function terminalBusy(bee: Bee): Promise<boolean> {
  if (bee.status !== "running") return false;
  try {
    return (await invoke<boolean>("is_bee_busy", { beeId: bee.id })) !== false;
  } catch (e) {
    return !errorText(e).startsWith("Process not found");
  }
}

/**
 * Closes a bee from the keyboard: a shell terminal at its prompt at once; a
 * terminal running a program, and any other bee, once the user confirms;
 * then its neighbour in the project is shown.
 */
export async function closeBee(beeId: string): Promise<void> {
  const bee = useBeeStore.getState().bees[beeId];
  if (!bee) return;
  const atOnce = bee.type === "terminal" && !(await terminalBusy(bee));
  const now = useBeeStore.getState().bees[beeId];
  if (!now || (!atOnce && !(await confirmRemoval(now)))) return;
  const next = neighbourOf(beeId);
  if (!(beeId in useBeeStore.getState().bees)) return;
  removeFromPage(beeId);
  if (next !== null && next in useBeeStore.getState().bees) useUIStore.getState().setActiveBee(next);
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
