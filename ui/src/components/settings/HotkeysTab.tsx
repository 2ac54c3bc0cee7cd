import { useTranslation } from "../../i18n";
import { formatShortcut } from "../../lib/shortcuts";
import { boundShortcuts } from "../../hooks/useGlobalHotkeys";
import { HOTKEY_GROUPS } from "./choices";
import { HotkeyRow, SettingGroup } from "./controls";

/** The global shortcuts, for reading; only those the page has bound are listed. */
export function HotkeysTab() {
  const { t } = useTranslation();
  return (
    <>
      {HOTKEY_GROUPS.map((group) => {
        const lines = group.lines.filter((line) => boundShortcuts.has(line.shortcut));
        if (lines.length === 0) return null;
        return (
          <SettingGroup key={group.titleKey} title={t(group.titleKey)} id={group.titleKey}>
            {lines.map((line) => (
              <HotkeyRow
                key={line.key}
                label={line.n === undefined ? t(line.labelKey) : t(line.labelKey, { n: line.n })}
                keys={formatShortcut(line.key)}
              />
            ))}
          </SettingGroup>
        );
      })}
    </>
  );
}
