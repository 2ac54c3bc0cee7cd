// The page's access to the application: invoking a command and making output
// channels. Everything goes through `window.__QUORVALA__`, looked up at the
// moment of each call, so a test can install its own bridge at any time.
import type { QuorvalaBridge, QuorvalaChannel } from "./quorvala-bridge";

export type { QuorvalaBridge, QuorvalaChannel };

/** The bridge the window shell injected, or undefined outside the app window. */
export function getBridge(): QuorvalaBridge | undefined {
  if (typeof window === "undefined") return undefined;
  return (window as Window & { __QUORVALA__?: QuorvalaBridge }).__QUORVALA__;
}

/** True when the page runs inside the application's window. */
export function inAppWindow(): boolean {
  return getBridge() !== undefined;
}

export const NO_BRIDGE = "Quorvala bridge unavailable";

export function requireBridge(): QuorvalaBridge {
  const b = getBridge();
  if (!b) throw new Error(NO_BRIDGE);
  return b;
}

/**
 * Invokes a back-end command by name with camelCase arguments. Resolves with
 * the command's JSON result; rejects with the back end's error text.
 */
export function invoke<T = unknown>(cmd: string, args?: Record<string, unknown>): Promise<T> {
  const b = getBridge();
  if (!b) return Promise.reject(NO_BRIDGE);
  try {
    return b.invoke<T>(cmd, args ?? {});
  } catch (e) {
    return Promise.reject(e);
  }
}

type ChannelCtor = new (onmessage?: (chunk: Uint8Array) => void | PromiseLike<void>) => QuorvalaChannel;

/**
 * An output channel handed to `spawn_bee` / `attach_channel`; each message is
 * one chunk of terminal output as bytes. `new Channel(handler)` builds the
 * bridge's own channel object.
 */
export const Channel = function Channel(onmessage?: (chunk: Uint8Array) => void | PromiseLike<void>): QuorvalaChannel {
  return new (requireBridge().Channel)(onmessage);
} as unknown as ChannelCtor;

/** Error text of a rejected call: strings as they are, errors by message. */
export function errorText(e: unknown): string {
  if (typeof e === "string") return e;
  if (e instanceof Error) return e.message;
  try {
    return JSON.stringify(e);
  } catch {
    return String(e);
  }
}

/** Text as UTF-8 byte values, the form `write_pty` takes. */
export function utf8Bytes(text: string): number[] {
  return Array.from(new TextEncoder().encode(text));
}

/** Byte values from the back end (a JSON array or typed array) as a Uint8Array. */
export function toBytes(data: unknown): Uint8Array {
  if (data instanceof Uint8Array) return data;
  if (ArrayBuffer.isView(data)) return new Uint8Array(data.buffer, data.byteOffset, data.byteLength);
  if (Array.isArray(data)) return Uint8Array.from(data as number[]);
  if (data instanceof ArrayBuffer || Object.prototype.toString.call(data) === "[object ArrayBuffer]") {
    return new Uint8Array(data as ArrayBuffer);
  }
  return new Uint8Array(0);
}
