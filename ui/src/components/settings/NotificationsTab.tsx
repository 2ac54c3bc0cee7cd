import { useState } from "react";
import { invoke } from "../../lib/shell";
import { useSettingsStore, type SettingsData, type SettingsState } from "../../stores/settingsStore";
import { useTranslation, type TranslationKey } from "../../i18n";
import { SettingGroup, SettingRow, ToggleSwitch } from "./controls";

interface Switch {
  key: keyof SettingsData;
  label: TranslationKey;
  description: TranslationKey;
  set: (on: boolean) => void;
}

const store = (): SettingsState => useSettingsStore.getState();

/**
 * The hook switch: the new value is stored first, then the back end installs
 * or removes the Claude Code hook. Only a change of this switch does so. When
 * the back end fails, the switch goes back to what the hook is (unless it was
 * switched again meanwhile) and `onError` gets the reason.
 */
export function setHookNotifications(on: boolean, onError: (error: string | null) => void = () => undefined): void {
  store().setNotifyOnHook(on);
  onError(null);
  invoke("set_claude_hook", { enabled: on }).catch((e) => {
    console.error("Failed to update Claude hook:", e);
    if (store().notifyOnHook === on) store().setNotifyOnHook(!on);
    onError(String(e));
  });
}

const EVENTS: Switch[] = [
  { key: "notifyOnCrash", label: "notifications.onCrash", description: "notifications.onCrashDesc", set: (on) => store().setNotifyOnCrash(on) },
  {
    key: "notifyOnAgentComplete",
    label: "notifications.onAgentComplete",
    description: "notifications.onAgentCompleteDesc",
    set: (on) => store().setNotifyOnAgentComplete(on),
  },
  { key: "notifyOnBell", label: "notifications.onBell", description: "notifications.onBellDesc", set: (on) => store().setNotifyOnBell(on) },
  { key: "notifyOnHook", label: "notifications.onHook", description: "notifications.onHookDesc", set: setHookNotifications },
];
const BEHAVIOR: Switch[] = [
  {
    key: "notifyOnlyWhenHidden",
    label: "notifications.onlyWhenHidden",
    description: "notifications.onlyWhenHiddenDesc",
    set: (on) => store().setNotifyOnlyWhenHidden(on),
  },
  { key: "notifySound", label: "notifications.sound", description: "notifications.soundDesc", set: (on) => store().setNotifySound(on) },
];

/** Which desktop notifications the page raises, and when. */
export function NotificationsTab() {
  const { t } = useTranslation();
  const s = useSettingsStore();
  const [hookError, setHookError] = useState<string | null>(null);
  const rows = (list: Switch[]) =>
    list.map(({ key, label, description, set }) => {
      const hook = key === "notifyOnHook";
      return (
        <SettingRow
          key={key}
          label={t(label)}
          description={t(description)}
          error={hook && hookError ? t("notifications.onHookFailed", { error: hookError }) : undefined}
          id={key}
        >
          <ToggleSwitch
            on={s[key] === true}
            onChange={hook ? (on) => setHookNotifications(on, setHookError) : set}
            label={t(label)}
          />
        </SettingRow>
      );
    });
  return (
    <>
      <SettingGroup title={t("notifications.events")} id="events">
        {rows(EVENTS)}
      </SettingGroup>
      <SettingGroup title={t("notifications.behavior")} id="behavior">
        {rows(BEHAVIOR)}
      </SettingGroup>
    </>
  );
}
