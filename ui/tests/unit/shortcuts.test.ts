import { afterEach, describe, expect, it, vi } from "vitest";

// The platform is read once when the module loads, so each case loads it anew.
async function loadOn(platform: string) {
  vi.resetModules();
  vi.stubGlobal("navigator", { ...navigator, platform });
  return import("../../src/lib/shortcuts");
}

afterEach(() => {
  vi.unstubAllGlobals();
});

describe("shortcut captions", () => {
  it.each([
    ["Linux x86_64", false, "Ctrl+", "Ctrl+1", "Ctrl+Shift+W"],
    ["Win32", false, "Ctrl+", "Ctrl+1", "Ctrl+Shift+W"],
    ["MacIntel", true, "⌘", "⌘1", "⌘⇧W"],
  ])("on %s", async (platform, mac, mod, digit, shifted) => {
    const s = await loadOn(platform);
    expect(s.isMacPlatform).toBe(mac);
    expect(s.modKeyLabel).toBe(mod);
    expect(s.formatShortcut("1")).toBe(digit);
    expect(s.formatShortcut("Shift+W")).toBe(shifted);
  });
});
