// The frame of the page's own dialogs: a darkened window, a centred panel
// with a header (title and close button), a body and a footer, and the
// classes of their fields and buttons.
import { useRef, type InputHTMLAttributes, type ReactNode, type Ref } from "react";
import { X } from "lucide-react";
import { useLayer } from "../../hooks/useLayer";

export const fieldClass =
  "w-full rounded-md border border-yoll-border bg-yoll-bg px-3 py-1.5 text-[0.8125rem] text-yoll-text outline-none transition-colors placeholder:text-yoll-text-faint focus:border-yoll-accent";
export const labelClass = "mb-1.5 block text-xs font-medium text-yoll-text-muted";
export const primaryButtonClass =
  "rounded-md bg-yoll-accent px-4 py-1.5 text-[0.8125rem] font-medium text-yoll-bg transition-colors hover:bg-yoll-accent-hover disabled:cursor-not-allowed disabled:opacity-40 disabled:hover:bg-yoll-accent";
export const secondaryButtonClass =
  "rounded-md px-3 py-1.5 text-[0.8125rem] text-yoll-text-muted transition-colors hover:bg-yoll-surface-hover hover:text-yoll-text";
export const checkboxClass = "h-3.5 w-3.5 shrink-0 cursor-pointer accent-yoll-accent";

/**
 * A dialog over the darkened window, a layer of its own (lib/layers.ts): the
 * keys are its own while it is open, Tab stays inside it, and Escape runs
 * `onEscape` while no layer lies over it. `onBackdrop` runs for a click on
 * the darkened area beside the panel (none: such clicks do nothing).
 */
export function Dialog({
  id,
  width,
  onBackdrop,
  onEscape,
  children,
  className = "",
}: {
  id: string;
  width: number;
  onBackdrop?: () => void;
  onEscape: () => void;
  children: ReactNode;
  className?: string;
}) {
  const panel = useRef<HTMLDivElement>(null);
  useLayer(panel, { modal: true, onEscape });
  return (
    <div
      className="fixed inset-0 z-[900] flex items-center justify-center bg-black/50"
      data-dialog={id}
      onMouseDown={(e) => {
        if (e.target === e.currentTarget) onBackdrop?.();
      }}
    >
      <div
        ref={panel}
        className={`flex max-w-[calc(100vw-2rem)] flex-col rounded-xl border border-yoll-border bg-yoll-surface shadow-2xl shadow-black/40 ${className}`}
        style={{ width }}
        role="dialog"
        aria-modal="true"
      >
        {children}
      </div>
    </div>
  );
}

export function DialogHeader({ title, onClose, closeLabel }: { title: string; onClose: () => void; closeLabel: string }) {
  return (
    <div className="flex shrink-0 items-center justify-between border-b border-yoll-border px-5 py-3.5">
      <h2 className="text-[0.9375rem] font-semibold text-yoll-text">{title}</h2>
      <button
        type="button"
        aria-label={closeLabel}
        title={closeLabel}
        className="rounded-md p-1 text-yoll-text-faint transition-colors hover:bg-yoll-surface-hover hover:text-yoll-text"
        onClick={onClose}
        data-close
      >
        <X className="h-4 w-4" />
      </button>
    </div>
  );
}

export function DialogFooter({ children }: { children: ReactNode }) {
  return (
    <div className="flex shrink-0 items-center justify-end gap-2 border-t border-yoll-border px-5 py-3">{children}</div>
  );
}

/**
 * A labelled text field of a dialog: the label above the input, then
 * `children` (a warning or a hint) inside the same label. The input takes
 * every other prop; spell checking is off.
 */
export function TextField({
  label,
  children,
  ref,
  ...input
}: { label: string; children?: ReactNode; ref?: Ref<HTMLInputElement> } & InputHTMLAttributes<HTMLInputElement>) {
  return (
    <label className="block">
      <span className={labelClass}>{label}</span>
      <input ref={ref} spellCheck={false} {...input} />
      {children}
    </label>
  );
}

/**
 * A checkbox of a dialog with its text beside it, the whole line clickable;
 * `small` for one inside a row of fields. A disabled one is shown faint.
 * `className` places the line; the input takes every other prop.
 */
export function CheckField({
  label,
  small = false,
  className = "",
  ...input
}: { label: ReactNode; small?: boolean } & Omit<InputHTMLAttributes<HTMLInputElement>, "type">) {
  const size = small ? "gap-1.5 text-xs" : "gap-2.5 text-[0.8125rem]";
  const tone = input.disabled ? "cursor-not-allowed text-yoll-text-faint" : `cursor-pointer ${small ? "text-yoll-text-muted" : "text-yoll-text"}`;
  return (
    <label className={`flex items-center ${size} ${tone} ${className}`}>
      <input type="checkbox" {...input} className={`${checkboxClass} disabled:cursor-not-allowed`} />
      {label}
    </label>
  );
}
