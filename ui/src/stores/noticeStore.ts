// What the user must hear of that went wrong away from where they acted: the
// settings file could not be read or saved, a start-up step of the back end
// failed (the back end keeps those for every page start: `list_notices`, and
// sends later ones as "app:notice"). Each notice has a key; showing a key
// again replaces its text, so a failure that repeats is said once.
import { create } from "zustand";
import { invoke, listen } from "../lib/shell";

export interface Notice {
  key: string;
  /** The text as it stands (the back end's), or a translation's key and values. */
  text: string | { id: string; values?: Record<string, string | number> };
}

export interface NoticeState {
  notices: Notice[];
  /** Shows `text` under `key`, in the place of an earlier notice of the key. */
  show: (key: string, text: Notice["text"]) => void;
  /** Takes the notice of `key` away (the user closed it, or what it said is over). */
  dismiss: (key: string) => void;
}

export const useNoticeStore = create<NoticeState>()((set, get) => ({
  notices: [],
  show: (key, text) => {
    const notices = get().notices;
    const at = notices.findIndex((n) => n.key === key);
    if (at >= 0 && JSON.stringify(notices[at]!.text) === JSON.stringify(text)) return;
    const next = [...notices];
    if (at >= 0) next[at] = { key, text };
    else next.push({ key, text });
    set({ notices: next });
  },
  dismiss: (key) => {
    const notices = get().notices;
    if (notices.some((n) => n.key === key)) set({ notices: notices.filter((n) => n.key !== key) });
  },
}));

/** The back end's notices: those it kept, then each one it sends. Never rejects. */
export async function followBackendNotices(): Promise<void> {
  const show = (text: unknown) => {
    if (typeof text === "string" && text) useNoticeStore.getState().show(`backend:${text}`, text);
  };
  await listen<{ text?: unknown }>("app:notice", (e) => show(e.payload?.text)).catch(() => undefined);
  const kept = await invoke<unknown>("list_notices").catch(() => []);
  if (Array.isArray(kept)) kept.forEach(show);
}
