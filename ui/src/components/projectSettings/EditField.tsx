// A field that edits a value in place: it takes the focus when it appears,
// Enter ends the edit by leaving it, Escape marks the edit cancelled first.
// `onEnd` (its blur) reads `cancelled` to tell a save from a cancel.
import type { InputHTMLAttributes, RefObject } from "react";

export function EditField({
  value,
  onChange,
  onEnd,
  cancelled,
  ...input
}: {
  value: string;
  onChange: (text: string) => void;
  onEnd: () => void;
  cancelled: RefObject<boolean>;
} & Omit<InputHTMLAttributes<HTMLInputElement>, "value" | "onChange" | "onBlur" | "onKeyDown">) {
  return (
    <input
      autoFocus
      value={value}
      spellCheck={false}
      onChange={(e) => onChange(e.target.value)}
      onBlur={onEnd}
      onKeyDown={(e) => {
        if (e.key === "Enter") {
          e.preventDefault();
          e.currentTarget.blur();
        } else if (e.key === "Escape") {
          e.preventDefault();
          cancelled.current = true;
          e.currentTarget.blur();
        }
      }}
      {...input}
    />
  );
}
