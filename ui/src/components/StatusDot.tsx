export type BeeStatusText = "running" | "stopped" | "crashed";

export const statusColors: Record<BeeStatusText, string> = {
  running: "#22C55E",
  stopped: "#6B7280",
  crashed: "#EF4444",
};

export function statusColor(status: string): string {
  return statusColors[status as BeeStatusText] ?? statusColors.stopped;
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
      <polygon points="6,0.5 11,3.25 11,8.75 6,11.5 1,8.75 1,3.25" fill={statusColor(status)} />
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
        points="8,1 14,4.5 14,11.5 8,15 2,11.5 2,4.5"
        fill="none"
        stroke={color}
        strokeWidth={1.2}
        strokeLinejoin="round"
      />
      <polygon points="8,4.5 11,6.25 11,9.75 8,11.5 5,9.75 5,6.25" fill={color} />
    </svg>
  );
}
