import { afterEach, beforeEach, describe, expect, it, vi } from "vitest";
import { dictionaries, localeNames, translate, translateIn, useI18n } from "../../src/i18n";
import { en } from "../../src/i18n/en";
import { installFakeBridge, removeFakeBridge, resetStores, type FakeBridge } from "./fakeBridge";

const placeholders = (text: string) => [...text.matchAll(/\{(\w+)\}/g)].map((m) => m[1]).sort();

describe("dictionaries", () => {
  const enKeys = Object.keys(en);

  it("hold the same 352 keys in every language", () => {
    expect(enKeys).toHaveLength(352);
    for (const dict of Object.values(dictionaries)) expect(Object.keys(dict).sort()).toEqual([...enKeys].sort());
  });

  it("use the same placeholders for a key in every language, none twice", () => {
    for (const key of enKeys) {
      const expected = placeholders(en[key as keyof typeof en]);
      expect(new Set(expected).size, key).toBe(expected.length);
      for (const [loc, dict] of Object.entries(dictionaries)) expect(placeholders(dict[key]!), `${loc} ${key}`).toEqual(expected);
    }
  });

  it("keep the product words and the words bee and workspace", () => {
    for (const key of enKeys) {
      const text = en[key as keyof typeof en];
      for (const word of ["Quorvala", "Yoll", "yoll.yml", "Zudar"]) {
        if (!text.includes(word)) continue;
        for (const [loc, dict] of Object.entries(dictionaries)) expect(dict[key], `${loc} ${key}`).toContain(word);
      }
    }
    expect(dictionaries.pt["sidebar.filter"]).toBe("Filtrar bees...");
    expect(dictionaries.es["workspace.onboarding.title"]).toBe("Crea tu primer workspace");
    expect(dictionaries.pt["workspace.onboarding.create"]).toBe("Criar workspace");
  });

  it("have no empty text", () => {
    for (const [loc, dict] of Object.entries(dictionaries))
      for (const [k, v] of Object.entries(dict)) expect(v.trim(), `${loc} ${k}`).not.toBe("");
  });

  it("names the three languages", () => {
    expect(localeNames).toEqual({ en: "English", pt: "Português", es: "Español" });
  });
});

describe("translate", () => {
  let fake: FakeBridge;
  beforeEach(() => {
    vi.useFakeTimers();
    fake = installFakeBridge();
    resetStores();
  });
  afterEach(() => {
    vi.clearAllTimers();
    vi.useRealTimers();
    removeFakeBridge();
  });

  it.each([
    ["en", "project.runningCount", { count: 2, total: 5 }, "2/5 Running"],
    ["pt", "project.runningCount", { count: 2, total: 5 }, "2/5 Rodando"],
    ["es", "changes.filesChanged", { count: 3 }, "3 archivo(s) modificado(s)"],
    ["pt", "notifications.crashTitle", { name: "build" }, "build falhou"],
    ["en", "confirm.removeWarning", { name: "Dev" }, 'Remove "Dev" from this project?'],
    // Values go in as they stand, "$&" and braces included.
    ["en", "palette.focus", { name: "$& {name}" }, "Focus: $& {name}"],
    ["fr", "status.running", undefined, "Running"],
    ["pt", "no.such.key", undefined, "no.such.key"],
  ])("%s %s", (locale, key, values, expected) => {
    expect(translateIn(locale, key, values as Record<string, string | number> | undefined)).toBe(expected);
  });

  it("falls back to English for a key a language lacks", () => {
    const saved = dictionaries.pt["menu.start"];
    delete (dictionaries.pt as Record<string, string>)["menu.start"];
    try {
      expect(translateIn("pt", "menu.start")).toBe("Start");
    } finally {
      dictionaries.pt["menu.start"] = saved!;
    }
  });

  it("setLocale switches at once and saves the locale with the document", async () => {
    useI18n.getState().setLocale("es");
    expect(translate("status.stopped")).toBe("Detenido");
    await Promise.resolve();
    const saves = fake.callsOf("save_settings");
    expect(saves).toHaveLength(1);
    expect(JSON.parse(String(saves[0]!.json)).locale).toBe("es");
  });
});
