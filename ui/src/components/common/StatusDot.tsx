export type BeeStatusText = "running" | "stopped" | "crashed";

export const statusColors: Record<BeeStatusText, string> = {
  running: "#22C55E",
  stopped: "#6B7280",
  crashed: "#EF4444",
};

export function statusColor(status: string): string {
  return statusColors[status as BeeStatusText] ?? statusColors.stopped;
}

/**
 * The corners of the page's one hexagon, pointy-topped, around (cx, cy): top
 * and bottom `halfHeight` away, the side corners `halfWidth` out at half that
 * height. Status markers, the project marker and the logo marks all draw it.
 */
export function hexagonPoints(cx: number, cy: number, halfWidth: number, halfHeight: number): string {
  const [x0, x1, x2] = [cx - halfWidth, cx, cx + halfWidth];
  const [y0, y1, y2, y3] = [cy - halfHeight, cy - halfHeight / 2, cy + halfHeight / 2, cy + halfHeight];
  return `${x1},${y0} ${x2},${y1} ${x2},${y2} ${x1},${y3} ${x0},${y2} ${x0},${y1}`;
}

/** The hexagonal status marker of bee rows, tabs and the status bar. */
export function StatusDot({ status, size = 8 }: { status: string; size?: number }) {
  return (
    <svg
      width={size}
      height={size}
      viewBox="0 0 12 12"
      className="shrink-0"
      data-status={status}
      aria-label={status}
      role="img"
    >
      <polygon points={hexagonPoints(6, 6, 5, 5.5)} fill={statusColor(status)} />
    </svg>
  );
}

/** A project's marker: an outlined hexagon around a filled one. */
export function ProjectStatusHex({ status, size = 12 }: { status: string; size?: number }) {
  const color = statusColor(status);
  return (
    <svg
      width={size}
      height={size}
      viewBox="0 0 16 16"
      className="shrink-0"
      data-status={status}
      aria-label={status}
      role="img"
    >
      <polygon
        points={hexagonPoints(8, 8, 6, 7)}
        fill="none"
        stroke={color}
        strokeWidth={1.2}
        strokeLinejoin="round"
      />
      <polygon points={hexagonPoints(8, 8, 3, 3.5)} fill={color} />
    </svg>
  );
}
