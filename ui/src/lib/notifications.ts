// Desktop notifications: crashes, finished agents, terminal bells and the
// agents' hook messages, each behind its own switch.
import { isPermissionGranted, listen, requestPermission, sendNotification } from "./shell";
import { useSettingsStore } from "../stores/settingsStore";
import { translate } from "../i18n";

let permissionGranted = false;
let initialised: Promise<void> | null = null;

/** For tests: forget the settled permission. */
export function resetNotifications(): void {
  permissionGranted = false;
  initialised = null;
}

/** The page's own permission state, when the web view has one. */
function pagePermission(): NotificationPermission | "default" {
  try {
    if (typeof Notification !== "undefined" && typeof Notification.permission === "string") {
      return Notification.permission;
    }
  } catch {
    // no page-level notification API
  }
  return "default";
}

async function settlePermission(): Promise<boolean> {
  try {
    const state = pagePermission();
    let granted = state === "default" ? await isPermissionGranted() : state === "granted";
    if (!granted) granted = (await requestPermission()) === "granted";
    return granted;
  } catch {
    return false;
  }
}

/** A text with its control characters (line breaks aside) dropped. */
function cleanText(text: unknown): string {
  const s = typeof text === "string" ? text : text == null ? "" : String(text);
  // eslint-disable-next-line no-control-regex
  return s.replace(/[\u0000-\u0009\u000b-\u001f\u007f]/g, "");
}

/**
 * The texts of a desktop notification, as plain text: the shell escapes the
 * body for notification servers that read it as markup.
 */
export function notificationTexts(title: unknown, body: unknown): { title: string; body: string } {
  return { title: cleanText(title), body: cleanText(body) };
}

/** True when the window is the active one and the page holds the focus. */
function pageHasFocus(): boolean {
  try {
    return typeof document !== "undefined" && document.hasFocus();
  } catch {
    return false;
  }
}

/** Settles the permission once, then hears the agents' hook messages. */
export function initNotifications(): Promise<void> {
  if (initialised) return initialised;
  initialised = (async () => {
    permissionGranted = await settlePermission();
    await listen<{ title?: unknown; body?: unknown }>("hook:notify", (e) => {
      const s = useSettingsStore.getState();
      if (!permissionGranted || !s.notifyOnHook) return;
      if (s.notifyOnlyWhenHidden && pageHasFocus()) return;
      const title = typeof e.payload?.title === "string" ? e.payload.title : "Quorvala";
      const body = typeof e.payload?.body === "string" ? e.payload.body : "";
      showNotification(title, body);
    }).catch(() => {});
  })();
  return initialised;
}

export function canNotify(): boolean {
  if (!permissionGranted) return false;
  return !(useSettingsStore.getState().notifyOnlyWhenHidden && pageHasFocus());
}

export function showNotification(title: string, body: string): void {
  try {
    sendNotification(notificationTexts(title, body));
  } catch {
    // not reported
  }
}

export function notifyCrash(name: string, code: number, project: string): void {
  if (!useSettingsStore.getState().notifyOnCrash || !canNotify()) return;
  showNotification(
    translate("notifications.crashTitle", { name }),
    translate("notifications.crashBody", { code: String(code), project, workspace: "" }),
  );
}

export function notifyAgentComplete(name: string, project: string): void {
  if (!useSettingsStore.getState().notifyOnAgentComplete || !canNotify()) return;
  showNotification(
    translate("notifications.agentCompleteTitle", { name }),
    translate("notifications.agentCompleteBody", { project, workspace: "" }),
  );
}

export function notifyBell(name: string, project: string): void {
  if (!useSettingsStore.getState().notifyOnBell || !canNotify()) return;
  showNotification(
    translate("notifications.bellTitle", { name }),
    translate("notifications.bellBody", { project, workspace: "" }),
  );
}
