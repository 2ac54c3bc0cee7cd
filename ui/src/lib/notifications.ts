// Desktop notifications: crashes, finished agents, terminal bells and the
// agents' hook messages, each behind its own switch. The switches and the
// texts' language are read, at the moment of each notification, from the
// sources the page hands to `initNotifications`.
import { isPermissionGranted, listen, requestPermission, sendNotification } from "./shell";

/** The settings that decide whether a notification is shown. */
export interface NotificationSettings {
  notifyOnCrash: boolean;
  notifyOnAgentComplete: boolean;
  notifyOnBell: boolean;
  notifyOnHook: boolean;
  notifyOnlyWhenHidden: boolean;
}

export interface NotificationSources {
  /** The current settings (the settings store's state). */
  settings: () => NotificationSettings;
  /** Translates in the current language. */
  translate: (key: string, values?: Record<string, string>) => string;
}

let sources: NotificationSources | null = null;
let permissionGranted = false;
let initialised: Promise<void> | null = null;

/** For tests: forget the settled permission and the sources. */
export function resetNotifications(): void {
  sources = null;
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

/**
 * Takes the sources of settings and texts, settles the permission once, then
 * hears the agents' hook messages. Until then nothing is shown.
 */
export function initNotifications(from: NotificationSources): Promise<void> {
  sources = from;
  if (initialised) return initialised;
  initialised = (async () => {
    permissionGranted = await settlePermission();
    await listen<{ title?: unknown; body?: unknown }>("hook:notify", (e) => {
      const s = sources?.settings();
      if (!permissionGranted || !s || !s.notifyOnHook) return;
      if (s.notifyOnlyWhenHidden && pageHasFocus()) return;
      const title = typeof e.payload?.title === "string" ? e.payload.title : "Quorvala";
      const body = typeof e.payload?.body === "string" ? e.payload.body : "";
      showNotification(title, body);
    }).catch(() => {});
  })();
  return initialised;
}

export function canNotify(): boolean {
  if (!permissionGranted || !sources) return false;
  return !(sources.settings().notifyOnlyWhenHidden && pageHasFocus());
}

export function showNotification(title: string, body: string): void {
  try {
    sendNotification(notificationTexts(title, body));
  } catch {
    // not reported
  }
}

/** A notification of one occasion, when its switch is on and one may be shown now. */
function notifyOn(
  occasion: keyof NotificationSettings,
  title: [string, Record<string, string>],
  body: [string, Record<string, string>],
): void {
  if (!sources || !sources.settings()[occasion] || !canNotify()) return;
  showNotification(sources.translate(...title), sources.translate(...body));
}

export function notifyCrash(name: string, code: number, project: string): void {
  notifyOn(
    "notifyOnCrash",
    ["notifications.crashTitle", { name }],
    ["notifications.crashBody", { code: String(code), project, workspace: "" }],
  );
}

export function notifyAgentComplete(name: string, project: string): void {
  notifyOn(
    "notifyOnAgentComplete",
    ["notifications.agentCompleteTitle", { name }],
    ["notifications.agentCompleteBody", { project, workspace: "" }],
  );
}

export function notifyBell(name: string, project: string): void {
  notifyOn(
    "notifyOnBell",
    ["notifications.bellTitle", { name }],
    ["notifications.bellBody", { project, workspace: "" }],
  );
}
