// Binds one terminal view to one bee's pseudo-terminal: attach (with replay of
// the buffered output) or spawn, output into the terminal, colour-query
// answers, input to the bee, status reports and restarts.
import { useEffect, useRef } from "react";
import { Channel, emit, errorText, invoke, listen, toBytes, utf8Bytes, type UnlistenFn } from "../../lib/shell";
import type { BeeConfig, BeeStatusEvent, ProcessInfo } from "../../lib/types";
import { currentResolvedTheme } from "../../stores/uiStore";

/** What the bridge needs of a terminal view (xterm.js's Terminal fits). */
export interface BridgeTerminal {
  readonly cols: number;
  readonly rows: number;
  write(data: Uint8Array | string, callback?: () => void): void;
  onData(listener: (data: string) => void): { dispose(): void };
  clear(): void;
  reset(): void;
}

export interface PtyBridgeOptions {
  beeId: string;
  name: string;
  config: BeeConfig | null | undefined;
  terminal: BridgeTerminal | null | undefined;
  isEphemeral: boolean;
  autoSpawn?: boolean;
  onStatusChange: (e: BeeStatusEvent) => void;
  onSpawnError?: (error: string | null) => void;
}

export const RESIZE_DELAY_MS = 100;

/** Page event that makes every mounted bridge of a bee restart it. */
export function manualRestartEvent(beeId: string): string {
  return `bee:manual-restart:${beeId}`;
}

/** Starts or restarts a bee through its mounted pane(s); returns at once. */
export function restartBee(beeId: string): void {
  emit(manualRestartEvent(beeId)).catch(() => {});
}

/** Writes text to a bee's pseudo-terminal as UTF-8, past the emulator; a failure is ignored. */
export function writeToBee(beeId: string, text: string): void {
  invoke("write_pty", { beeId, data: utf8Bytes(text) }).catch(() => {});
}

// ---- colour queries ----

const BG_QUERY = [27, 93, 49, 49, 59, 63]; // ESC ]11;?
const FG_QUERY = [27, 93, 49, 48, 59, 63]; // ESC ]10;?

const COLOURS = {
  dark: { bg: "#0C0A06", fg: "#F8F4ED" },
  light: { bg: "#FEFCF8", fg: "#1A1508" },
} as const;

function matchesAt(bytes: Uint8Array, at: number, seq: number[]): boolean {
  for (let i = 0; i < seq.length; i++) if (bytes[at + i] !== seq[i]) return false;
  const next = bytes[at + seq.length];
  return next === 7 || next === 27;
}

/** Which colour query a chunk holds first, if any (one answer per chunk). */
export function findColourQuery(bytes: Uint8Array): "bg" | "fg" | null {
  for (let i = 0; i + 7 <= bytes.length; i++) {
    if (matchesAt(bytes, i, BG_QUERY)) return "bg";
    if (matchesAt(bytes, i, FG_QUERY)) return "fg";
  }
  return null;
}

/** The reply to a colour query in the given theme: ESC ]1x;rgb:rrrr/gggg/bbbb ESC \ */
export function colourReply(kind: "bg" | "fg", theme: "light" | "dark"): string {
  const hex = COLOURS[theme][kind].slice(1);
  const parts = [0, 2, 4].map((i) => {
    const v = parseInt(hex.slice(i, i + 2), 16);
    return (v * 257).toString(16).padStart(4, "0");
  });
  return `\x1b]${kind === "bg" ? "11" : "10"};rgb:${parts.join("/")}\x1b\\`;
}

// ---- one run: one bee id and one terminal view ----

/**
 * Starts a run for `beeId` on `terminal`, reading the newest options through
 * `latest` at every use. Returns the teardown, which marks the run cancelled
 * and removes its subscriptions; the bee itself keeps running.
 */
export function startPtyRun(beeId: string, terminal: BridgeTerminal, latest: () => PtyBridgeOptions): () => void {
  let cancelled = false;
  let ready = false;
  const unlisteners: UnlistenFn[] = [];
  const timers = new Set<ReturnType<typeof setTimeout>>();

  const report = (status: BeeStatusEvent["status"], exitCode: number | null = null) => {
    if (!cancelled) latest().onStatusChange({ beeId, status, exitCode });
  };

  const onOutput = (chunk: Uint8Array) => {
    if (cancelled) return;
    const bytes = toBytes(chunk);
    const kind = findColourQuery(bytes);
    if (kind) {
      writeToBee(beeId, colourReply(kind, currentResolvedTheme()));
    }
    terminal.write(bytes);
  };

  const resizeSoon = () => {
    const t = setTimeout(() => {
      timers.delete(t);
      if (cancelled) return;
      invoke("resize_pty", { beeId, cols: terminal.cols, rows: terminal.rows }).catch(() => {});
    }, RESIZE_DELAY_MS);
    timers.add(t);
  };

  const spawn = async (): Promise<void> => {
    const o = latest();
    const channel = new Channel(onOutput);
    await invoke<ProcessInfo>("spawn_bee", {
      beeId,
      name: o.name,
      config: o.config,
      interactive: Boolean(o.isEphemeral),
      channel,
    });
  };

  const spawnAndReport = async () => {
    try {
      await spawn();
    } catch (e) {
      if (!cancelled) latest().onSpawnError?.(errorText(e));
      return;
    }
    if (cancelled) return;
    ready = true;
    report("running");
    resizeSoon();
  };

  const restart = async () => {
    if (cancelled) return;
    latest().onSpawnError?.(null);
    try {
      await invoke("kill_bee", { beeId });
    } catch {
      // already gone
    }
    if (cancelled) return;
    terminal.clear();
    terminal.reset();
    await spawnAndReport();
  };

  const input = terminal.onData((data) => {
    if (!ready || cancelled) return;
    writeToBee(beeId, data);
  });

  const run = async () => {
    try {
      unlisteners.push(
        await listen<BeeStatusEvent>(`bee:status:${beeId}`, (e) => {
          if (!cancelled) latest().onStatusChange(e.payload);
        }),
      );
      if (!latest().isEphemeral) {
        unlisteners.push(
          await listen(`bee:auto-restart:${beeId}`, () => {
            if (!cancelled && latest().config?.auto_restart === true) void restart();
          }),
        );
      }
      unlisteners.push(await listen(manualRestartEvent(beeId), () => void restart()));
      if (cancelled) {
        unlisteners.splice(0).forEach((u) => u());
        return;
      }

      let running = false;
      try {
        const info = await invoke<ProcessInfo>("get_bee_status", { beeId });
        running = info?.status === "running";
      } catch {
        running = false;
      }
      if (cancelled) return;

      if (running) {
        const channel = new Channel(onOutput);
        const backlog = toBytes(await invoke<number[]>("attach_channel", { beeId, channel }));
        if (cancelled) return;
        const becomeReady = () => {
          if (cancelled) return;
          ready = true;
          report("running");
          resizeSoon();
        };
        // Replies the emulator makes while it parses the replay (cursor
        // reports and the like) belong to a program that asked long ago:
        // input counts only once the backlog is written.
        if (backlog.length > 0) terminal.write(backlog, becomeReady);
        else becomeReady();
      } else if (latest().autoSpawn !== false) {
        await spawnAndReport();
      }
    } catch (e) {
      if (!cancelled) console.error(`Failed to spawn bee ${beeId}:`, e);
    }
  };
  void run();

  return () => {
    cancelled = true;
    unlisteners.splice(0).forEach((u) => u());
    input.dispose();
    timers.forEach((t) => clearTimeout(t));
    timers.clear();
  };
}

/** The PTY bridge of one terminal pane. */
export function usePtyBridge(options: PtyBridgeOptions): void {
  const latest = useRef(options);
  latest.current = options;
  const { beeId, terminal } = options;
  const hasConfig = options.config != null;

  useEffect(() => {
    if (!beeId || !terminal || !hasConfig) return;
    return startPtyRun(beeId, terminal, () => latest.current);
  }, [beeId, terminal, hasConfig]);
}
