import { useLayoutEffect, useRef, type ReactNode } from "react";
import { createPortal } from "react-dom";
import { X } from "lucide-react";
import { useTranslation } from "../../i18n";
import { formatCost, formatTokens } from "../../lib/format";
import { useTokenStore } from "../../stores/tokenStore";
import { useBeeStore } from "../../stores/beeStore";
import { IconButton } from "../../components/common/IconButton";
import { useLayer } from "../../hooks/useLayer";
import { cacheHitRate, inputSide } from "./figures";

const exact = (n: number) => n.toLocaleString();

function Row({
  label,
  value,
  title,
  strong,
  accent,
  id,
}: {
  label: string;
  value: ReactNode;
  title?: string;
  strong?: boolean;
  accent?: boolean;
  id: string;
}) {
  return (
    <div
      className={`flex items-center justify-between py-1 text-[0.8125rem] ${strong ? "font-semibold" : ""} ${
        accent ? "text-yoll-accent" : strong ? "text-yoll-text" : "text-yoll-text-muted"
      }`}
      title={title}
      data-token-row={id}
    >
      <span>{label}</span>
      <span className={`font-mono ${accent || strong ? "" : "text-yoll-text"}`}>{value}</span>
    </div>
  );
}

/**
 * A bee's token usage: input, cache reads and writes with the hit rate,
 * output, the total and the estimated cost. Drawn over the whole window;
 * the backdrop, the close button and Escape close it.
 */
export function TokenUsageModal({ beeId, onClose }: { beeId: string; onClose: () => void }) {
  const { t } = useTranslation();
  const usage = useTokenStore((s) => s.tokens[beeId]);
  const name = useBeeStore((s) => s.bees[beeId]?.name) ?? beeId;
  const box = useRef<HTMLDivElement>(null);
  useLayer(box, { modal: true, onEscape: onClose, open: usage !== undefined });
  useLayoutEffect(() => box.current?.focus(), [usage !== undefined]); // eslint-disable-line react-hooks/exhaustive-deps
  if (!usage) return null;
  const side = inputSide(usage);
  const total = side + usage.outputTokens;
  const hitRate = cacheHitRate(usage);
  return createPortal(
    <div
      className="fixed inset-0 z-[1000] flex items-center justify-center bg-black/50"
      onMouseDown={(e) => {
        if (e.target === e.currentTarget) onClose();
      }}
      data-token-dialog
    >
      <div
        ref={box}
        tabIndex={-1}
        className="w-[320px] rounded-xl border border-yoll-border bg-yoll-surface p-4 shadow-2xl shadow-black/40 outline-none"
        role="dialog"
        aria-modal="true"
      >
        <div className="flex items-center justify-between">
          <h2 className="text-sm font-semibold text-yoll-text">{t("tokenModal.title")}</h2>
          <IconButton icon={X} title={t("confirm.close")} onClick={onClose} />
        </div>
        <div className="mb-3 truncate text-xs text-yoll-text-faint" title={name}>
          {name}
        </div>
        <Row id="input" label={t("tokenModal.inputTokens")} value={formatTokens(usage.inputTokens)} title={exact(usage.inputTokens)} />
        <Row id="cacheRead" label={t("tokenModal.cacheRead")} value={formatTokens(usage.cacheReadTokens)} title={exact(usage.cacheReadTokens)} />
        <Row
          id="cacheCreation"
          label={t("tokenModal.cacheCreation")}
          value={formatTokens(usage.cacheCreationTokens)}
          title={exact(usage.cacheCreationTokens)}
        />
        {hitRate !== null && <Row id="cacheHitRate" label={t("tokenModal.cacheHitRate")} value={hitRate} />}
        <div className="my-2 border-t border-yoll-border" />
        <Row id="output" label={t("tokenModal.outputTokens")} value={formatTokens(usage.outputTokens)} title={exact(usage.outputTokens)} />
        <div className="my-2 border-t border-yoll-border" />
        <Row id="total" label={t("tokenModal.total")} value={formatTokens(total)} title={exact(total)} strong />
        {usage.totalCostUsd > 0 && <Row id="cost" label={t("tokenModal.cost")} value={formatCost(usage.totalCostUsd)} strong accent />}
      </div>
    </div>,
    document.body,
  );
}
