// The page's only door to the application: `window.__QUORVALA__`, injected by
// the window shell (src/shell/bridge.js) before any page script runs.
// Page code reaches it only through src/lib/shell.ts, so tests can replace it.

export type UnlistenFn = () => void;

export interface QuorvalaEvent<T> {
  event: string;
  payload: T;
}

export interface DragDropPayload {
  type: "enter" | "over" | "drop" | "leave";
  paths: string[];
  position: { x: number; y: number };
}

export interface QuorvalaChannel {
  readonly id: number;
  // Each message is one chunk of terminal output (at most 4096 bytes), in order.
  // A handler may return a promise: the chunk counts as taken in once it
  // settles (at once otherwise), and the shell holds the producer back while
  // too much of its output is not yet taken in.
  onmessage: ((chunk: Uint8Array) => void | PromiseLike<void>) | null;
  // The page is done with the channel: both sides forget it, and its handler
  // is no longer called. Idempotent.
  close(): void;
  // Serialises as the handle the back end expects: "__CHANNEL__:<id>".
  toJSON(): string;
}

export interface OpenDialogOptions {
  directory?: boolean;
  multiple?: boolean;
  title?: string;
  defaultPath?: string;
  filters?: { name: string; extensions: string[] }[];
}

export interface MessageDialogOptions {
  title?: string;
  kind?: "info" | "warning" | "error";
  okLabel?: string;
  cancelLabel?: string;
}

/** A newer release, as the updater's check describes it. */
export interface UpdateInfo {
  /** Names this release in download / install calls. */
  rid: number;
  version: string;
  currentVersion: string;
  date: string | null;
  body: string | null;
}

export interface QuorvalaBridge {
  // Resolves with the command's JSON result, rejects with the error text (a string).
  invoke<T = unknown>(cmd: string, args?: Record<string, unknown>): Promise<T>;
  Channel: { new (onmessage?: (chunk: Uint8Array) => void | PromiseLike<void>): QuorvalaChannel };
  event: {
    listen<T>(name: string, handler: (e: QuorvalaEvent<T>) => void): Promise<UnlistenFn>;
    emit(name: string, payload?: unknown): Promise<void>;
  };
  window: {
    setTitle(title: string): Promise<void>;
    // Forces the window's theme; null forces none, so the window follows the desktop.
    setTheme(theme: "light" | "dark" | null): Promise<void>;
    // The desktop's colour preference: the freedesktop appearance setting
    // (org.freedesktop.appearance color-scheme), else GTK's.
    theme(): Promise<"light" | "dark">;
    // Each change of that preference, as "quorvala://theme-changed" with "light" or "dark".
    onThemeChanged(handler: (e: QuorvalaEvent<"light" | "dark">) => void): Promise<UnlistenFn>;
    startDragging(): Promise<void>;
    toggleMaximize(): Promise<void>;
    onDragDropEvent(handler: (e: QuorvalaEvent<DragDropPayload>) => void): Promise<UnlistenFn>;
  };
  dialog: {
    // A path, a list of paths (multiple), or null when cancelled.
    open(options?: OpenDialogOptions): Promise<string | string[] | null>;
    message(text: string, options?: MessageDialogOptions): Promise<void>;
    // true for the OK/Yes button.
    ask(text: string, options?: MessageDialogOptions): Promise<boolean>;
  };
  opener: {
    // Only "mailto:", "tel:", "http://" and "https://" targets; others reject.
    openUrl(url: string): Promise<void>;
  };
  notification: {
    isPermissionGranted(): Promise<boolean>;
    requestPermission(): Promise<"granted" | "denied" | "default">;
    sendNotification(options: { title: string; body?: string }): void;
  };
  updater: {
    // null when no newer release exists; rejects when the check fails.
    check(): Promise<UpdateInfo | null>;
    // Downloads the release and verifies its signature, then replaces the
    // installed executable; rejects (and changes nothing) on any failure.
    downloadAndInstall(rid: number): Promise<void>;
  };
  process: {
    exit(code?: number): Promise<void>;
    relaunch(): Promise<void>;
  };
  app: {
    getVersion(): Promise<string>;
    getName(): Promise<string>;
  };
}

declare global {
  interface Window {
    __QUORVALA__: QuorvalaBridge;
  }
}
