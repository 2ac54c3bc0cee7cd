import { afterEach, beforeEach, describe, expect, it, vi } from "vitest";
import {
  buildSettingsDocument,
  DEFAULT_AGENT_TOOLS,
  defaultSettings,
  persistExtraSettings,
  savesHeldBack,
  useSettingsStore,
} from "../../src/stores/settingsStore";
import { useNoticeStore } from "../../src/stores/noticeStore";
import { translate } from "../../src/i18n";
import { useUIStore } from "../../src/stores/uiStore";
import { loadPersistedSettings } from "../../src/stores/persistence";
import { useI18n } from "../../src/i18n";
import { flush, installFakeBridge, removeFakeBridge, resetStores, type FakeBridge } from "./fakeBridge";

let fake: FakeBridge;

beforeEach(() => {
  vi.useFakeTimers();
  fake = installFakeBridge();
  resetStores();
  vi.clearAllTimers();
  persistExtraSettings({}); // no extras change; clears nothing but keeps the module state explicit
  fake.clearCalls();
});
afterEach(() => {
  vi.clearAllTimers();
  vi.useRealTimers();
  removeFakeBridge();
});

// The settings document's keys, in the order the document lists them.
const DOCUMENT_KEYS = [
  "workspaces",
  "activeWorkspaceId",
  "agentTools",
  "tokenTrackingEnabled",
  "tokenDisplayMode",
  "queenMcpPort",
  "openProjectPaths",
  "interfaceFontSize",
  "focusOnClick",
  "terminalFont",
  "fontWeight",
  "boldFontWeight",
  "terminalFontSize",
  "lineHeight",
  "letterSpacing",
  "notifyOnCrash",
  "notifyOnAgentComplete",
  "notifyOnBell",
  "notifyOnHook",
  "notifyOnlyWhenHidden",
  "notifySound",
  "showFilter",
  "hideEmptySections",
  "projectCpuThreshold",
  "projectMemThreshold",
  "showOpenInEditor",
  "showOpenInTerminal",
  "showRevealInFinder",
  "processCpuThreshold",
  "processMemThreshold",
  "showSettingsFooter",
  "showTabBar",
];

// The notices shown, as the user reads them.
const noticeTexts = () =>
  useNoticeStore.getState().notices.map((n) => (typeof n.text === "string" ? n.text : translate(n.text.id, n.text.values)));

const saved = () => fake.callsOf("save_settings").map((a) => JSON.parse(String(a.json)) as Record<string, unknown>);

async function load(doc: unknown) {
  fake.reply("load_settings", typeof doc === "string" ? doc : JSON.stringify(doc));
  await loadPersistedSettings();
}

describe("saving", () => {
  it("writes the whole document 500 ms after the last change of a burst", () => {
    const s = useSettingsStore.getState();
    s.setShowFilter(false);
    vi.advanceTimersByTime(300);
    s.setNotifyOnBell(true);
    vi.advanceTimersByTime(499);
    expect(saved()).toHaveLength(0);
    vi.advanceTimersByTime(1);
    expect(saved()).toHaveLength(1);
    const doc = saved()[0]!;
    expect(Object.keys(doc)).toEqual(DOCUMENT_KEYS);
    expect(doc.showFilter).toBe(false);
    expect(doc.notifyOnBell).toBe(true);
    expect(String(fake.callsOf("save_settings")[0]!.json)).toBe(JSON.stringify(doc, null, 2));
  });

  it("keeps theme and locale, drops unknown keys", async () => {
    await load({ theme: "light", locale: "pt", someOldKey: 1, showFilter: false });
    fake.clearCalls();
    vi.advanceTimersByTime(500);
    const doc = saved().at(-1)!;
    expect(doc.theme).toBe("light");
    expect(doc.locale).toBe("pt");
    expect(doc).not.toHaveProperty("someOldKey");
    expect(Object.keys(doc).slice(-2)).toEqual(["theme", "locale"]);
  });

  it("a theme change and a sidebar change within a second both land in the document", () => {
    useUIStore.getState().setTheme("dark");
    useSettingsStore.getState().setHideEmptySections(true);
    expect(saved()[0]!.theme).toBe("dark");
    vi.advanceTimersByTime(500);
    const doc = saved().at(-1)!;
    expect(doc.theme).toBe("dark");
    expect(doc.hideEmptySections).toBe(true);
  });

  it("says a run of refused saves once, keeps the change, and takes the notice back once a save goes through", async () => {
    const change = async (on: boolean) => {
      useSettingsStore.getState().setShowTabBar(on);
      vi.advanceTimersByTime(500);
      await flush();
    };
    fake.reject("save_settings", "IO error: No space left on device (os error 28)");
    await change(false);
    await change(true);
    useUIStore.getState().setTheme("light"); // saved at once
    await flush();
    expect(saved()).toHaveLength(3);
    expect(noticeTexts()).toEqual([
      "Settings could not be saved: IO error: No space left on device (os error 28). Your changes stay in effect while Quorvala runs, and are saved again at the next change.",
    ]);
    // Closed by the user: the failures that follow in the same run say nothing more.
    useNoticeStore.getState().dismiss(useNoticeStore.getState().notices[0]!.key);
    await change(false);
    expect(noticeTexts()).toEqual([]);
    expect(useSettingsStore.getState().showTabBar).toBe(false);
    // A save that goes through ends the run; the next failure is said again.
    fake.reply("save_settings", null);
    await change(true);
    fake.reject("save_settings", "IO error: Is a directory (os error 21)");
    await change(false);
    expect(noticeTexts()).toHaveLength(1);
    expect(noticeTexts()[0]).toContain("IO error: Is a directory (os error 21)");
    fake.reply("save_settings", null);
    await change(true);
    expect(noticeTexts()).toEqual([]);
  });
});

describe("loading", () => {
  it("without a document keeps the defaults, writes nothing and says nothing; a change is saved", async () => {
    fake.reject("load_settings", "Config error: Failed to read settings: No such file or directory (os error 2)");
    await loadPersistedSettings();
    vi.advanceTimersByTime(2000);
    expect(saved()).toHaveLength(0);
    expect(useSettingsStore.getState().workspaces).toEqual([]);
    expect(noticeTexts()).toEqual([]);
    useSettingsStore.getState().setShowTabBar(false);
    vi.advanceTimersByTime(500);
    expect(saved()).toHaveLength(1);
  });

  // The document is there but could not be read: what the page holds is not
  // the user's settings, so no change, theme or language is saved over it.
  it.each([
    ["Config error: Failed to read settings: Permission denied (os error 13)"],
    ["Config error: Failed to read settings: Is a directory (os error 21)"],
  ])("says a document that cannot be read (%s) and saves nothing over it", async (error) => {
    fake.reject("load_settings", error);
    await loadPersistedSettings();
    expect(savesHeldBack()).toBe(true);
    useSettingsStore.getState().addWorkspace({ id: "n", name: "New", projectPaths: [] });
    useSettingsStore.getState().setShowTabBar(false);
    useUIStore.getState().setTheme("light");
    useI18n.getState().setLocale("es");
    vi.advanceTimersByTime(2000);
    await flush();
    expect(saved()).toHaveLength(0);
    expect(useSettingsStore.getState().showTabBar).toBe(false);
    expect(noticeTexts()).toHaveLength(1);
    expect(noticeTexts()[0]).toContain(error);
  });

  it("says a document it cannot understand, and saves over it (the back end keeps a copy first)", async () => {
    await load("{ not json");
    expect(noticeTexts()).toHaveLength(1);
    expect(noticeTexts()[0]).toMatch(/^Your settings file could not be understood \(.+\), so the defaults are in use/);
    useSettingsStore.getState().setShowTabBar(false);
    vi.advanceTimersByTime(500);
    expect(saved()).toHaveLength(1);
  });

  it.each([["{ not json"], ["[1,2]"], ['"text"'], ["null"]])("leaves an unreadable document %s alone", async (text) => {
    await load(text);
    vi.advanceTimersByTime(2000);
    expect(saved()).toHaveLength(0);
    expect(useSettingsStore.getState().agentTools).toHaveLength(6);
  });

  it("takes known fields and rewrites the document once", async () => {
    await load({ interfaceFontSize: 12, terminalFont: "Fira Code", notifySound: true });
    const s = useSettingsStore.getState();
    expect([s.interfaceFontSize, s.terminalFont, s.notifySound]).toEqual([12, "Fira Code", true]);
    vi.advanceTimersByTime(500);
    expect(saved()).toHaveLength(1);
  });

  it("treats values of the wrong type as absent", async () => {
    await load({
      workspaces: "oops",
      activeWorkspaceId: 7,
      interfaceFontSize: "big",
      showFilter: "yes",
      terminalFont: 12,
      lineHeight: null,
      openProjectPaths: { a: 1 },
      agentTools: [{ name: "Mine", command: "mine", enabled: "sure" }, 42, null],
      setShowFilter: false,
    });
    const s = useSettingsStore.getState();
    const d = defaultSettings();
    expect(s.workspaces).toEqual([]);
    expect(s.activeWorkspaceId).toBeNull();
    expect(s.interfaceFontSize).toBe(d.interfaceFontSize);
    expect(s.showFilter).toBe(true);
    expect(s.terminalFont).toBe(d.terminalFont);
    expect(s.lineHeight).toBe(1);
    expect(s.openProjectPaths).toEqual([]);
    expect(typeof s.setShowFilter).toBe("function");
    expect(s.agentTools[0]).toEqual({ name: "Mine", command: "mine", defaultArgs: "", enabled: true, detectedType: "" });
    expect(s.agentTools.map((t) => t.name)).toEqual(["Mine", ...DEFAULT_AGENT_TOOLS.map((t) => t.name)]);
  });

  // A hand-edited number outside what its control offers takes the nearest
  // value the control has; values it has stay exactly as written.
  it.each([
    ["interfaceFontSize", 150, 18],
    ["interfaceFontSize", 0, 10],
    ["interfaceFontSize", -3, 10],
    ["interfaceFontSize", 13.4, 13],
    ["terminalFontSize", 0, 10],
    ["terminalFontSize", 1e9, 18],
    ["fontWeight", 950, 900],
    ["fontWeight", 0, 100],
    ["fontWeight", 440, 400],
    ["boldFontWeight", 5000, 900],
    ["lineHeight", 0, 1],
    ["lineHeight", 3, 1.8],
    ["lineHeight", 1.26, 1.3],
    ["lineHeight", 1.2, 1.2],
    ["letterSpacing", -2, 0],
    ["letterSpacing", 0.2, 0],
    ["letterSpacing", 0.3, 0.5],
    ["letterSpacing", 40, 1.3],
    ["queenMcpPort", 70000, 65535],
    ["queenMcpPort", 80, 0],
    ["queenMcpPort", -1, 0],
    ["queenMcpPort", 1000, 1024],
    ["queenMcpPort", 6275.4, 6275],
    ["queenMcpPort", 6275, 6275],
    ["queenMcpPort", 0, 0],
    ["projectCpuThreshold", "5000", "200"],
    ["projectCpuThreshold", "-5", "25"],
    ["projectMemThreshold", "1500", "1000"],
    ["processCpuThreshold", "45", "30"],
    ["processMemThreshold", "never", "never"],
    ["processMemThreshold", "sometimes", "always"],
  ])("holds %s %j to %j", async (key, written, held) => {
    await load({ [key]: written });
    expect(useSettingsStore.getState()[key as keyof ReturnType<typeof defaultSettings>]).toBe(held);
  });

  it("appends default tools missing from a saved list, in default order", async () => {
    const tools = DEFAULT_AGENT_TOOLS.filter((t) => t.name !== "Amp").map((t) => ({ ...t, enabled: false }));
    await load({ agentTools: tools });
    const names = useSettingsStore.getState().agentTools.map((t) => t.name);
    expect(names).toEqual(["Claude", "Codex", "Gemini", "OpenCode", "Cline", "Amp"]);
    expect(useSettingsStore.getState().agentTools.at(-1)!.enabled).toBe(true);
    vi.advanceTimersByTime(500);
    expect((saved().at(-1)!.agentTools as { name: string }[]).map((t) => t.name)).toContain("Amp");
  });

  it("makes the Default workspace from an older document's open projects", async () => {
    await load({ openProjectPaths: ["/a/yoll.yml", "/b/yoll.yml"] });
    const s = useSettingsStore.getState();
    expect(s.workspaces).toEqual([{ id: "default", name: "Default", projectPaths: ["/a/yoll.yml", "/b/yoll.yml"] }]);
    expect(s.activeWorkspaceId).toBe("default");
  });

  it("saves the loaded language again at once, never the loaded theme", async () => {
    await load({ theme: "light" });
    expect(saved()).toHaveLength(0);
    await load({ locale: "pt", theme: "dark" });
    expect(saved()).toHaveLength(1);
    expect(saved()[0]).toMatchObject({ locale: "pt", theme: "dark" });
  });

  it("applies the saved language and theme", async () => {
    await load({ locale: "es", theme: "light" });
    expect(useI18n.getState().locale).toBe("es");
    expect(useUIStore.getState().theme).toBe("light");
    expect(document.documentElement.getAttribute("data-theme")).toBe("light");
    expect(fake.callsOf("window.setTheme").at(-1)).toEqual({ theme: "light" });
  });
});

describe("workspace actions", () => {
  const ws = (id: string, paths: string[] = []) => ({ id, name: id.toUpperCase(), projectPaths: paths });

  it("the first workspace added becomes active", () => {
    const s = useSettingsStore.getState();
    s.addWorkspace(ws("a"));
    s.addWorkspace(ws("b"));
    expect(useSettingsStore.getState().activeWorkspaceId).toBe("a");
  });

  it("never deletes the last workspace; deleting the active one activates the first left", () => {
    const s = useSettingsStore.getState();
    s.addWorkspace(ws("a"));
    s.deleteWorkspace("a");
    expect(useSettingsStore.getState().workspaces).toHaveLength(1);
    s.addWorkspace(ws("b"));
    s.addWorkspace(ws("c"));
    s.setActiveWorkspaceId("b");
    s.deleteWorkspace("b");
    expect(useSettingsStore.getState().workspaces.map((w) => w.id)).toEqual(["a", "c"]);
    expect(useSettingsStore.getState().activeWorkspaceId).toBe("a");
  });

  it("adds a path once and removes it", () => {
    const s = useSettingsStore.getState();
    s.addWorkspace(ws("a", ["/x/yoll.yml"]));
    const before = useSettingsStore.getState().workspaces;
    s.addProjectToWorkspace("a", "/x/yoll.yml");
    s.addOpenProjectPath("/x/yoll.yml");
    s.addOpenProjectPath("/x/yoll.yml");
    expect(useSettingsStore.getState().workspaces).toBe(before);
    expect(useSettingsStore.getState().openProjectPaths).toEqual(["/x/yoll.yml"]);
    s.removeProjectFromWorkspace("a", "/x/yoll.yml");
    s.removeOpenProjectPath("/x/yoll.yml");
    expect(useSettingsStore.getState().workspaces[0]!.projectPaths).toEqual([]);
    expect(useSettingsStore.getState().openProjectPaths).toEqual([]);
  });

  it("document builder puts extras after the fields", () => {
    const text = buildSettingsDocument(defaultSettings(), { theme: "dark", locale: "en" });
    expect(text.endsWith("\n")).toBe(false);
    expect(Object.keys(JSON.parse(text)).slice(-2)).toEqual(["theme", "locale"]);
  });
});
