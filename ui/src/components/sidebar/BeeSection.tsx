import { memo, useState, type ComponentType } from "react";
import { ChevronRight, Plus } from "lucide-react";
import type { Bee } from "../../stores/beeStore";
import { useSettingsStore } from "../../stores/settingsStore";
import { useTranslation } from "../../i18n";
import { captionFor } from "../../hooks/useGlobalHotkeys";
import { BeeRow, type ShownBee } from "./BeeRow";

export interface BeeSectionProps extends BeeRowActions {
  name: string;
  icon: ComponentType<{ className?: string }>;
  bees: Bee[];
  activeBeeId: string | null;
  /**
   * Each bee's number among its project's bees, the n of the Mod+n that
   * selects it (lib/beeOrder.ts), whatever the filter shows.
   */
  numberOf: ReadonlyMap<string, number>;
  onAdd?: () => void;
  addLabel?: string;
}

/** What a row can do to its bee; one set of functions serves every row of a section. */
export interface BeeRowActions {
  onSelectBee: (id: string) => void;
  onStartBee: (id: string) => void;
  onStopBee: (id: string) => void;
  onRestartBee: (id: string) => void;
  onRemoveBee: (id: string) => void;
  onRenameBee: (id: string, name: string) => void;
}

interface SectionRowProps extends BeeRowActions, ShownBee {
  /** The last entry of the list: its connector's vertical line stops at it. */
  last: boolean;
}

/**
 * One bee's row, drawn again only when what it shows changes: the section
 * hands every row the same action functions, so a status or name change of
 * one bee leaves the other rows as they are.
 */
const SectionRow = memo(function SectionRow({ last, ...row }: SectionRowProps) {
  return (
    <TreeItem last={last}>
      <RowOfBee {...row} />
    </TreeItem>
  );
});

/** The row itself, apart from its connector (which changes when a row is added below it). */
const RowOfBee = memo(function RowOfBee({
  id,
  onSelectBee,
  onStartBee,
  onStopBee,
  onRestartBee,
  onRemoveBee,
  onRenameBee,
  ...shown
}: Omit<SectionRowProps, "last">) {
  return (
    <BeeRow
      id={id}
      {...shown}
      onClick={() => onSelectBee(id)}
      onStart={() => onStartBee(id)}
      onStop={() => onStopBee(id)}
      onRestart={() => onRestartBee(id)}
      onRemove={() => onRemoveBee(id)}
      onRename={(newName) => onRenameBee(id, newName)}
    />
  );
});

/** An entry behind the tree connector, whose vertical line stops at the last entry. */
function TreeItem({ last, children }: { last: boolean; children: React.ReactNode }) {
  return (
    <div className="relative pl-4">
      <span aria-hidden className={`absolute left-[7px] top-0 w-px bg-yoll-border ${last ? "h-3.5" : "h-full"}`} />
      <span aria-hidden className="absolute left-[7px] top-3.5 h-px w-2 bg-yoll-border" />
      {children}
    </div>
  );
}

/** The caption of Mod+n for the first nine bees; none for the others. */
const shortcutOf = (n: number | undefined): string | undefined =>
  n !== undefined && n <= 9 ? captionFor("jumpToBee", String(n)) : undefined;

export function BeeSection({
  name,
  icon: Icon,
  bees,
  activeBeeId,
  numberOf,
  onAdd,
  addLabel,
  ...actions
}: BeeSectionProps) {
  const { t } = useTranslation();
  const hideEmpty = useSettingsStore((s) => s.hideEmptySections);
  const [collapsed, setCollapsed] = useState(false);
  if (hideEmpty && bees.length === 0) return null;

  const running = bees.filter((b) => b.status === "running").length;
  const own = bees.filter((b) => !b.id.startsWith("queen/"));
  const subAgents = bees.filter((b) => b.id.startsWith("queen/"));

  const count = own.length + (subAgents.length > 0 ? subAgents.length + 1 : 0);
  const row = (bee: Bee, index: number) => (
    <SectionRow
      key={bee.id}
      last={index === count - 1}
      id={bee.id}
      name={bee.name}
      command={bee.command}
      status={bee.status}
      shortcut={shortcutOf(numberOf.get(bee.id))}
      isActive={bee.id === activeBeeId}
      {...actions}
    />
  );

  const rows: React.ReactNode[] = own.map((bee, i) => row(bee, i));
  if (subAgents.length > 0) {
    rows.push(
      <TreeItem key="sub-agents" last={false}>
        <div className="pb-0.5 pl-2 pt-1.5 text-[0.625rem] font-medium uppercase tracking-wider text-yoll-text-faint">
          {t("sidebar.subAgents")}
        </div>
      </TreeItem>,
    );
    rows.push(...subAgents.map((bee, i) => row(bee, own.length + 1 + i)));
  }

  return (
    <div className="mt-1" data-bee-section={name}>
      <button
        type="button"
        className="flex h-6 w-full items-center gap-1.5 rounded px-1 text-yoll-text-faint transition-colors hover:text-yoll-text-muted"
        onClick={() => setCollapsed((c) => !c)}
      >
        <ChevronRight className={`h-3 w-3 shrink-0 transition-transform ${collapsed ? "" : "rotate-90"}`} />
        <Icon className="h-3 w-3 shrink-0" />
        <span className="text-[0.625rem] font-semibold uppercase tracking-wider">{name}</span>
        <span className="mx-1 h-px flex-1 bg-yoll-border" />
        <span className="font-mono text-[0.625rem]" data-section-count>
          {running > 0 ? `${running}/${bees.length}` : bees.length}
        </span>
      </button>
      {!collapsed && (
        <div className="pl-1.5">
          {rows.length > 0 && <div className="relative">{rows}</div>}
          {onAdd && (
          <button
            type="button"
            className="ml-4 flex h-6 items-center gap-1.5 rounded px-2 text-[0.75rem] text-yoll-text-faint transition-colors hover:bg-yoll-surface-hover hover:text-yoll-text-muted"
            onClick={onAdd}
            data-section-add
          >
            <Plus className="h-3 w-3" />
            <span>{addLabel}</span>
          </button>
          )}
        </div>
      )}
    </div>
  );
}
