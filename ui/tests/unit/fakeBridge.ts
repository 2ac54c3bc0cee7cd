// Vitest's side of the one recording fake of the bridge (tests/fake-bridge.js,
// the file the browser tests load too): each install runs that file in jsdom
// and hands back its steering object, typed. Also the stores' reset and a
// microtask flush.
import fakeBridgeSource from "../fake-bridge.js?raw";
import type { QuorvalaBridge, QuorvalaChannel } from "../../src/lib/quorvala-bridge";
import { flushBeeStatuses, takeBackendBees, useBeeStore, type Bee } from "../../src/stores/beeStore";
import { useProjectStore } from "../../src/stores/projectStore";
import { useUIStore } from "../../src/stores/uiStore";
import { resetDocumentState, useSettingsStore } from "../../src/stores/settingsStore";
import { useNoticeStore } from "../../src/stores/noticeStore";
import { useI18n } from "../../src/i18n";
import { useMetricsStore } from "../../src/stores/metricsStore";
import { useTokenStore } from "../../src/stores/tokenStore";
import { unwireStores, wireStores } from "../../src/stores/wiring";

type Handler = (args: Record<string, unknown>) => unknown;

export interface FakeChannel extends QuorvalaChannel {
  /** Output into the channel, as the back end would send it; false without a handler. */
  push(data: string | number[] | Uint8Array): boolean;
  /** The same, resolving once the page has taken the output in; false without a handler. */
  deliver(data: string | number[] | Uint8Array): Promise<boolean>;
  readonly closed?: boolean;
}

/** The steering API of tests/fake-bridge.js (see the comment at its top). */
export interface FakeBridge {
  bridge: QuorvalaBridge;
  calls: { cmd: string; args: Record<string, unknown>; at: number }[];
  callsOf(cmd: string): Record<string, unknown>[];
  clearCalls(): void;
  reply(cmd: string, valueOrHandler: unknown | Handler): void;
  reject(cmd: string, text: string): void;
  emit(name: string, payload?: unknown): void;
  dragDrop(payload: { type: string; paths?: string[]; position?: { x: number; y: number } }): void;
  push(beeId: string, data: string | number[] | Uint8Array): boolean;
  channelFor(beeId: string): FakeChannel | null;
  listenerCount(name: string): number;
  dialog: { open: unknown; ask: unknown };
  permission: "granted" | "denied" | "default";
  desktopTheme: "light" | "dark";
  setDesktopTheme(theme: "light" | "dark"): void;
  notifications: { title: string; body?: string }[];
  update: unknown;
  install: ((rid: number) => unknown) | null;
}

/** Installs a fresh fake as `window.__QUORVALA__` and returns its steering object. */
export function installFakeBridge(): FakeBridge {
  new Function(fakeBridgeSource)();
  return (window as unknown as { __fake: FakeBridge }).__fake;
}

export function removeFakeBridge(): void {
  const w = window as unknown as { __QUORVALA__?: unknown; __fake?: unknown };
  delete w.__QUORVALA__;
  delete w.__fake;
}

/** Every store back to the state it had when the page loaded, wired as the page wires them. */
export function resetStores(): void {
  // Status reports a test left waiting for a frame go before the reset.
  flushBeeStatuses();
  unwireStores();
  resetDocumentState();
  takeBackendBees([]);
  for (const s of [useBeeStore, useProjectStore, useUIStore, useSettingsStore, useI18n, useMetricsStore, useTokenStore, useNoticeStore]) {
    (s as unknown as { setState: (v: unknown, r: boolean) => void }).setState(
      (s as unknown as { getInitialState: () => unknown }).getInitialState(),
      true,
    );
  }
  wireStores();
}

/** A bee's record as the stores keep it: a stopped command of project "p", named by its id, unless `extra` says otherwise. */
export function beeRecord(id: string, extra: Partial<Bee> = {}): Bee {
  return {
    id,
    name: id,
    origin: "config",
    command: "x",
    workingDir: null,
    status: "stopped",
    exitCode: null,
    pid: null,
    group: null,
    type: "command",
    projectId: "p",
    startedAt: null,
    ...extra,
  };
}

/** Lets pending promise callbacks run. */
export async function flush(times = 5): Promise<void> {
  for (let i = 0; i < times; i++) await Promise.resolve();
}
