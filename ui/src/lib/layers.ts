// The layers open over the page: the palette, the changes panel, every
// dialog, and the menus (the context menu, the workspace menu, the branch
// list). The one that opened last is on top. While any is open the keys
// belong to it: the global key handler (hooks/useGlobalHotkeys.ts) lets no
// shortcut act behind it, lets no key reach what lies behind it, gives
// Escape to the top layer alone and keeps Tab inside a modal one. When a
// layer closes, the keyboard goes back to where it was before it opened, or
// to the terminal shown.

export interface Layer {
  /** The layer's box: key presses inside it are its own. */
  element: () => HTMLElement | null;
  /** A modal layer keeps Tab and Shift+Tab inside itself. */
  modal: boolean;
  /** Escape while this layer is on top. */
  onEscape: () => void;
}

interface OpenLayer extends Layer {
  /** What had the keyboard when the layer opened. */
  before: HTMLElement | null;
}

const stack: OpenLayer[] = [];

/** The layer on top, if any is open. */
export function topLayer(): Layer | undefined {
  return stack[stack.length - 1];
}

/** How many layers are open (for tests). */
export function openLayerCount(): number {
  return stack.length;
}

const focusedElement = (): HTMLElement | null =>
  document.activeElement instanceof HTMLElement && document.activeElement !== document.body ? document.activeElement : null;

/** Focuses the element; true when it took the focus (a hidden or gone one does not). */
function tryFocus(el: Element | null | undefined): boolean {
  if (!(el instanceof HTMLElement) || !el.isConnected) return false;
  el.focus({ preventScroll: true });
  return document.activeElement === el;
}

/** Focuses a layer's box itself (made focusable by script only when it is not). */
function focusBox(box: HTMLElement | null): boolean {
  if (box && !box.hasAttribute("tabindex")) box.tabIndex = -1;
  return tryFocus(box);
}

/** Puts the keyboard into the terminal shown in the main area; false when none is shown. */
export function focusVisibleTerminal(): boolean {
  return tryFocus(document.querySelector("[data-pane-layer][data-visible] .xterm-helper-textarea"));
}

/**
 * After an action that leaves the keyboard nowhere (a button that went away,
 * a field that closed): the terminal shown gets it, once the page has been
 * drawn again. A focus the action put somewhere stays there.
 */
export function focusTerminalIfLost(): void {
  setTimeout(() => {
    if (stack.length === 0 && focusedElement() === null) focusVisibleTerminal();
  }, 0);
}

/** Keys typed here go somewhere: a terminal, a text field or an editable element. */
function takesText(el: HTMLElement): boolean {
  return el instanceof HTMLTextAreaElement || el instanceof HTMLInputElement || el.isContentEditable;
}

/** The keyboard where it belongs once the layers over the page have changed. */
function settleFocus(closed: OpenLayer): void {
  const now = focusedElement();
  const top = stack[stack.length - 1];
  // A layer that is still open keeps a focus inside it; an action that put
  // the focus somewhere on purpose (a field, a new terminal) keeps it too.
  if (now && now.isConnected && (!top || top.element()?.contains(now))) return;
  if (top) {
    if (top.element()?.contains(closed.before ?? null) && tryFocus(closed.before)) return;
    if (top.modal) focusBox(top.element());
    return;
  }
  if (closed.before && takesText(closed.before) && tryFocus(closed.before)) return;
  if (focusVisibleTerminal()) return;
  tryFocus(closed.before);
}

/**
 * Opens a layer on top of the others; returns its close, which takes it off
 * (wherever it lies in the stack) and puts the keyboard back.
 */
export function openLayer(layer: Layer): () => void {
  const open: OpenLayer = { ...layer, before: focusedElement() };
  stack.push(open);
  let closed = false;
  return () => {
    if (closed) return;
    closed = true;
    const at = stack.indexOf(open);
    if (at >= 0) stack.splice(at, 1);
    // Once the layer's elements have left the page, and once the event that
    // closed it is done with (a press beside a dialog moves the focus after
    // its handlers have run).
    setTimeout(() => settleFocus(open), 0);
  };
}

const FOCUSABLE =
  'a[href], button:not([disabled]), input:not([disabled]):not([type="hidden"]), select:not([disabled]), textarea:not([disabled]), [tabindex]:not([tabindex="-1"])';

function focusablesIn(box: HTMLElement): HTMLElement[] {
  return [...box.querySelectorAll<HTMLElement>(FOCUSABLE)].filter((el) => el.getClientRects().length > 0);
}

/**
 * Tab and Shift+Tab inside a modal layer: from the last element to the first
 * and back, and into the layer from anywhere outside it. True when it moved
 * the focus itself.
 */
export function keepTabInside(layer: Layer, e: KeyboardEvent): boolean {
  const box = layer.element();
  if (!box) return false;
  const items = focusablesIn(box);
  const now = document.activeElement;
  const inside = now instanceof Node && box.contains(now);
  let target: HTMLElement | null = null;
  if (items.length === 0) target = box;
  else if (!inside) target = e.shiftKey ? items[items.length - 1]! : items[0]!;
  else if (!e.shiftKey && now === items[items.length - 1]) target = items[0]!;
  else if (e.shiftKey && (now === items[0] || now === box)) target = items[items.length - 1]!;
  if (!target) return false;
  if (target === box) focusBox(box);
  else target.focus({ preventScroll: true });
  return true;
}
