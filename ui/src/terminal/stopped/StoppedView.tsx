import { useTranslation } from "../../i18n";
import { hexagonPoints } from "../../components/common/StatusDot";

/**
 * The layer over a stopped bee's terminal: the drawn mark, the spawn error
 * when there is one, "Stopped" and the Start button. The mark is drawn only
 * while `shown` (its pane is shown): a project's hidden panes, all stopped
 * while their bees start, would otherwise make and drop hundreds of them,
 * and their animations would keep the page restyling every frame.
 */
export function StoppedView({
  spawnError,
  onStart,
  shown = true,
}: {
  spawnError: string | null;
  onStart: () => void;
  shown?: boolean;
}) {
  const { t } = useTranslation();
  return (
    <div className="absolute inset-0 z-10 flex flex-col items-center justify-center gap-4 bg-yoll-bg/80" data-stopped-view>
      {shown ? <StoppedMark /> : <div className="h-40 w-40" aria-hidden />}
      {spawnError && (
        <div className="max-w-[28rem] whitespace-pre-wrap break-words rounded-md border border-yoll-error/40 bg-yoll-error/10 px-3 py-2 text-center font-mono text-xs text-yoll-error">
          {spawnError}
        </div>
      )}
      <div className="text-sm font-medium text-yoll-text-muted">{t("status.stopped")}</div>
      <button
        type="button"
        className="rounded-md bg-yoll-accent px-4 py-1.5 text-sm font-medium text-yoll-bg transition-colors hover:bg-yoll-accent-hover"
        onClick={onStart}
      >
        {t("menu.start")}
      </button>
    </div>
  );
}

const HEX = hexagonPoints(0, 0, 20.6, 23.8);
const ring: [number, number][] = [
  [0, -48.3],
  [42, -24.15],
  [42, 24.15],
  [0, 48.3],
  [-42, 24.15],
  [-42, -24.15],
];

/** The seven outlined hexagons of the stopped view, drawn and floating. */
function StoppedMark() {
  return (
    <svg width={160} height={160} viewBox="-80 -80 160 160" className="text-yoll-accent opacity-40" aria-hidden>
      <g style={{ animation: "yoll-float 6s ease-in-out infinite", transformOrigin: "center", transformBox: "fill-box" }}>
        <polygon
          points={HEX}
          fill="none"
          stroke="currentColor"
          strokeWidth={1.5}
          strokeLinejoin="round"
          pathLength={400}
          strokeDasharray={400}
          style={{ animation: "yoll-draw 5s ease-in-out infinite" }}
        />
        {ring.map(([x, y], i) => (
          <polygon
            key={i}
            points={HEX}
            transform={`translate(${x} ${y})`}
            fill="none"
            stroke="currentColor"
            strokeWidth={1.5}
            strokeLinejoin="round"
            pathLength={400}
            strokeDasharray={400}
            style={{ animation: `yoll-draw 3s ease-in-out ${(0.2 * (i + 1)).toFixed(1)}s infinite backwards` }}
          />
        ))}
      </g>
    </svg>
  );
}
