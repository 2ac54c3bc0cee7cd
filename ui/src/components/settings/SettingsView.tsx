// The settings view: a header, six tabs and the active tab's page, over the
// main area while the UI store's view shows it. It holds no settings of its
// own: every control reads and writes a store.
import { useEffect, useRef, useState, type ComponentType } from "react";
import { X } from "lucide-react";
import { useUIStore } from "../../stores/uiStore";
import { useTranslation, type TranslationKey } from "../../i18n";
import { AppearanceTab } from "./AppearanceTab";
import { NotificationsTab } from "./NotificationsTab";
import { SidebarSettingsTab } from "./SidebarSettingsTab";
import { HotkeysTab } from "./HotkeysTab";
import { AgentsTab } from "./AgentsTab";
import { IntegrationsTab } from "./IntegrationsTab";

export type SettingsTabId = "appearance" | "notifications" | "sidebar" | "hotkeys" | "agents" | "integrations";

export const settingsTabs: readonly { id: SettingsTabId; label: TranslationKey; content: ComponentType }[] = [
  { id: "appearance", label: "settings.appearance", content: AppearanceTab },
  { id: "notifications", label: "settings.notifications", content: NotificationsTab },
  { id: "sidebar", label: "settings.sidebar", content: SidebarSettingsTab },
  { id: "hotkeys", label: "settings.hotkeys", content: HotkeysTab },
  { id: "agents", label: "settings.agents", content: AgentsTab },
  { id: "integrations", label: "settings.integrations", content: IntegrationsTab },
];

export function SettingsView() {
  const { t } = useTranslation();
  const [active, setActive] = useState<SettingsTabId>("appearance");
  const rootRef = useRef<HTMLDivElement>(null);

  // Escape closes the view from anywhere, also from a text field or the tool editor.
  useEffect(() => {
    const onKey = (e: KeyboardEvent) => {
      if (e.key !== "Escape") return;
      e.preventDefault();
      useUIStore.getState().closeSettings();
    };
    window.addEventListener("keydown", onKey);
    return () => window.removeEventListener("keydown", onKey);
  }, []);

  // Take the focus from the terminal underneath, so that keys come here.
  useEffect(() => {
    rootRef.current?.focus({ preventScroll: true });
  }, []);

  const Content = settingsTabs.find((tab) => tab.id === active)!.content;
  return (
    <div
      ref={rootRef}
      tabIndex={-1}
      className="absolute inset-0 z-20 flex flex-col bg-yoll-bg outline-none"
      data-settings-view
      data-tab={active}
    >
      <div className="shrink-0 border-b border-yoll-border px-8">
        <div className="mx-auto flex max-w-3xl items-center justify-between pb-3 pt-5">
          <h1 className="text-lg font-semibold tracking-tight text-yoll-text">{t("settings.title")}</h1>
          <button
            type="button"
            className="flex items-center gap-1.5 rounded-md py-1 pl-2 pr-1.5 text-yoll-text-faint transition-colors hover:bg-yoll-surface-hover hover:text-yoll-text"
            onClick={() => useUIStore.getState().closeSettings()}
            data-settings-close
          >
            <span className="font-mono text-[0.6875rem]">Esc</span>
            <X className="h-4 w-4" />
          </button>
        </div>
        <div className="mx-auto -mb-px flex max-w-3xl gap-5 overflow-x-auto" role="tablist">
          {settingsTabs.map((tab) => {
            const selected = tab.id === active;
            return (
              <button
                key={tab.id}
                type="button"
                role="tab"
                aria-selected={selected}
                onClick={() => setActive(tab.id)}
                className={`whitespace-nowrap border-b-2 pb-2.5 pt-1 text-[0.8125rem] transition-[color] ${
                  selected
                    ? "border-yoll-accent font-medium text-yoll-text"
                    : "border-transparent text-yoll-text-faint hover:text-yoll-text-muted"
                }`}
                data-settings-tab={tab.id}
              >
                {t(tab.label)}
              </button>
            );
          })}
        </div>
      </div>
      <div className="min-h-0 flex-1 overflow-y-auto px-8 py-7" data-settings-content>
        <div className="mx-auto max-w-3xl">
          <Content key={active} />
        </div>
      </div>
    </div>
  );
}
