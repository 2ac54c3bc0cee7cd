import { Monitor, Moon, Sun } from "lucide-react";
import { useSettingsStore, TERMINAL_FONTS } from "../../stores/settingsStore";
import { useUIStore, type Theme } from "../../stores/uiStore";
import { LOCALES, localeNames, useI18n, useTranslation } from "../../i18n";
import { terminalFontFamily } from "../../terminal/emulator/fonts";
import { FONT_SIZES, FONT_WEIGHTS, LETTER_SPACINGS, LINE_HEIGHTS } from "./choices";
import { FontSizePicker, OptionStrip, SegmentedChoice, SettingGroup, SettingRow, ToggleSwitch } from "./controls";

/** Theme, language, interface size, tab bar, and the terminal's font settings with a preview. */
export function AppearanceTab() {
  const { t } = useTranslation();
  const theme = useUIStore((s) => s.theme);
  const setTheme = useUIStore((s) => s.setTheme);
  const locale = useI18n((s) => s.locale);
  const setLocale = useI18n((s) => s.setLocale);
  const s = useSettingsStore();

  return (
    <>
      <SettingGroup title={t("appearance.application")} id="application">
        <SettingRow label={t("appearance.theme")} description={t("appearance.themeDesc")} id="theme">
          <SegmentedChoice<Theme>
            choices={[
              { value: "light", label: t("appearance.light"), icon: Sun },
              { value: "dark", label: t("appearance.dark"), icon: Moon },
              { value: "system", label: t("appearance.system"), icon: Monitor },
            ]}
            value={theme}
            onChange={setTheme}
          />
        </SettingRow>
        <SettingRow label={t("appearance.language")} description={t("appearance.languageDesc")} id="language">
          <SegmentedChoice
            choices={LOCALES.map((l) => ({ value: l as string, label: localeNames[l] }))}
            value={locale}
            onChange={setLocale}
          />
        </SettingRow>
        <SettingRow
          label={t("appearance.interfaceScale")}
          description={t("appearance.interfaceScaleDesc")}
          id="interfaceFontSize"
        >
          <FontSizePicker sizes={FONT_SIZES} value={s.interfaceFontSize} onChange={s.setInterfaceFontSize} />
        </SettingRow>
        <SettingRow label={t("sidebarSettings.showTabBar")} description={t("sidebarSettings.showTabBarDesc")} id="showTabBar">
          <ToggleSwitch on={s.showTabBar} onChange={s.setShowTabBar} label={t("sidebarSettings.showTabBar")} />
        </SettingRow>
      </SettingGroup>

      <SettingGroup title={t("appearance.terminal")} id="terminal">
        <SettingRow label={t("appearance.focusOnClick")} description={t("appearance.focusOnClickDesc")} id="focusOnClick">
          <ToggleSwitch on={s.focusOnClick} onChange={s.setFocusOnClick} label={t("appearance.focusOnClick")} />
        </SettingRow>
        <SettingRow label={t("appearance.fontFamily")} description={t("appearance.fontFamilyDesc")} id="terminalFont">
          <SegmentedChoice
            choices={TERMINAL_FONTS.map((name) => ({
              value: name as string,
              label: name === "System default" ? t("appearance.systemDefault") : name,
            }))}
            value={s.terminalFont}
            onChange={s.setTerminalFont}
          />
        </SettingRow>
        <SettingRow label={t("appearance.fontWeight")} description={t("appearance.fontWeightDesc")} id="fontWeight">
          <OptionStrip choices={FONT_WEIGHTS} value={s.fontWeight} onChange={(v) => s.setFontWeight(Number(v))} />
        </SettingRow>
        <SettingRow
          label={t("appearance.boldFontWeight")}
          description={t("appearance.boldFontWeightDesc")}
          id="boldFontWeight"
        >
          <OptionStrip choices={FONT_WEIGHTS} value={s.boldFontWeight} onChange={(v) => s.setBoldFontWeight(Number(v))} />
        </SettingRow>
        <SettingRow label={t("appearance.fontSize")} description={t("appearance.fontSizeDesc")} id="terminalFontSize">
          <FontSizePicker sizes={FONT_SIZES} value={s.terminalFontSize} onChange={s.setTerminalFontSize} />
        </SettingRow>
        <SettingRow label={t("appearance.lineHeight")} description={t("appearance.lineHeightDesc")} id="lineHeight">
          <OptionStrip choices={LINE_HEIGHTS} value={s.lineHeight} onChange={(v) => s.setLineHeight(Number(v))} />
        </SettingRow>
        <SettingRow
          label={t("appearance.letterSpacing")}
          description={t("appearance.letterSpacingDesc")}
          id="letterSpacing"
        >
          <OptionStrip choices={LETTER_SPACINGS} value={s.letterSpacing} onChange={(v) => s.setLetterSpacing(Number(v))} />
        </SettingRow>
      </SettingGroup>

      <TerminalPreview />
    </>
  );
}

/**
 * Sample text in the terminal's own font stack and metrics, so it shows the
 * font the terminal really uses (a font the system lacks falls back the same
 * way in both).
 */
function TerminalPreview() {
  const { t } = useTranslation();
  const terminalFont = useSettingsStore((s) => s.terminalFont);
  const fontSize = useSettingsStore((s) => s.terminalFontSize);
  const fontWeight = useSettingsStore((s) => s.fontWeight);
  const lineHeight = useSettingsStore((s) => s.lineHeight);
  const letterSpacing = useSettingsStore((s) => s.letterSpacing);
  const prompt = "text-yoll-text-faint";
  return (
    <section className="mb-7 last:mb-0" data-setting-group="preview">
      <h3 className="mb-2 px-0.5 text-[0.6875rem] font-semibold uppercase tracking-[0.08em] text-yoll-text-faint">
        {t("appearance.preview")}
      </h3>
      <div
        className="overflow-x-auto whitespace-pre rounded-lg border border-yoll-border bg-yoll-bg px-4 py-3.5 text-yoll-text"
        style={{
          fontFamily: terminalFontFamily(terminalFont),
          fontSize: `${fontSize}px`,
          fontWeight,
          lineHeight,
          letterSpacing: `${letterSpacing}px`,
        }}
        data-terminal-preview
      >
        <div className={prompt}>$ font-check --sample</div>
        <div>AaBbCc 1234567890 il1I O0 [] {"{}"} () &lt;&gt; !@#$%^&amp;*</div>
        <div>agjpqy AGJPQY _-+=|/:;,.?~</div>
        <div className={`${prompt} mt-2.5`}>$ cargo test --workspace</div>
        <div>
          test result: <span className="text-yoll-success">ok</span>. 847 passed; 0 failed; finished in 0.8s
        </div>
        <div className={prompt}>$ npm audit</div>
        <div>
          found <span className="text-yoll-success">0</span> vulnerabilities
        </div>
      </div>
    </section>
  );
}
