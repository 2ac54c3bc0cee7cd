import { useState } from "react";
import { Play, RotateCw, Square } from "lucide-react";
import { useMetricsStore } from "../../stores/metricsStore";
import { useTokenStore } from "../../stores/tokenStore";
import { useSettingsStore } from "../../stores/settingsStore";
import { formatBytes, formatCost, formatPercent, formatTokens } from "../../lib/format";
import { useTranslation } from "../../i18n";
import { openContextMenu, type ContextMenuItem } from "../common/ContextMenu";
import { AgentAvatar, avatarFor } from "../common/AgentAvatar";
import { StatusDot } from "../common/StatusDot";
import { RenameField } from "../common/RenameField";

/** What a bee's row shows of it. */
export interface ShownBee {
  id: string;
  name: string;
  command: string;
  status: string;
  shortcut?: string;
  isActive: boolean;
}

export interface BeeRowProps extends ShownBee {
  onClick: () => void;
  onStart: () => void;
  onStop: () => void;
  onRestart: () => void;
  onRemove?: () => void;
  onRename?: (name: string) => void;
}

const MIB = 1048576;

/** Whether a figure is shown under a threshold setting ("always", "never" or a number). */
export function passesThreshold(setting: string, value: number): boolean {
  if (setting === "always") return true;
  if (setting === "never") return false;
  const limit = Number(setting);
  return Number.isFinite(limit) && value >= limit;
}

/** CPU · memory of a running bee, by the row thresholds; empty when neither is shown. */
function MetricsFigures({ id }: { id: string }) {
  const entry = useMetricsStore((s) => s.metrics[id]);
  const cpuSetting = useSettingsStore((s) => s.processCpuThreshold);
  const memSetting = useSettingsStore((s) => s.processMemThreshold);
  if (!entry) return null;
  const cpu = entry.cpuPercent;
  const showCpu = cpuSetting === "always" || (typeof cpu === "number" && passesThreshold(cpuSetting, cpu));
  const showMem = passesThreshold(memSetting, (entry.memoryBytes ?? 0) / MIB);
  if (!showCpu && !showMem) return null;
  return (
    <span className="shrink-0 font-mono text-[0.6875rem] text-yoll-text-faint" data-bee-metrics>
      {showCpu && formatPercent(cpu)}
      {showCpu && showMem && " · "}
      {showMem && formatBytes(entry.memoryBytes ?? 0)}
    </span>
  );
}

/** Token figure of a running agent: the cost, else the token count. */
function TokenFigures({ id }: { id: string }) {
  const usage = useTokenStore((s) => s.tokens[id]);
  const enabled = useSettingsStore((s) => s.tokenTrackingEnabled);
  const mode = useSettingsStore((s) => s.tokenDisplayMode);
  if (!usage || !enabled || mode === "never") return null;
  const sum =
    (usage.inputTokens ?? 0) + (usage.cacheReadTokens ?? 0) + (usage.cacheCreationTokens ?? 0) + (usage.outputTokens ?? 0);
  if (!(sum > 0)) return null;
  const cost = usage.totalCostUsd ?? 0;
  let text: string;
  if (cost > 0) text = formatCost(cost);
  else if (mode === "cost") return null;
  else text = `${formatTokens(sum)}/tk`;
  return (
    <span className="shrink-0 font-mono text-[0.6875rem]" data-bee-tokens>
      <span className="text-yoll-text-faint">·</span> <span className="text-yoll-accent">{text}</span>
    </span>
  );
}

export function BeeRow({
  id,
  name,
  command,
  status,
  shortcut,
  isActive,
  onClick,
  onStart,
  onStop,
  onRestart,
  onRemove,
  onRename,
}: BeeRowProps) {
  const { t } = useTranslation();
  const [renaming, setRenaming] = useState(false);
  // The row's buttons exist only while the pointer is over it: hundreds of
  // rows whose buttons change as their bees start would each build them.
  const [pointed, setPointed] = useState(false);
  const running = status === "running";

  const openMenu = (e: React.MouseEvent) => {
    e.preventDefault();
    e.stopPropagation();
    const items: ContextMenuItem[] = [];
    if (onRename) items.push({ label: t("menu.rename"), action: () => setRenaming(true) });
    if (!running) items.push({ label: t("menu.start"), action: onStart });
    if (running) {
      items.push({ label: t("menu.restart"), action: onRestart });
      items.push({ label: t("menu.stop"), action: onStop, danger: true });
    }
    if (onRemove) {
      items.push({ label: "", action: () => undefined, separator: true });
      items.push({ label: running ? t("menu.stopAndRemove") : t("menu.remove"), action: onRemove, danger: true });
    }
    openContextMenu(e.clientX, e.clientY, items);
  };

  const actionButton =
    "flex h-5 w-5 items-center justify-center rounded text-yoll-text-faint transition-colors hover:bg-yoll-border hover:text-yoll-text";

  return (
    <div
      className={`group/row relative flex h-7 cursor-pointer items-center gap-2 rounded-md pl-2 pr-1.5 transition-colors ${
        isActive ? "bg-yoll-accent/15 text-yoll-text" : "text-yoll-text-muted hover:bg-yoll-surface-hover hover:text-yoll-text"
      }`}
      onClick={onClick}
      onContextMenu={openMenu}
      onMouseOver={pointed ? undefined : () => setPointed(true)}
      onMouseLeave={() => setPointed(false)}
      data-bee-row={id}
      data-status={status}
      data-active={isActive || undefined}
    >
      <span className="flex w-[18px] shrink-0 items-center justify-center">
        {avatarFor(command) ? <AgentAvatar command={command} status={status} size={18} /> : <StatusDot status={status} size={8} />}
      </span>
      {renaming ? (
        <RenameField
          name={name}
          onRename={(text) => onRename?.(text)}
          onDone={() => setRenaming(false)}
          className="min-w-0 flex-1 rounded border border-yoll-accent bg-yoll-bg px-1 text-[0.8125rem] text-yoll-text outline-none"
          data-rename-input
        />
      ) : (
        <span className={`min-w-0 flex-1 truncate text-[0.8125rem] ${isActive ? "font-medium" : ""}`} title={command}>
          {name}
        </span>
      )}
      {!renaming && (
        <>
          <span className="flex shrink-0 items-center gap-1.5 group-hover/row:hidden" data-row-rest>
            {running && <MetricsFigures id={id} />}
            {running && <TokenFigures id={id} />}
            {status === "crashed" && <span className="text-[0.6875rem] text-yoll-error">{t("status.crashed")}</span>}
            {shortcut && (
              <span className="font-mono text-[0.6875rem] text-yoll-text-faint" data-row-caption>
                {shortcut}
              </span>
            )}
          </span>
          <span className="hidden shrink-0 items-center gap-0.5 group-hover/row:flex" data-row-actions>
            {!pointed ? null : running ? (
              <>
                <button
                  type="button"
                  title={t("menu.restart")}
                  className={actionButton}
                  onClick={(e) => {
                    e.stopPropagation();
                    onRestart();
                  }}
                  data-action="restart"
                >
                  <RotateCw className="h-3 w-3" />
                </button>
                <button
                  type="button"
                  title={t("menu.stop")}
                  className={actionButton}
                  onClick={(e) => {
                    e.stopPropagation();
                    onStop();
                  }}
                  data-action="stop"
                >
                  <Square className="h-2.5 w-2.5 fill-current" />
                </button>
              </>
            ) : (
              <button
                type="button"
                title={t("menu.start")}
                className={actionButton}
                onClick={(e) => {
                  e.stopPropagation();
                  onStart();
                }}
                data-action="start"
              >
                <Play className="h-3 w-3 fill-current" />
              </button>
            )}
          </span>
        </>
      )}
    </div>
  );
}
