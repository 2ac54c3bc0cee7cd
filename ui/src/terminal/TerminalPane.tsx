// The terminal view of one bee. Each feature lives in its own folder beside
// this file (the emulator, the PTY bridge with its write errors, search, paste
// and drop, keys, the title and the bell, the stopped view, the status bar
// under it); the pane puts them together and lists their keys in one key map.
import { useRef, useState } from "react";
import type { BeeConfig } from "../lib/types";
import { requestStart, writeToBee } from "../lib/beeActions";
import { useXterm } from "./emulator/useXterm";
import { routeKey, type KeyRule } from "./keys/keyMap";
import { reservedKeys } from "./keys/reservedKeys";
import { inputKeys } from "./input/inputKeys";
import { useTerminalSearch } from "./search/useTerminalSearch";
import { TerminalSearchBar } from "./search/TerminalSearchBar";
import { usePasteAndDrop } from "./paste/usePasteAndDrop";
import { useTitleRename } from "./title/useTitleRename";
import { useBellNotification } from "./bell/useBellNotification";
import { usePtyBridge } from "./pty/usePtyBridge";
import { StoppedView } from "./stopped/StoppedView";
import { useWriteError, WriteErrorBanner } from "./pty/WriteErrorBanner";
import { TerminalStatusBar } from "./statusbar/TerminalStatusBar";
import { focusVisibleTerminal } from "../lib/layers";
import { sayStartFailed } from "../lib/startFailures";

export interface StatusReport {
  beeId: string;
  status: string;
  exitCode: number | null;
}

export interface TerminalPaneProps {
  beeId: string;
  name: string;
  config: BeeConfig;
  isEphemeral: boolean;
  isVisible?: boolean;
  autoSpawn?: boolean;
  onStatusChange: (report: StatusReport) => void;
}

export function TerminalPane({
  beeId,
  name,
  config,
  isEphemeral,
  isVisible = true,
  autoSpawn = true,
  onStatusChange,
}: TerminalPaneProps) {
  const [status, setStatus] = useState<string>("stopped");
  const [spawnError, setSpawnError] = useState<string | null>(null);
  const writeError = useWriteError(beeId);

  // The key map: every feature's rows, in the order they are tried; the
  // emulator reads the newest one at each key event.
  const keyMap = useRef<KeyRule[]>([]);
  const { boxRef, terminal } = useXterm({ beeId, isVisible, onKey: (e) => routeKey(keyMap.current, e) });
  const search = useTerminalSearch(terminal);
  const paste = usePasteAndDrop({ terminal, boxRef, beeId, isVisible });
  keyMap.current = [...reservedKeys, ...search.keys, ...inputKeys((text) => writeToBee(beeId, text)), ...paste.keys];

  useTitleRename(terminal, beeId);
  useBellNotification(terminal, beeId);
  usePtyBridge({
    beeId,
    name,
    config,
    terminal,
    isEphemeral,
    autoSpawn,
    onStatusChange: (report: StatusReport) => {
      setStatus(report.status);
      writeError.clear();
      onStatusChange(report);
    },
    onSpawnError: (error, saidAlready) => {
      setSpawnError(error);
      // Out of view, the pane is not where the start was asked for (the tab
      // strip's menu, say): the failure is said where the user is.
      if (error !== null && !isVisible && !saidAlready) sayStartFailed(beeId, error);
    },
  });

  // A column: the terminal box, with the search box and the stopped view over
  // it; what the pane shows under the terminal follows the box in the column.
  return (
    <div className="flex h-full w-full flex-col" data-terminal-pane={beeId}>
      <div className="relative min-h-0 flex-1 bg-[var(--yoll-bg)]">
        <div ref={boxRef} className="absolute inset-0 py-1.5 pl-2.5 pr-1" data-terminal-box />
        {search.isOpen && <TerminalSearchBar search={search} />}
        {status === "running" && writeError.error && (
          <WriteErrorBanner error={writeError.error} onDismiss={writeError.clear} />
        )}
        {status === "stopped" && (
          <StoppedView
            spawnError={spawnError}
            shown={isVisible}
            onStart={() => {
              setSpawnError(null);
              requestStart(beeId);
              focusVisibleTerminal();
            }}
          />
        )}
      </div>
      <TerminalStatusBar beeId={beeId} name={name} status={status} onClear={() => terminal?.clear()} />
    </div>
  );
}
