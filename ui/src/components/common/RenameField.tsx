// The field that renames a bee in place, in the sidebar row and in its tab:
// it opens with the name selected; Enter or leaving it saves the name without
// surrounding blanks (a blank or unchanged name saves nothing), Escape cancels.
// `onDone` ends the rename either way; the keyboard then goes back to the
// terminal shown, unless the user put it somewhere else.
import { useRef, useState, type InputHTMLAttributes } from "react";
import { EditField } from "../projectSettings/EditField";
import { focusTerminalIfLost } from "../../lib/layers";

export function RenameField({
  name,
  onRename,
  onDone,
  ...input
}: {
  name: string;
  onRename: (name: string) => void;
  onDone: () => void;
} & Omit<InputHTMLAttributes<HTMLInputElement>, "value" | "onChange" | "onBlur" | "onKeyDown">) {
  const [draft, setDraft] = useState(name);
  const cancelled = useRef(false);
  return (
    <EditField
      value={draft}
      onChange={setDraft}
      cancelled={cancelled}
      onFocus={(e) => e.currentTarget.select()}
      onClick={(e) => e.stopPropagation()}
      onEnd={() => {
        onDone();
        focusTerminalIfLost();
        const text = draft.trim();
        if (!cancelled.current && text !== "" && text !== name) onRename(text);
      }}
      {...input}
    />
  );
}
