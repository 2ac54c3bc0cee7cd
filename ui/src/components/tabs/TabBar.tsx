// The strip over the terminal area with one tab per bee of the active
// project, for switching between them quickly. Its menu starts, stops and
// removes bees on the page only: yoll.yml is never written from here.
import { memo, useCallback, useEffect, useLayoutEffect, useMemo, useRef, useState, type ReactNode } from "react";
import { useBeeStore } from "../../stores/beeStore";
import { useProjectStore } from "../../stores/projectStore";
import { selectActiveBeeId, useUIStore } from "../../stores/uiStore";
import { confirmRemoval, removeFromPage, requestRestart, requestStart, stopBee } from "../../lib/beeActions";
import { captionFor } from "../../hooks/useGlobalHotkeys";
import { useTranslation } from "../../i18n";
import { openContextMenu, type ContextMenuItem } from "../common/ContextMenu";
import { StatusDot } from "../common/StatusDot";
import { RenameField } from "../common/RenameField";
import { numberedBees } from "../../lib/beeOrder";
import { focusVisibleTerminal } from "../../lib/layers";

async function removeTab(beeId: string): Promise<void> {
  const bee = useBeeStore.getState().bees[beeId];
  if (bee && (await confirmRemoval(bee))) removeFromPage(beeId);
}

export function TabBar() {
  const { t } = useTranslation();
  const bees = useBeeStore((s) => s.bees);
  const activeProjectId = useProjectStore((s) => s.activeProjectId);
  const activeBeeId = useUIStore(selectActiveBeeId);
  const [renaming, setRenaming] = useState<string | null>(null);

  const tabs = useMemo(() => numberedBees(bees, activeProjectId), [bees, activeProjectId]);
  // The same function at every drawing, so that a tab is drawn again only when it changes.
  const menuRef = useRef<(e: React.MouseEvent, beeId: string) => void>(() => undefined);
  const onMenu = useCallback((e: React.MouseEvent, beeId: string) => menuRef.current(e, beeId), []);

  // A tab that goes away while renamed ends the rename.
  if (renaming !== null && !tabs.some((b) => b.id === renaming)) setRenaming(null);

  // The strip scrolls sideways: the active tab is brought into view, and a
  // mouse wheel that turns up and down scrolls it too.
  const strip = useRef<HTMLDivElement>(null);
  const shown = tabs.length > 1;
  useLayoutEffect(() => {
    const el = strip.current;
    const tab = el?.querySelector("[data-tab][data-active]");
    if (!el || !tab) return;
    const box = el.getBoundingClientRect();
    const at = tab.getBoundingClientRect();
    if (at.left < box.left) el.scrollLeft -= box.left - at.left;
    else if (at.right > box.right) el.scrollLeft += Math.min(at.right - box.right, at.left - box.left);
  }, [activeBeeId, shown, tabs.length]);
  useEffect(() => {
    const el = strip.current;
    if (!el) return;
    const onWheel = (e: WheelEvent) => {
      if (e.deltaY === 0 || Math.abs(e.deltaX) >= Math.abs(e.deltaY) || el.scrollWidth <= el.clientWidth) return;
      e.preventDefault();
      el.scrollLeft += e.deltaMode === WheelEvent.DOM_DELTA_LINE ? e.deltaY * 16 : e.deltaY;
    };
    el.addEventListener("wheel", onWheel, { passive: false });
    return () => el.removeEventListener("wheel", onWheel);
  }, [shown]);

  if (!shown) return null;

  const openMenu = (e: React.MouseEvent, beeId: string) => {
    e.preventDefault();
    e.stopPropagation();
    const bee = useBeeStore.getState().bees[beeId];
    if (!bee) return;
    const running = bee.status === "running";
    const items: ContextMenuItem[] = [{ label: t("menu.rename"), action: () => setRenaming(bee.id) }];
    if (running) {
      items.push({ label: t("menu.restart"), action: () => requestRestart(bee.id) });
      items.push({ label: t("menu.stop"), action: () => stopBee(bee.id), danger: true });
    } else {
      // Started where it is: the tab is not selected.
      items.push({ label: t("menu.start"), action: () => requestStart(bee.id) });
    }
    items.push({ label: "", action: () => undefined, separator: true });
    items.push({
      label: running ? t("menu.stopAndRemove") : t("menu.remove"),
      action: () => void removeTab(bee.id),
      danger: true,
    });
    openContextMenu(e.clientX, e.clientY, items);
  };
  menuRef.current = openMenu;

  return (
    <div
      ref={strip}
      className="flex h-[32px] shrink-0 items-stretch overflow-x-auto overflow-y-hidden border-b border-yoll-border bg-yoll-surface [scrollbar-width:none]"
      role="tablist"
      data-tab-bar
    >
      {tabs.map((bee, i) => (
        <Tab
          key={bee.id}
          id={bee.id}
          name={bee.name}
          status={bee.status}
          active={bee.id === activeBeeId}
          caption={i < 9 ? captionFor("jumpToBee", String(i + 1)) : undefined}
          onMenu={onMenu}
          renameField={
            renaming === bee.id ? (
              <RenameField
                name={bee.name}
                onRename={(name) => useBeeStore.getState().renameBee(bee.id, name, true)}
                onDone={() => setRenaming(null)}
                className="w-[100px] rounded border border-yoll-accent bg-yoll-bg px-1 text-[0.75rem] text-yoll-text outline-none"
                data-tab-rename
              />
            ) : null
          }
        />
      ))}
    </div>
  );
}

interface TabProps {
  id: string;
  name: string;
  status: string;
  active: boolean;
  caption?: string;
  onMenu: (e: React.MouseEvent, beeId: string) => void;
  /** The rename field in place of the name, while this tab is renamed. */
  renameField: ReactNode | null;
}

/** One bee's tab, drawn again only when what it shows changes. */
const Tab = memo(function Tab({ id, name, status, active, caption, onMenu, renameField }: TabProps) {
  return (
    <div
      role="tab"
      aria-selected={active}
      className={`group relative flex shrink-0 cursor-pointer items-center gap-2 border-r border-yoll-border px-3 text-[0.75rem] transition-colors ${
        active ? "bg-yoll-bg text-yoll-text" : "text-yoll-text-muted hover:bg-yoll-surface-hover hover:text-yoll-text"
      }`}
      onClick={() => {
        // The tab already shown: back to typing in its terminal.
        if (active) focusVisibleTerminal();
        else useUIStore.getState().setActiveBee(id);
      }}
      onContextMenu={(e) => onMenu(e, id)}
      data-tab={id}
      data-status={status}
      data-active={active || undefined}
    >
      {active && <span aria-hidden className="absolute inset-x-0 top-0 h-0.5 bg-yoll-accent" />}
      <StatusDot status={status} size={8} />
      {renameField ?? (
        <span className={`max-w-[100px] truncate ${active ? "font-medium" : ""}`} title={name} data-tab-name>
          {name}
        </span>
      )}
      {caption && (
        <span className="font-mono text-[0.625rem] text-yoll-text-faint" data-tab-caption>
          {caption}
        </span>
      )}
    </div>
  );
});
