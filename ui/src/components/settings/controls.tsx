// The row controls every settings tab is built from: groups of rows, switches,
// segmented choices, option strips, option menus, the font size picker and
// key captions.
// Each shows a value it is given and reports a change; none keeps a setting.
import { useEffect, useRef, useState, type ComponentType, type ReactNode } from "react";
import { Check, ChevronDown } from "lucide-react";

/** A heading in small upper-case letters over one bordered box of rows. */
export function SettingGroup({ title, children, id }: { title: string; children: ReactNode; id?: string }) {
  return (
    <section className="mb-7 last:mb-0" data-setting-group={id}>
      <h3 className="mb-2 px-0.5 text-[0.6875rem] font-semibold uppercase tracking-[0.08em] text-yoll-text-faint">
        {title}
      </h3>
      <div className="divide-y divide-yoll-border rounded-lg border border-yoll-border bg-yoll-surface">{children}</div>
    </section>
  );
}

/**
 * Label and description on the left, the control at the right edge (below them
 * when it does not fit); `error`, when given, says below the description why
 * the last change did not take.
 */
export function SettingRow({
  label,
  description,
  error,
  children,
  id,
}: {
  label: string;
  description?: string;
  error?: string;
  children: ReactNode;
  id?: string;
}) {
  return (
    <div className="flex flex-wrap items-center justify-between gap-x-8 gap-y-2.5 px-4 py-3" data-setting={id}>
      <div className="min-w-[12rem] flex-1">
        <div className="text-[0.8125rem] font-medium text-yoll-text">{label}</div>
        {description && <div className="mt-0.5 text-xs leading-snug text-yoll-text-faint">{description}</div>}
        {error && (
          <div className="mt-1 text-xs leading-snug text-yoll-error" data-setting-error>
            {error}
          </div>
        )}
      </div>
      <div className="ml-auto flex shrink-0 items-center">{children}</div>
    </div>
  );
}

/** A pill-shaped switch; a click reports the opposite value. */
export function ToggleSwitch({
  on,
  onChange,
  disabled = false,
  label,
}: {
  on: boolean;
  onChange: (on: boolean) => void;
  disabled?: boolean;
  label?: string;
}) {
  return (
    <button
      type="button"
      role="switch"
      aria-checked={on}
      aria-label={label}
      disabled={disabled}
      onClick={() => onChange(!on)}
      className={`relative inline-flex h-5 w-9 shrink-0 items-center rounded-full transition-colors duration-150 focus-visible:outline-2 focus-visible:outline-offset-2 focus-visible:outline-yoll-accent disabled:cursor-not-allowed disabled:opacity-50 ${
        on ? "bg-yoll-accent" : "bg-yoll-border-hover"
      }`}
      data-switch
      data-on={on || undefined}
    >
      <span
        className={`inline-block h-4 w-4 rounded-full bg-white shadow-sm shadow-black/30 transition-transform duration-150 ${
          on ? "translate-x-[1.125rem]" : "translate-x-0.5"
        }`}
      />
    </button>
  );
}

export interface SegmentChoice<T> {
  value: T;
  label: string;
  icon?: ComponentType<{ className?: string }>;
}

/** Adjoining buttons in one bordered box; the current one on the accent background. */
export function SegmentedChoice<T>({
  choices,
  value,
  onChange,
}: {
  choices: readonly SegmentChoice<T>[];
  value: T;
  onChange: (value: T) => void;
}) {
  return (
    <div className="inline-flex flex-wrap overflow-hidden rounded-md border border-yoll-border bg-yoll-bg" role="radiogroup">
      {choices.map((c, i) => {
        const selected = c.value === value;
        const Icon = c.icon;
        return (
          <button
            key={String(c.value)}
            type="button"
            role="radio"
            aria-checked={selected}
            onClick={() => onChange(c.value)}
            className={`flex items-center gap-1.5 whitespace-nowrap px-3 py-1.5 text-xs transition-colors ${
              i > 0 ? "border-l border-yoll-border" : ""
            } ${
              selected
                ? "bg-yoll-accent font-medium text-yoll-bg"
                : "text-yoll-text-muted hover:bg-yoll-surface-hover hover:text-yoll-text"
            }`}
            data-choice={String(c.value)}
            data-selected={selected || undefined}
          >
            {Icon && <Icon className="h-3.5 w-3.5" />}
            {c.label}
          </button>
        );
      })}
    </div>
  );
}

/** A choice of an option strip: a bare number, or a label with its value. */
export type StripChoice<T> = number | { label: string; value: T };

/** A row of plain text buttons; the current one in the accent colour and medium weight. */
export function OptionStrip<T>({
  choices,
  value,
  onChange,
}: {
  choices: readonly StripChoice<T>[];
  value: T | number;
  onChange: (value: T | number) => void;
}) {
  return (
    <div className="flex flex-wrap items-center gap-0.5" role="radiogroup">
      {choices.map((c) => {
        const v = typeof c === "number" ? c : c.value;
        const label = typeof c === "number" ? String(c) : c.label;
        const selected = v === value;
        return (
          <button
            key={String(v)}
            type="button"
            role="radio"
            aria-checked={selected}
            onClick={() => onChange(v)}
            className={`rounded px-1.5 py-0.5 text-xs tabular-nums transition-colors ${
              selected
                ? "bg-yoll-accent/10 font-medium text-yoll-accent"
                : "text-yoll-text-faint hover:bg-yoll-surface-hover hover:text-yoll-text"
            }`}
            data-choice={String(v)}
            data-selected={selected || undefined}
          >
            {label}
          </button>
        );
      })}
    </div>
  );
}

/** Nine letters "A", each drawn at its own size in pixels (10 to 18). */
export function FontSizePicker({
  sizes,
  value,
  onChange,
}: {
  sizes: readonly number[];
  value: number;
  onChange: (size: number) => void;
}) {
  return (
    <div className="flex items-end gap-0.5" role="radiogroup">
      {sizes.map((size) => {
        const selected = size === value;
        return (
          <button
            key={size}
            type="button"
            role="radio"
            aria-checked={selected}
            title={`${size}px`}
            onClick={() => onChange(size)}
            className={`flex h-7 min-w-[1.375rem] items-end justify-center rounded px-1 pb-1 font-medium leading-none transition-colors ${
              selected
                ? "bg-yoll-accent/10 text-yoll-accent"
                : "text-yoll-text-faint hover:bg-yoll-surface-hover hover:text-yoll-text"
            }`}
            style={{ fontSize: `${size}px` }}
            data-choice={String(size)}
            data-selected={selected || undefined}
          >
            A
          </button>
        );
      })}
    </div>
  );
}

/** A key caption in a small monospace key box. */
export function KeyCaption({ text }: { text: string }) {
  return (
    <kbd className="rounded border border-yoll-border bg-yoll-bg px-1.5 py-0.5 font-mono text-[0.6875rem] text-yoll-text-muted shadow-[inset_0_-1px_0_var(--yoll-border)]">
      {text}
    </kbd>
  );
}

/** A line of the Hotkeys tab: the label on the left, the key caption on the right. */
export function HotkeyRow({ label, keys }: { label: string; keys: string }) {
  return (
    <div className="flex items-center justify-between gap-6 px-4 py-2.5" data-hotkey={keys}>
      <span className="text-[0.8125rem] text-yoll-text">{label}</span>
      <KeyCaption text={keys} />
    </div>
  );
}

/**
 * A button showing the current choice and a chevron; a click opens the list
 * of choices under it (the current one highlighted), picking one or a second
 * click closes it, and so does a press anywhere else.
 */
export function OptionMenu({
  options,
  value,
  onChange,
  id,
}: {
  options: readonly string[];
  value: string;
  onChange: (value: string) => void;
  id?: string;
}) {
  const [open, setOpen] = useState(false);
  const ref = useRef<HTMLDivElement>(null);
  useEffect(() => {
    if (!open) return;
    const onPress = (e: MouseEvent) => {
      if (ref.current && e.target instanceof Node && !ref.current.contains(e.target)) setOpen(false);
    };
    document.addEventListener("mousedown", onPress, true);
    return () => document.removeEventListener("mousedown", onPress, true);
  }, [open]);
  return (
    <div ref={ref} className="relative" data-option-menu={id}>
      <button
        type="button"
        aria-haspopup="listbox"
        aria-expanded={open}
        onClick={() => setOpen((o) => !o)}
        className="flex min-w-[140px] items-center justify-between gap-3 rounded-md border border-yoll-border bg-yoll-bg px-3 py-1.5 text-[0.8125rem] text-yoll-text transition-colors hover:border-yoll-border-hover"
        data-option-value={value}
      >
        <span className="truncate">{value}</span>
        <ChevronDown className={`h-3.5 w-3.5 shrink-0 text-yoll-text-faint transition-transform ${open ? "rotate-180" : ""}`} />
      </button>
      {open && (
        <div
          role="listbox"
          className="absolute right-0 top-full z-30 mt-1 min-w-[140px] rounded-lg border border-yoll-border bg-yoll-surface p-1 shadow-xl shadow-black/30"
        >
          {options.map((option) => {
            const selected = option === value;
            return (
              <button
                key={option}
                type="button"
                role="option"
                aria-selected={selected}
                onClick={() => {
                  onChange(option);
                  setOpen(false);
                }}
                className={`flex w-full items-center gap-2 whitespace-nowrap rounded-md px-2.5 py-1.5 text-left text-[0.8125rem] transition-colors ${
                  selected
                    ? "bg-yoll-accent/10 font-medium text-yoll-accent"
                    : "text-yoll-text-muted hover:bg-yoll-surface-hover hover:text-yoll-text"
                }`}
                data-option={option}
              >
                <Check className={`h-3.5 w-3.5 shrink-0 ${selected ? "" : "invisible"}`} />
                {option}
              </button>
            );
          })}
        </div>
      )}
    </div>
  );
}
