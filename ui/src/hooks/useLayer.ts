// A component's part in the stack of layers over the page (lib/layers.ts).
import { useLayoutEffect, useRef, type RefObject } from "react";
import { openLayer } from "../lib/layers";

/**
 * Keeps the element's layer open while `open` holds (from the component's
 * first drawing by default): the keys are its own, Escape runs `onEscape`
 * while it is on top, and a modal one keeps Tab inside itself.
 */
export function useLayer(
  ref: RefObject<HTMLElement | null>,
  { modal, onEscape, open = true }: { modal: boolean; onEscape: () => void; open?: boolean },
): void {
  const escape = useRef(onEscape);
  escape.current = onEscape;
  useLayoutEffect(() => {
    if (!open) return;
    return openLayer({ element: () => ref.current, modal, onEscape: () => escape.current() });
  }, [open, modal, ref]);
}
