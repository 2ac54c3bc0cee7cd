// A recording stand-in for `window.__QUORVALA__` in unit tests.
import type { QuorvalaBridge, QuorvalaChannel, QuorvalaEvent } from "../../src/lib/quorvala-bridge";
import { useBeeStore } from "../../src/stores/beeStore";
import { useProjectStore } from "../../src/stores/projectStore";
import { useUIStore } from "../../src/stores/uiStore";
import { useSettingsStore } from "../../src/stores/settingsStore";
import { useI18n } from "../../src/i18n";
import { useMetricsStore } from "../../src/stores/metricsStore";
import { useTokenStore } from "../../src/stores/tokenStore";

type Handler = (args: Record<string, unknown>) => unknown;

export interface FakeBridge {
  bridge: QuorvalaBridge;
  calls: { cmd: string; args: Record<string, unknown> }[];
  callsOf(cmd: string): Record<string, unknown>[];
  reply(cmd: string, h: unknown | Handler): void;
  reject(cmd: string, text: string): void;
  emit(name: string, payload?: unknown): void;
  channels: FakeChannel[];
  channelFor(beeId: string): FakeChannel | undefined;
  listenerCount(name: string): number;
  notifications: { title: string; body?: string }[];
  permission: "granted" | "denied" | "default";
}

export class FakeChannel implements QuorvalaChannel {
  static next = 1;
  readonly id = FakeChannel.next++;
  constructor(public onmessage: ((chunk: Uint8Array) => void) | null = null) {}
  toJSON() {
    return `__CHANNEL__:${this.id}`;
  }
  push(data: string | number[]) {
    const bytes = typeof data === "string" ? new TextEncoder().encode(data) : Uint8Array.from(data);
    this.onmessage?.(bytes);
  }
}

export function installFakeBridge(): FakeBridge {
  const handlers = new Map<string, Handler>();
  const listeners = new Map<string, Set<(e: QuorvalaEvent<unknown>) => void>>();
  const beeChannels = new Map<string, FakeChannel>();
  const fake: FakeBridge = {
    calls: [],
    channels: [],
    notifications: [],
    permission: "granted",
    callsOf: (cmd) => fake.calls.filter((c) => c.cmd === cmd).map((c) => c.args),
    reply: (cmd, h) => handlers.set(cmd, typeof h === "function" ? (h as Handler) : () => h),
    reject: (cmd, text) => handlers.set(cmd, () => Promise.reject(text)),
    emit: (name, payload) => {
      for (const fn of [...(listeners.get(name) ?? [])]) fn({ event: name, payload });
    },
    channelFor: (beeId) => beeChannels.get(beeId),
    listenerCount: (name) => listeners.get(name)?.size ?? 0,
    bridge: undefined as unknown as QuorvalaBridge,
  };
  const record = (cmd: string, args: Record<string, unknown> = {}) => fake.calls.push({ cmd, args });
  fake.bridge = {
    invoke: (async (cmd: string, args: Record<string, unknown> = {}) => {
      record(cmd, args);
      if (args.channel instanceof FakeChannel) beeChannels.set(String(args.beeId), args.channel);
      const h = handlers.get(cmd);
      return h ? h(args) : null;
    }) as QuorvalaBridge["invoke"],
    Channel: class extends FakeChannel {
      constructor(onmessage?: (chunk: Uint8Array) => void) {
        super(onmessage ?? null);
        fake.channels.push(this);
      }
    },
    event: {
      listen: (async (name: string, handler: (e: QuorvalaEvent<unknown>) => void) => {
        if (!listeners.has(name)) listeners.set(name, new Set());
        listeners.get(name)!.add(handler);
        return () => listeners.get(name)!.delete(handler);
      }) as QuorvalaBridge["event"]["listen"],
      emit: async (name: string, payload?: unknown) => {
        record("event.emit", { name, payload });
        fake.emit(name, payload);
      },
    },
    window: {
      setTitle: async (title) => void record("window.setTitle", { title }),
      setTheme: async (theme) => void record("window.setTheme", { theme }),
      startDragging: async () => {},
      toggleMaximize: async () => {},
      onDragDropEvent: async () => () => {},
    },
    dialog: { open: async () => null, message: async () => {}, ask: async () => true },
    opener: { openUrl: async (url) => void record("opener.openUrl", { url }) },
    notification: {
      isPermissionGranted: async () => fake.permission === "granted",
      requestPermission: async () => fake.permission,
      sendNotification: (o) => void fake.notifications.push(o),
    },
    process: { exit: async () => {}, relaunch: async () => {} },
    app: { getVersion: async () => "0.1.0", getName: async () => "Quorvala" },
  };
  (window as unknown as { __QUORVALA__: QuorvalaBridge }).__QUORVALA__ = fake.bridge;
  return fake;
}

export function removeFakeBridge(): void {
  delete (window as unknown as { __QUORVALA__?: QuorvalaBridge }).__QUORVALA__;
}

/** Every store back to the state it had when the page loaded. */
export function resetStores(): void {
  for (const s of [useBeeStore, useProjectStore, useUIStore, useSettingsStore, useI18n, useMetricsStore, useTokenStore]) {
    (s as unknown as { setState: (v: unknown, r: boolean) => void }).setState(
      (s as unknown as { getInitialState: () => unknown }).getInitialState(),
      true,
    );
  }
}

/** Lets pending promise callbacks run. */
export async function flush(times = 5): Promise<void> {
  for (let i = 0; i < times; i++) await Promise.resolve();
}
