import { afterEach, beforeEach, describe, expect, it, vi } from "vitest";
import {
  canNotify,
  initNotifications,
  notificationTexts,
  notifyAgentComplete,
  notifyBell,
  notifyCrash,
  resetNotifications,
} from "../../src/lib/notifications";
import { useSettingsStore } from "../../src/stores/settingsStore";
import { translate, useI18n } from "../../src/i18n";
import { flush, installFakeBridge, removeFakeBridge, resetStores, type FakeBridge } from "./fakeBridge";

let fake: FakeBridge;
let focused: boolean;
const sources = { settings: () => useSettingsStore.getState(), translate };

beforeEach(() => {
  vi.useFakeTimers();
  fake = installFakeBridge();
  resetStores();
  resetNotifications();
  focused = false;
  vi.spyOn(document, "hasFocus").mockImplementation(() => focused);
});
afterEach(() => {
  vi.clearAllTimers();
  vi.useRealTimers();
  removeFakeBridge();
});

describe("desktop notifications", () => {
  it("a crash notifies only while the window is in the background", async () => {
    await initNotifications(sources);
    focused = true;
    notifyCrash("build", 1, "shop");
    expect(fake.notifications).toEqual([]);
    focused = false;
    notifyCrash("build", 1, "shop");
    expect(fake.notifications).toEqual([{ title: "build crashed", body: "Exited with code 1 · shop" }]);
  });

  it("follows each occasion's switch and the current language", async () => {
    await initNotifications(sources);
    notifyBell("dev", "shop");
    expect(fake.notifications).toEqual([]);
    useSettingsStore.getState().setNotifyOnBell(true);
    useSettingsStore.getState().setNotifyOnAgentComplete(false);
    notifyBell("dev", "shop");
    notifyAgentComplete("Claude", "shop");
    useI18n.setState({ locale: "pt" });
    notifyCrash("build", 2, "shop");
    expect(fake.notifications).toEqual([
      { title: "dev needs attention", body: "Terminal bell · shop" },
      { title: "build falhou", body: "Saiu com o código 2 · shop" },
    ]);
  });

  it("without permission nothing is ever shown", async () => {
    fake.permission = "denied";
    await initNotifications(sources);
    expect(canNotify()).toBe(false);
    notifyCrash("x", 1, "p");
    fake.emit("hook:notify", { title: "Quorvala", body: "" });
    expect(fake.notifications).toEqual([]);
  });

  it("shows hook messages as they came, behind their switch", async () => {
    await initNotifications(sources);
    await flush();
    fake.emit("hook:notify", { title: "Quorvala", body: "" });
    useSettingsStore.getState().setNotifyOnHook(false);
    fake.emit("hook:notify", { title: "hidden", body: "" });
    expect(fake.notifications).toEqual([{ title: "Quorvala", body: "" }]);
  });

  it("passes texts as plain text, control characters dropped", async () => {
    expect(notificationTexts("<b>x</b>\u0007", "a <i>b</i> & c\nd")).toEqual({
      title: "<b>x</b>",
      body: "a <i>b</i> & c\nd",
    });
    await initNotifications(sources);
    fake.emit("hook:notify", { title: "T", body: "<a href='x'>y</a>" });
    expect(fake.notifications[0]!.body).toBe("<a href='x'>y</a>");
  });

  it("settles the permission once", async () => {
    await Promise.all([initNotifications(sources), initNotifications(sources)]);
    expect(fake.listenerCount("hook:notify")).toBe(1);
  });
});
