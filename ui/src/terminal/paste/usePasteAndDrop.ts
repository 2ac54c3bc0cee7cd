// Paste and drop: the clipboard's image path or text with Ctrl+V, copying a
// selection with Mod+C, clipboard images on a Mac, and dropped files typed
// into the visible pane as paths.
import { useEffect, useRef, type RefObject } from "react";
import type { Terminal } from "@xterm/xterm";
import { invoke, onDragDropEvent } from "../../lib/shell";
import { useBeeStore } from "../../stores/beeStore";
import { isMacLike, type KeyRule } from "../keys/keyMap";
import { writeToBee } from "../../lib/beeActions";
import { pasteKeys } from "./pasteKeys";
import { isImagePath, quotePathForShell } from "./shellPaths";

/** A drop this soon after the last one a pane handled is ignored. */
export const DROP_GAP_MS = 500;

/** The clipboard's image as a path, else its text, pasted into the emulator. */
async function pasteFromClipboard(paste: (text: string) => void): Promise<void> {
  try {
    const path = await invoke<string>("read_clipboard_image");
    if (path) {
      paste(path);
      return;
    }
  } catch {
    /* no image: try text */
  }
  try {
    let text = "";
    try {
      text = (await navigator.clipboard?.readText()) ?? "";
    } catch {
      text = "";
    }
    if (!text) text = await invoke<string>("read_clipboard_text");
    if (text) paste(text);
  } catch {
    /* nothing to paste */
  }
}

export function usePasteAndDrop({
  terminal,
  boxRef,
  beeId,
  isVisible,
}: {
  terminal: Terminal | null;
  boxRef: RefObject<HTMLDivElement | null>;
  beeId: string;
  isVisible: boolean;
}): { keys: KeyRule[] } {
  const termRef = useRef(terminal);
  termRef.current = terminal;
  const beeIdRef = useRef(beeId);
  beeIdRef.current = beeId;
  const visibleRef = useRef(isVisible);
  visibleRef.current = isVisible;
  const lastDropRef = useRef(0);

  const pasteText = (text: string) => termRef.current?.paste(text);

  // Image paste on a Mac: the first image item of the clipboard is saved and its path pasted.
  useEffect(() => {
    const box = boxRef.current;
    if (!isMacLike || !box || !terminal) return;
    const onPaste = (e: ClipboardEvent) => {
      const items = e.clipboardData?.items;
      if (!items) return;
      for (let i = 0; i < items.length; i++) {
        const item = items[i];
        if (!item.type.startsWith("image/")) continue;
        const file = item.getAsFile();
        if (!file) continue;
        e.preventDefault();
        e.stopPropagation();
        const extension = item.type.slice("image/".length) === "png" ? "png" : "jpg";
        void (async () => {
          try {
            const data = Array.from(new Uint8Array(await file.arrayBuffer()));
            const path = await invoke<string>("save_clipboard_image", { data, extension });
            terminal.paste(path);
          } catch (err) {
            console.error("Failed to paste image:", err);
          }
        })();
        break;
      }
    };
    box.addEventListener("paste", onPaste, true);
    return () => box.removeEventListener("paste", onPaste, true);
  }, [terminal, boxRef]);

  // Dropped files: only the visible pane acts.
  useEffect(() => {
    let unlisten: (() => void) | null = null;
    let gone = false;
    const handle = async (paths: string[]) => {
      const now = Date.now();
      if (now - lastDropRef.current < DROP_GAP_MS) return;
      lastDropRef.current = now;
      const unique = Array.from(new Set(paths));
      const escaped: string[] = [];
      for (const path of unique) {
        if (isImagePath(path)) {
          try {
            const copy = await invoke<string>("copy_file_to_temp", { sourcePath: path });
            try {
              await invoke("copy_image_to_clipboard", { path: copy });
            } catch {
              /* the path is pasted all the same */
            }
            termRef.current?.paste(copy);
            continue;
          } catch {
            /* no copy: typed like any other path */
          }
        }
        escaped.push(quotePathForShell(path));
      }
      if (escaped.length > 0) writeToBee(beeIdRef.current, escaped.join(" "));
    };
    onDragDropEvent((e) => {
      const payload = e.payload;
      if (!visibleRef.current || payload.type !== "drop" || !payload.paths || payload.paths.length === 0) return;
      void handle(payload.paths);
    })
      .then((fn) => {
        if (gone) fn();
        else unlisten = fn;
      })
      .catch(() => undefined);
    return () => {
      gone = true;
      unlisten?.();
    };
  }, []);

  const keys = pasteKeys({
    selection: () => {
      const term = termRef.current;
      return term && term.hasSelection() ? term.getSelection() : null;
    },
    clearSelection: () => termRef.current?.clearSelection(),
    copy: (text) => {
      navigator.clipboard?.writeText(text).catch(() => undefined);
    },
    paste: () => void pasteFromClipboard(pasteText),
    isAgent: () => useBeeStore.getState().bees[beeIdRef.current]?.type === "agent",
  });

  return { keys };
}
