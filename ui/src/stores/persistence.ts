// The theme (UI store) and the language (locale store) are saved in the
// settings document beside the settings store's own fields. This module
// carries them there and back, so that none of the three stores calls
// another: a change of either is saved at once, and loading the document
// puts the saved values into effect.
import { persistExtraSettings, readPersistedSettings } from "./settingsStore";
import { applyTheme, useUIStore, type Theme } from "./uiStore";
import { useI18n } from "../i18n";

// Set while the document's own theme is put into effect: it is not saved back.
let applyingDocument = false;

/** Saves the theme whenever it changes and the language whenever it is set; returns the stop. */
export function persistThemeAndLocale(): () => void {
  const stopTheme = useUIStore.subscribe((s, prev) => {
    if (s.theme !== prev.theme && !applyingDocument) persistExtraSettings({ theme: s.theme });
  });
  const stopLocale = useI18n.subscribe((s) => persistExtraSettings({ locale: s.locale }));
  return () => {
    stopTheme();
    stopLocale();
  };
}

/**
 * Reads the settings document and puts it into effect: the settings store's
 * fields, then the language (which is saved again at once), then the theme
 * (applied without saving). Never rejects.
 */
export async function loadPersistedSettings(): Promise<void> {
  const saved = await readPersistedSettings();
  if (!saved) return;
  try {
    if (saved.locale) useI18n.getState().setLocale(saved.locale);
    if (saved.theme) {
      applyingDocument = true;
      try {
        useUIStore.setState({ theme: saved.theme as Theme });
      } finally {
        applyingDocument = false;
      }
      applyTheme(saved.theme);
    }
  } catch (e) {
    console.error("Failed to apply settings:", e);
  }
}
