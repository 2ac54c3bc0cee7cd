// Translations: the locale store, the lookup with English fallback and the
// placeholder filling. Components use `useTranslation`; other code `translate`.
// The chosen language is saved by stores/persistence.ts.
import { useMemo } from "react";
import { create } from "zustand";
import { en } from "./en";
import { pt } from "./pt";
import { es } from "./es";

export type Locale = "en" | "pt" | "es";
export type TranslationKey = keyof typeof en;
export type TranslateValues = Record<string, string | number>;
export type TFunction = (key: TranslationKey | (string & {}), values?: TranslateValues) => string;

export const dictionaries: Record<Locale, Record<string, string>> = { en, pt, es };

export const localeNames: Record<Locale, string> = {
  en: "English",
  pt: "Português",
  es: "Español",
};

export const LOCALES: readonly Locale[] = ["en", "pt", "es"];

export interface I18nState {
  locale: string;
  setLocale: (locale: string) => void;
}

export const useI18n = create<I18nState>()((set) => ({
  locale: "en",
  setLocale: (locale) => set({ locale }),
}));

/** Looks a key up in a locale (English, then the key itself as fallback) and fills placeholders. */
export function translateIn(locale: string, key: string, values?: TranslateValues): string {
  const dict = Object.prototype.hasOwnProperty.call(dictionaries, locale)
    ? dictionaries[locale as Locale]
    : undefined;
  let text =
    (dict && Object.prototype.hasOwnProperty.call(dict, key) ? dict[key] : undefined) ??
    (Object.prototype.hasOwnProperty.call(en, key) ? (en as Record<string, string>)[key] : undefined) ??
    key;
  if (values) {
    for (const [name, value] of Object.entries(values)) {
      const ph = `{${name}}`;
      const at = text.indexOf(ph);
      if (at >= 0) text = text.slice(0, at) + String(value) + text.slice(at + ph.length);
    }
  }
  return text;
}

/** Translates in the locale current at the moment of the call. */
export const translate: TFunction = (key, values) => translateIn(useI18n.getState().locale, key, values);

/** The translate function for the current locale; re-renders on a language change. */
export function useTranslation(): { t: TFunction; locale: string } {
  const locale = useI18n((s) => s.locale);
  return useMemo(() => {
    const t: TFunction = (key, values) => translateIn(locale, key, values);
    return { t, locale };
  }, [locale]);
}
