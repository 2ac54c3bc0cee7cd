// The one module through which page code reaches the application shell:
// commands, output channels, events, the window, dialogs, the URL opener and
// desktop notifications. Tests replace `window.__QUORVALA__` (or this module).
import type {
  DragDropPayload,
  MessageDialogOptions,
  OpenDialogOptions,
  QuorvalaEvent,
  UnlistenFn,
  UpdateInfo,
} from "./quorvala-bridge";
import { getBridge, NO_BRIDGE } from "./shellCore";

export {
  Channel,
  errorText,
  getBridge,
  inAppWindow,
  invoke,
  toBytes,
  utf8Bytes,
} from "./shellCore";
export type { QuorvalaChannel, QuorvalaBridge } from "./shellCore";
export type { DragDropPayload, MessageDialogOptions, OpenDialogOptions, QuorvalaEvent, UnlistenFn, UpdateInfo };

const noop: UnlistenFn = () => {};

function fail<T>(): Promise<T> {
  return Promise.reject(NO_BRIDGE);
}

function guarded<T>(run: () => Promise<T>): Promise<T> {
  try {
    return run();
  } catch (e) {
    return Promise.reject(e);
  }
}

// ---- events ----

/** Subscribes to a broadcast event; resolves with the function that ends it. */
export function listen<T>(name: string, handler: (e: QuorvalaEvent<T>) => void): Promise<UnlistenFn> {
  const b = getBridge();
  if (!b) return Promise.resolve(noop);
  return guarded(() => b.event.listen<T>(name, handler));
}

/** Emits a page event (heard by the page's own listeners). */
export function emit(name: string, payload?: unknown): Promise<void> {
  const b = getBridge();
  if (!b) return fail();
  return guarded(() => b.event.emit(name, payload));
}

// ---- window ----

export function setTitle(title: string): Promise<void> {
  const b = getBridge();
  if (!b) return fail();
  return guarded(() => b.window.setTitle(title));
}

export function setTheme(theme: "light" | "dark" | null): Promise<void> {
  const b = getBridge();
  if (!b) return fail();
  return guarded(() => b.window.setTheme(theme));
}

/** The desktop's colour preference: the freedesktop appearance setting, else GTK's. */
export function desktopTheme(): Promise<"light" | "dark"> {
  const b = getBridge();
  if (!b) return fail();
  return guarded(() => b.window.theme());
}

/** Hears each change of the desktop's colour preference ("light" or "dark"). */
export function onDesktopThemeChanged(handler: (e: QuorvalaEvent<"light" | "dark">) => void): Promise<UnlistenFn> {
  const b = getBridge();
  if (!b) return Promise.resolve(noop);
  return guarded(() => b.window.onThemeChanged(handler));
}

export function startDragging(): Promise<void> {
  const b = getBridge();
  if (!b) return fail();
  return guarded(() => b.window.startDragging());
}

export function toggleMaximize(): Promise<void> {
  const b = getBridge();
  if (!b) return fail();
  return guarded(() => b.window.toggleMaximize());
}

export function onDragDropEvent(handler: (e: QuorvalaEvent<DragDropPayload>) => void): Promise<UnlistenFn> {
  const b = getBridge();
  if (!b) return Promise.resolve(noop);
  return guarded(() => b.window.onDragDropEvent(handler));
}

// ---- dialogs ----

/** Folder or file chooser: a path, a list of paths (multiple), or null. */
export function openDialog(options?: OpenDialogOptions): Promise<string | string[] | null> {
  const b = getBridge();
  if (!b) return fail();
  return guarded(() => b.dialog.open(options));
}

export function message(text: string, options?: MessageDialogOptions): Promise<void> {
  const b = getBridge();
  if (!b) return fail();
  return guarded(() => b.dialog.message(text, options));
}

/** Two-button question; true for the OK/Yes button. */
export function ask(text: string, options?: MessageDialogOptions): Promise<boolean> {
  const b = getBridge();
  if (!b) return fail();
  return guarded(() => b.dialog.ask(text, options));
}

// ---- opener ----

/** Opens a mailto:, tel:, http:// or https:// address with the system's handler. */
export function openUrl(url: string): Promise<void> {
  const b = getBridge();
  if (!b) return fail();
  return guarded(() => b.opener.openUrl(url));
}

/** `openDialog`, loaded on demand (kept out of the main script). */
export async function openDialogLazy(options?: OpenDialogOptions): Promise<string | string[] | null> {
  const m = await import("./onDemand/fileDialog");
  return m.open(options);
}

/** `openUrl`, loaded on demand (kept out of the main script). */
export async function openUrlLazy(url: string): Promise<void> {
  const m = await import("./onDemand/urlOpener");
  return m.openUrl(url);
}

// ---- notifications ----

export function isPermissionGranted(): Promise<boolean> {
  const b = getBridge();
  if (!b) return Promise.resolve(false);
  return guarded(() => b.notification.isPermissionGranted());
}

export function requestPermission(): Promise<"granted" | "denied" | "default"> {
  const b = getBridge();
  if (!b) return Promise.resolve("denied");
  return guarded(() => b.notification.requestPermission());
}

export function sendNotification(options: { title: string; body?: string }): void {
  const b = getBridge();
  if (!b) return;
  b.notification.sendNotification(options);
}

// ---- updater ----

/** A newer release, or null; rejects when the check fails. */
export function checkForUpdate(): Promise<UpdateInfo | null> {
  const b = getBridge();
  if (!b) return fail();
  return guarded(() => b.updater.check());
}

/** Downloads, verifies and installs the release found by `checkForUpdate`. */
export function downloadAndInstallUpdate(update: UpdateInfo): Promise<void> {
  const b = getBridge();
  if (!b) return fail();
  return guarded(() => b.updater.downloadAndInstall(update.rid));
}

// ---- process and app ----

export function exitApp(code = 0): Promise<void> {
  const b = getBridge();
  if (!b) return fail();
  return guarded(() => b.process.exit(code));
}

export function relaunch(): Promise<void> {
  const b = getBridge();
  if (!b) return fail();
  return guarded(() => b.process.relaunch());
}

export function getVersion(): Promise<string> {
  const b = getBridge();
  if (!b) return fail();
  return guarded(() => b.app.getVersion());
}
