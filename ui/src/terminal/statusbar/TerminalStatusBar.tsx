// The one-line bar under a terminal: on the left the project's git branch
// with its switcher, Review (the changes panel) and Open (the remote's web
// page); on the right Clear, the bee's Stop / Start / Restart, its CPU,
// memory and token figures, its name and its status.
import { useState, type ComponentType, type ReactNode } from "react";
import { Eraser, ExternalLink, FileDiff, Play, RotateCw, Square } from "lucide-react";
import { useTranslation } from "../../i18n";
import { formatBytes, formatPercent } from "../../lib/format";
import { openUrlLazy } from "../../lib/shell";
import { modKeyLabel } from "../../lib/shortcuts";
import { requestRestart, requestStart, stopBee } from "../../lib/beeActions";
import { useBeeStore } from "../../stores/beeStore";
import { useProjectStore } from "../../stores/projectStore";
import { useUIStore } from "../../stores/uiStore";
import { useMetricsStore } from "../../stores/metricsStore";
import { useTokenStore } from "../../stores/tokenStore";
import { useSettingsStore } from "../../stores/settingsStore";
import { StatusDot } from "../../components/common/StatusDot";
import { useFolderGit } from "./folderGit";
import { BranchSwitcher } from "./BranchSwitcher";
import { TokenUsageModal } from "./TokenUsageModal";
import { tokenText } from "./figures";
import { focusVisibleTerminal } from "../../lib/layers";

/** An action of the bar after which the keyboard is back in the terminal. */
const thenType = (action: () => void) => () => {
  action();
  focusVisibleTerminal();
};

export interface TerminalStatusBarProps {
  beeId: string;
  name: string;
  status: string;
  onClear: () => void;
}

const divider = <span className="mx-1 h-3 w-px shrink-0 bg-yoll-border" aria-hidden />;

function BarIcon({
  icon: Icon,
  title,
  onClick,
  data,
}: {
  icon: ComponentType<{ className?: string }>;
  title: string;
  onClick: () => void;
  data: string;
}) {
  return (
    <button
      type="button"
      title={title}
      className="flex h-5 w-5 shrink-0 items-center justify-center rounded text-yoll-text-faint transition-colors hover:bg-yoll-surface-hover hover:text-yoll-text"
      onClick={onClick}
      data-bar-action={data}
    >
      <Icon className="h-3 w-3" />
    </button>
  );
}

function LabelButton({
  icon: Icon,
  label,
  hint,
  className,
  onClick,
  data,
}: {
  icon: ComponentType<{ className?: string }>;
  label: string;
  hint: string;
  className: string;
  onClick: () => void;
  data: string;
}) {
  return (
    <button
      type="button"
      title={label}
      className={`flex h-5 shrink-0 items-center gap-1 rounded px-1.5 transition-colors ${className}`}
      onClick={onClick}
      data-bar-action={data}
    >
      <Icon className="h-3 w-3" />
      <span>{label}</span>
      <span className="font-mono text-[0.625rem] opacity-60">{hint}</span>
    </button>
  );
}

function Figures({ beeId, running }: { beeId: string; running: boolean }): ReactNode {
  const entry = useMetricsStore((s) => s.metrics[beeId]);
  if (!running || !entry) return null;
  return (
    <>
      {divider}
      <span className="shrink-0 font-mono" data-bar-cpu>
        CPU {formatPercent(entry.cpuPercent)}
      </span>
      <span className="ml-2 shrink-0 font-mono" data-bar-mem>
        MEM {formatBytes(entry.memoryBytes)}
      </span>
    </>
  );
}

function Tokens({ beeId, running }: { beeId: string; running: boolean }): ReactNode {
  const usage = useTokenStore((s) => s.tokens[beeId]);
  const enabled = useSettingsStore((s) => s.tokenTrackingEnabled);
  const mode = useSettingsStore((s) => s.tokenDisplayMode);
  const [open, setOpen] = useState(false);
  const text = running ? tokenText(usage, mode, enabled) : null;
  return (
    <>
      {text !== null && (
        <>
          {divider}
          <button
            type="button"
            className="shrink-0 rounded px-1 font-mono text-yoll-accent transition-colors hover:bg-yoll-surface-hover"
            onClick={() => setOpen(true)}
            data-bar-tokens
          >
            {text}
          </button>
        </>
      )}
      {open && <TokenUsageModal beeId={beeId} onClose={() => setOpen(false)} />}
    </>
  );
}

const statusLabel: Record<string, { key: "status.running" | "status.stopped" | "status.crashed"; className: string }> = {
  running: { key: "status.running", className: "text-yoll-success" },
  stopped: { key: "status.stopped", className: "text-yoll-text-faint" },
  crashed: { key: "status.crashed", className: "text-yoll-error" },
};

export function TerminalStatusBar({ beeId, name, status, onClear }: TerminalStatusBarProps) {
  const { t } = useTranslation();
  const projectId = useBeeStore((s) => s.bees[beeId]?.projectId);
  const dir = useProjectStore((s) => (projectId ? s.projects[projectId]?.path : undefined)) || null;
  const panelOpen = useUIStore((s) => s.changesPanelBeeId === beeId);
  const { branch, remote } = useFolderGit(dir);
  const running = status === "running";
  const label = statusLabel[status] ?? statusLabel.stopped!;

  let reviewLook = "text-yoll-text-muted hover:bg-yoll-surface-hover hover:text-yoll-text";
  if (panelOpen) reviewLook = "bg-yoll-accent/25 text-yoll-accent";
  else if (branch?.dirty) reviewLook = "bg-yoll-accent/10 text-yoll-accent hover:bg-yoll-accent/20";

  return (
    <div
      className="flex h-7 shrink-0 items-center gap-1 border-t border-yoll-border bg-yoll-surface px-2 text-[0.6875rem] text-yoll-text-muted"
      data-status-bar={beeId}
    >
      {dir && branch && (
        <div className="flex min-w-0 items-center gap-1" data-branch-group>
          <BranchSwitcher dir={dir} branch={branch} />
          <LabelButton
            icon={FileDiff}
            label={t("changes.viewChanges")}
            hint={`${modKeyLabel}⇧D`}
            className={reviewLook}
            onClick={() => useUIStore.getState().toggleChangesPanel(beeId)}
            data="review"
          />
          {remote && (
            <LabelButton
              icon={ExternalLink}
              label={t("changes.openGithub")}
              hint={`${modKeyLabel}⇧G`}
              className="text-yoll-text-muted hover:bg-yoll-surface-hover hover:text-yoll-text"
              onClick={() => void openUrlLazy(remote).catch(() => {})}
              data="open"
            />
          )}
        </div>
      )}
      <div className="flex-1" />
      <BarIcon icon={Eraser} title={t("terminal.clear")} onClick={thenType(onClear)} data="clear" />
      {running && (
        <>
          <BarIcon icon={Square} title={t("menu.stop")} onClick={() => stopBee(beeId)} data="stop" />
          <BarIcon icon={RotateCw} title={t("menu.restart")} onClick={thenType(() => requestRestart(beeId))} data="restart" />
        </>
      )}
      {status === "stopped" && <BarIcon icon={Play} title={t("menu.start")} onClick={thenType(() => requestStart(beeId))} data="start" />}
      {status === "crashed" && (
        <BarIcon icon={RotateCw} title={t("menu.restart")} onClick={thenType(() => requestRestart(beeId))} data="restart" />
      )}
      <Figures beeId={beeId} running={running} />
      <Tokens beeId={beeId} running={running} />
      {divider}
      <span className="max-w-[200px] truncate text-yoll-text-muted" title={name} data-bar-name>
        {name}
      </span>
      <span className={`ml-1.5 flex shrink-0 items-center gap-1 ${label.className}`} data-bar-status={status}>
        <StatusDot status={status} size={6} />
        {t(label.key)}
      </span>
    </div>
  );
}
