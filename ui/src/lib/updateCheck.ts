// The silent update check: once per start, 5 s after the App root mounts.
// When a newer release exists the user is asked; "Update" downloads,
// verifies and installs it and relaunches the app. Any failure ends the check
// without a word. The texts are English whatever the page's language.
import { ask, checkForUpdate, downloadAndInstallUpdate, relaunch } from "./shell";

export const UPDATE_CHECK_DELAY_MS = 5000;

export function updateQuestion(version: string, currentVersion: string): string {
  return (
    `Quorvala ${version} is available. You're currently on ${currentVersion}.\n\n` +
    "Would you like to download and install it?"
  );
}

export async function checkForUpdates(): Promise<void> {
  try {
    const update = await checkForUpdate();
    if (!update) return;
    const yes = await ask(updateQuestion(update.version, update.currentVersion), {
      title: "Update available",
      kind: "info",
      okLabel: "Update",
      cancelLabel: "Later",
    });
    if (!yes) return;
    await downloadAndInstallUpdate(update);
    await relaunch();
  } catch {
    // Silent: the next start checks again.
  }
}

/** Starts the timer of the check; returns what cancels it. */
export function scheduleUpdateCheck(delayMs = UPDATE_CHECK_DELAY_MS): () => void {
  const timer = setTimeout(() => void checkForUpdates(), delayMs);
  return () => clearTimeout(timer);
}
