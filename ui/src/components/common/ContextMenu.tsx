import { useEffect, useLayoutEffect, useRef, useState } from "react";
import { ChevronRight } from "lucide-react";
import { useLayer } from "../../hooks/useLayer";

export interface ContextMenuItem {
  label: string;
  action: () => void;
  shortcut?: string;
  danger?: boolean;
  disabled?: boolean;
  separator?: boolean;
  children?: ContextMenuItem[];
}

interface OpenMenu {
  x: number;
  y: number;
  items: ContextMenuItem[];
}

type Opener = (menu: OpenMenu) => void;

// The mounted ContextMenu puts its opener here each time it is drawn.
let menuOpener: Opener | null = null;

/**
 * Opens the page's context menu at the pointer position (window pixels) with
 * these entries, replacing an open one. Does nothing while no ContextMenu is mounted.
 */
export function openContextMenu(x: number, y: number, items: ContextMenuItem[]): void {
  menuOpener?.({ x, y, items });
}

export const MENU_MIN_WIDTH = 190;
const ENTRY_HEIGHT = 32;

/**
 * Where the menu's top-left corner goes: pulled left and up so that it fits the
 * window, but never past the window's left or top edge (a long menu in a short
 * window starts at the top and runs off the bottom rather than the top).
 */
export function menuPosition(
  x: number,
  y: number,
  entryCount: number,
  innerWidth: number,
  innerHeight: number,
): { left: number; top: number } {
  const left = Math.min(x, innerWidth - 188);
  const top = Math.min(y, innerHeight - ENTRY_HEIGHT * entryCount - 8);
  return { left: Math.max(0, left), top: Math.max(0, top) };
}

function hasChildren(item: ContextMenuItem): boolean {
  return !!item.children && item.children.length > 0;
}

const entryBase =
  "flex h-8 w-full items-center gap-3 rounded-md px-2.5 text-left text-[0.8125rem] leading-none outline-none transition-colors";

function entryClass(item: ContextMenuItem, highlighted = false): string {
  if (item.disabled) return `${entryBase} cursor-default text-yoll-text-faint opacity-50`;
  if (item.danger) return `${entryBase} text-yoll-error hover:bg-yoll-error/10`;
  return `${entryBase} text-yoll-text-muted hover:bg-yoll-surface-hover hover:text-yoll-text ${
    highlighted ? "bg-yoll-surface-hover text-yoll-text" : ""
  }`;
}

function Divider() {
  return <div role="separator" className="mx-1.5 my-1 h-px bg-yoll-border" />;
}

function ShortcutCaption({ text }: { text?: string }) {
  if (!text) return null;
  return (
    <span className="ml-auto shrink-0 pl-4 font-mono text-[0.6875rem] text-yoll-text-faint">{text}</span>
  );
}

interface SubmenuProps {
  item: ContextMenuItem;
  close: () => void;
}

/** An entry with a submenu that opens on hover (120 ms) and closes 200 ms after leaving. */
function ContextSubmenuItem({ item, close }: SubmenuProps) {
  const [open, setOpen] = useState(false);
  const timer = useRef<number | null>(null);

  const clearTimer = () => {
    if (timer.current !== null) {
      window.clearTimeout(timer.current);
      timer.current = null;
    }
  };
  const schedule = (next: boolean, delay: number) => {
    clearTimer();
    timer.current = window.setTimeout(() => {
      timer.current = null;
      setOpen(next);
    }, delay);
  };
  useEffect(() => clearTimer, []);

  return (
    <div
      className="relative"
      onMouseEnter={() => schedule(true, 120)}
      onMouseLeave={() => schedule(false, 200)}
    >
      <button
        type="button"
        role="menuitem"
        aria-haspopup="menu"
        aria-expanded={open}
        disabled={item.disabled}
        className={entryClass(item, open)}
        onClick={() => {
          if (item.disabled) return;
          item.action();
          close();
        }}
      >
        <span className="truncate">{item.label}</span>
        <ShortcutCaption text={item.shortcut} />
        <ChevronRight className={`h-3.5 w-3.5 shrink-0 ${item.shortcut ? "" : "ml-auto"}`} />
      </button>
      {open && (
        <div
          role="menu"
          data-submenu
          className="absolute left-full top-0 z-[1001] ml-1 min-w-[160px] rounded-lg border border-yoll-border bg-yoll-surface p-1 shadow-xl shadow-black/30"
          onMouseEnter={clearTimer}
          onMouseLeave={() => schedule(false, 200)}
        >
          {item.children!.map((child, i) =>
            child.separator ? (
              <Divider key={i} />
            ) : (
              <button
                key={i}
                type="button"
                role="menuitem"
                disabled={child.disabled}
                className={entryClass({ ...child, danger: false })}
                onClick={() => {
                  if (child.disabled) return;
                  close();
                  child.action();
                }}
              >
                <span className="truncate">{child.label}</span>
              </button>
            ),
          )}
        </div>
      )}
    </div>
  );
}

/** The page's one context menu; placed once by the App root. */
export function ContextMenu() {
  const [menu, setMenu] = useState<OpenMenu | null>(null);
  const ref = useRef<HTMLDivElement>(null);

  // The open menu is a layer over the page: Escape closes it, and no key
  // reaches what lies behind it (the terminal that had the keyboard).
  useLayer(ref, { modal: false, open: menu !== null, onEscape: () => setMenu(null) });

  // Put the opener in the page-wide slot on every draw.
  menuOpener = setMenu;
  useLayoutEffect(() => {
    menuOpener = setMenu;
    return () => {
      if (menuOpener === setMenu) menuOpener = null;
    };
  }, []);

  useEffect(() => {
    if (!menu) return;
    const onPress = (e: MouseEvent) => {
      if (ref.current && e.target instanceof Node && ref.current.contains(e.target)) return;
      setMenu(null);
    };
    // Capture phase, so that elements that stop their events (the terminal) still close it.
    document.addEventListener("mousedown", onPress, true);
    return () => document.removeEventListener("mousedown", onPress, true);
  }, [menu]);

  if (!menu) return null;
  const close = () => setMenu(null);
  const { left, top } = menuPosition(menu.x, menu.y, menu.items.length, window.innerWidth, window.innerHeight);

  return (
    <div
      ref={ref}
      role="menu"
      data-context-menu
      className="fixed z-[1000] min-w-[190px] rounded-lg border border-yoll-border bg-yoll-surface p-1 shadow-xl shadow-black/30"
      style={{ left, top }}
      onContextMenu={(e) => e.preventDefault()}
    >
      {menu.items.map((item, i) => {
        if (item.separator) return <Divider key={i} />;
        if (hasChildren(item)) return <ContextSubmenuItem key={i} item={item} close={close} />;
        return (
          <button
            key={i}
            type="button"
            role="menuitem"
            disabled={item.disabled}
            className={entryClass(item)}
            onClick={() => {
              if (item.disabled) return;
              close();
              item.action();
            }}
          >
            <span className="truncate">{item.label}</span>
            <ShortcutCaption text={item.shortcut} />
          </button>
        );
      })}
    </div>
  );
}
