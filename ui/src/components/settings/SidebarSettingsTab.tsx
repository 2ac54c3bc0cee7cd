import { useSettingsStore, type TokenDisplayMode } from "../../stores/settingsStore";
import { useTranslation, type TFunction } from "../../i18n";
import {
  PROCESS_CPU_THRESHOLDS,
  PROCESS_MEM_THRESHOLDS,
  PROJECT_CPU_THRESHOLDS,
  PROJECT_MEM_THRESHOLDS,
  TOKEN_DISPLAY_MODES,
  type LabelledChoice,
} from "./choices";
import { OptionStrip, SettingGroup, SettingRow, ToggleSwitch } from "./controls";

const labelled = (t: TFunction, choices: LabelledChoice<string>[]) =>
  choices.map((c) => ({ label: c.labelKey ? t(c.labelKey) : c.label, value: c.value }));

/** What the sidebar shows: the filter, empty sections, figures and actions on the headers, the footer. */
export function SidebarSettingsTab() {
  const { t } = useTranslation();
  const s = useSettingsStore();
  const toggle = (id: string, label: string, description: string, on: boolean, set: (on: boolean) => void) => (
    <SettingRow label={label} description={description} id={id}>
      <ToggleSwitch on={on} onChange={set} label={label} />
    </SettingRow>
  );
  const strip = (
    id: string,
    label: string,
    description: string,
    choices: LabelledChoice<string>[],
    value: string,
    set: (v: string) => void,
  ) => (
    <SettingRow label={label} description={description} id={id}>
      <OptionStrip choices={labelled(t, choices)} value={value} onChange={(v) => set(String(v))} />
    </SettingRow>
  );

  return (
    <>
      <SettingGroup title={t("sidebarSettings.filter")} id="filter">
        {toggle("showFilter", t("sidebarSettings.showFilter"), t("sidebarSettings.showFilterDesc"), s.showFilter, s.setShowFilter)}
      </SettingGroup>
      <SettingGroup title={t("sidebarSettings.sections")} id="sections">
        {toggle(
          "hideEmptySections",
          t("sidebarSettings.hideEmpty"),
          t("sidebarSettings.hideEmptyDesc"),
          s.hideEmptySections,
          s.setHideEmptySections,
        )}
      </SettingGroup>
      <SettingGroup title={t("sidebarSettings.projectHeaders")} id="projectHeaders">
        {strip(
          "projectCpuThreshold",
          t("sidebarSettings.projectCpu"),
          t("sidebarSettings.showWhenCpu"),
          PROJECT_CPU_THRESHOLDS,
          s.projectCpuThreshold,
          s.setProjectCpuThreshold,
        )}
        {strip(
          "projectMemThreshold",
          t("sidebarSettings.projectMem"),
          t("sidebarSettings.showWhenMem"),
          PROJECT_MEM_THRESHOLDS,
          s.projectMemThreshold,
          s.setProjectMemThreshold,
        )}
        {toggle(
          "showOpenInEditor",
          t("sidebarSettings.openInEditor"),
          t("sidebarSettings.openInEditorDesc"),
          s.showOpenInEditor,
          s.setShowOpenInEditor,
        )}
        {toggle(
          "showOpenInTerminal",
          t("sidebarSettings.openInTerminal"),
          t("sidebarSettings.openInTerminalDesc"),
          s.showOpenInTerminal,
          s.setShowOpenInTerminal,
        )}
        {toggle(
          "showRevealInFinder",
          t("sidebarSettings.revealInFinder"),
          t("sidebarSettings.revealInFinderDesc"),
          s.showRevealInFinder,
          s.setShowRevealInFinder,
        )}
      </SettingGroup>
      <SettingGroup title={t("sidebarSettings.processHeaders")} id="processHeaders">
        {strip(
          "processCpuThreshold",
          t("sidebarSettings.processCpu"),
          t("sidebarSettings.showWhenCpu"),
          PROCESS_CPU_THRESHOLDS,
          s.processCpuThreshold,
          s.setProcessCpuThreshold,
        )}
        {strip(
          "processMemThreshold",
          t("sidebarSettings.processMem"),
          t("sidebarSettings.showWhenMem"),
          PROCESS_MEM_THRESHOLDS,
          s.processMemThreshold,
          s.setProcessMemThreshold,
        )}
        {strip(
          "tokenDisplayMode",
          t("sidebarSettings.tokenDisplay"),
          t("sidebarSettings.tokenDisplayDesc"),
          TOKEN_DISPLAY_MODES,
          s.tokenDisplayMode,
          (v) => s.setTokenDisplayMode(v as TokenDisplayMode),
        )}
      </SettingGroup>
      <SettingGroup title={t("sidebarSettings.footer")} id="footer">
        {toggle(
          "showSettingsFooter",
          t("sidebarSettings.showSettingsFooter"),
          t("sidebarSettings.showSettingsFooterDesc"),
          s.showSettingsFooter,
          s.setShowSettingsFooter,
        )}
      </SettingGroup>
    </>
  );
}
