import type { ComponentType } from "react";

/** A small square button showing one icon, with its text as the tooltip. */
export function IconButton({
  icon: Icon,
  title,
  onClick,
}: {
  icon: ComponentType<{ className?: string }>;
  title: string;
  onClick: () => void;
}) {
  return (
    <button
      type="button"
      title={title}
      className="rounded p-1 text-yoll-text-muted hover:bg-yoll-surface-hover hover:text-yoll-text"
      onClick={onClick}
    >
      <Icon className="h-3.5 w-3.5" />
    </button>
  );
}
