import { startDragging, toggleMaximize } from "../../lib/shell";

/**
 * The strip where the native title would be: the whole strip moves the window
 * (a double click maximizes or restores it); the title is centred and takes no clicks.
 */
export function TitleBar({ title }: { title: string }) {
  return (
    <div
      data-drag-region
      className="relative flex h-[30px] shrink-0 select-none items-center justify-center border-b border-yoll-border bg-yoll-surface"
      onMouseDown={(e) => {
        if (e.button !== 0 || e.detail > 1) return;
        startDragging().catch(() => undefined);
      }}
      onDoubleClick={() => {
        toggleMaximize().catch(() => undefined);
      }}
    >
      <span className="pointer-events-none truncate px-24 text-xs text-yoll-text-faint" data-window-title>
        {title}
      </span>
    </div>
  );
}
