import { afterEach, beforeEach, describe, expect, it, vi } from "vitest";
import { cacheHitRate, cleanSwitchError, tokenText } from "../../src/terminal/statusbar/figures";
import { BRANCH_POLL_MS, folderGitOf, watchFolder } from "../../src/terminal/statusbar/folderGit";
import { handleGlobalKey } from "../../src/hooks/useGlobalHotkeys";
import { useUIStore } from "../../src/stores/uiStore";
import { useBeeStore } from "../../src/stores/beeStore";
import { useProjectStore } from "../../src/stores/projectStore";
import type { TokenUsage } from "../../src/stores/tokenStore";
import { flush, installFakeBridge, removeFakeBridge, resetStores, type FakeBridge } from "./fakeBridge";

const usage = (input: number, cacheRead: number, cacheCreation: number, output: number, cost = 0): TokenUsage => ({
  inputTokens: input,
  outputTokens: output,
  cacheReadTokens: cacheRead,
  cacheCreationTokens: cacheCreation,
  totalCostUsd: cost,
});

describe("token text", () => {
  const big = usage(40_000, 1_000_000, 5_000, 2_500);
  const paid = usage(40_000, 1_000_000, 5_000, 2_500, 1.234);
  it.each([
    ["always, no cost", big, "always", true, "In 1.0M Out 2.5K"],
    ["always, a cost", paid, "always", true, "In 1.0M Out 2.5K · $1.23"],
    ["cost mode, a cost", paid, "cost", true, "$1.23"],
    ["cost mode, no cost: the counts", big, "cost", true, "In 1.0M Out 2.5K"],
    ["a small cost", usage(10, 0, 0, 5, 0.0042), "always", true, "In 10 Out 5 · $0.0042"],
    ["only output counted", usage(0, 0, 0, 1), "always", true, "In 0 Out 1"],
    ["never", paid, "never", true, null],
    ["tracking off", paid, "always", false, null],
    ["no entry", undefined, "always", true, null],
    ["nothing counted yet (cache alone does not count)", usage(0, 500, 500, 0, 0.5), "always", true, null],
  ])("%s", (_, u, mode, enabled, want) => {
    expect(tokenText(u, mode, enabled)).toBe(want);
  });

  it.each([
    [big, "96%"],
    [usage(1, 1, 0, 0), "50%"],
    [usage(0, 0, 0, 7), null],
  ])("cache hit rate %#", (u, want) => {
    expect(cacheHitRate(u)).toBe(want);
  });
});

describe("switch errors as git said them", () => {
  const overwritten =
    "Your local changes to the following files would be overwritten by checkout:\n\ta.txt\nPlease commit your changes or stash them before you switch branches.\nAborting";
  it.each([
    ["PTY error: Failed to switch branch: error: " + overwritten, overwritten],
    ["pty ERROR:   failed to switch branch:\terror:  " + overwritten, overwritten],
    ["PTY error: Failed to switch branch: fatal: invalid reference: nope", "fatal: invalid reference: nope"],
    ["PTY error: git checkout failed: No such file or directory (os error 2)", "git checkout failed: No such file or directory (os error 2)"],
    ["Failed to switch branch: error: x", "x"],
    ["error: pathspec 'x' did not match", "pathspec 'x' did not match"],
    // Only leading prefixes go.
    ["fatal: error: x", "fatal: error: x"],
  ])("%j", (raw, want) => {
    expect(cleanSwitchError(raw)).toBe(want);
  });
});

describe("one branch poll per folder", () => {
  let fake: FakeBridge;
  const unwatch: (() => void)[] = [];
  beforeEach(() => {
    vi.useFakeTimers();
    fake = installFakeBridge();
    fake.reply("get_git_remote_url", "");
  });
  afterEach(() => {
    unwatch.splice(0).forEach((u) => u());
    vi.useRealTimers();
    removeFakeBridge();
  });
  const polls = (dir?: string) => fake.callsOf("get_git_branch").filter((a) => !dir || a.dir === dir).length;

  it("many watchers of a folder share its poll: at once, then every 10 s, until the last one leaves", async () => {
    fake.reply("get_git_branch", { branch: "main", dirty: true, hasUpstream: false });
    for (let i = 0; i < 20; i++) unwatch.push(watchFolder("/r/one", () => {}));
    unwatch.push(watchFolder("/r/two", () => {}));
    await flush();
    expect([polls("/r/one"), polls("/r/two")]).toEqual([1, 1]);
    // The remote is asked for at each mount: one added since shows in every bar.
    expect(fake.callsOf("get_git_remote_url")).toHaveLength(21);
    expect(folderGitOf("/r/one").branch).toEqual({ name: "main", dirty: true, hasUpstream: false });

    await vi.advanceTimersByTimeAsync(BRANCH_POLL_MS - 1);
    expect(polls("/r/one")).toBe(1);
    await vi.advanceTimersByTimeAsync(1);
    expect(polls("/r/one")).toBe(2);
    await vi.advanceTimersByTimeAsync(5 * BRANCH_POLL_MS);
    expect(polls("/r/one")).toBe(7);

    // All but one leave: the poll goes on; the last leaves: it stops.
    unwatch.splice(0, 19).forEach((u) => u());
    await vi.advanceTimersByTimeAsync(BRANCH_POLL_MS);
    expect(polls("/r/one")).toBe(8);
    unwatch.shift()!();
    await vi.advanceTimersByTimeAsync(3 * BRANCH_POLL_MS);
    expect(polls("/r/one")).toBe(8);
    expect(folderGitOf("/r/one").branch).toBeNull();
  });

  it("a failed or odd answer keeps the last branch; an empty name clears it", async () => {
    fake.reply("get_git_branch", { branch: "main", dirty: false, hasUpstream: true });
    let heard = 0;
    unwatch.push(watchFolder("/r", () => heard++));
    await flush();
    const known = { name: "main", dirty: false, hasUpstream: true };
    expect(folderGitOf("/r").branch).toEqual(known);
    heard = 0;

    for (const reply of [() => Promise.reject("PTY error: git branch failed: boom"), null, { dirty: true }]) {
      fake.reply("get_git_branch", reply);
      await vi.advanceTimersByTimeAsync(BRANCH_POLL_MS);
      expect(folderGitOf("/r").branch).toEqual(known);
    }
    // The same answer again tells nobody.
    fake.reply("get_git_branch", { branch: "main", dirty: false, hasUpstream: true });
    await vi.advanceTimersByTimeAsync(BRANCH_POLL_MS);
    expect(heard).toBe(0);

    fake.reply("get_git_branch", { branch: "", dirty: false });
    await vi.advanceTimersByTimeAsync(BRANCH_POLL_MS);
    expect(folderGitOf("/r").branch).toBeNull();
    expect(heard).toBe(1);
  });

  it("a slow answer is not asked for twice", async () => {
    let answer: (v: unknown) => void = () => {};
    fake.reply("get_git_branch", () => new Promise((r) => (answer = r)));
    unwatch.push(watchFolder("/r", () => {}));
    await vi.advanceTimersByTimeAsync(3 * BRANCH_POLL_MS);
    expect(polls()).toBe(1);
    answer({ branch: "dev", dirty: false, hasUpstream: false });
    await vi.advanceTimersByTimeAsync(BRANCH_POLL_MS);
    expect(polls()).toBe(2);
    expect(folderGitOf("/r").branch?.name).toBe("dev");
  });

  it("a remote added after the first bar mounted shows once another bar mounts, in every bar", async () => {
    fake.reply("get_git_remote_url", "");
    let heard = 0;
    unwatch.push(watchFolder("/r", () => heard++));
    await flush();
    expect(folderGitOf("/r").remote).toBeNull();
    fake.reply("get_git_remote_url", "https://example.com/acme/plain");
    unwatch.push(watchFolder("/r", () => {}));
    await flush();
    expect(folderGitOf("/r").remote).toBe("https://example.com/acme/plain");
    expect(heard).toBeGreaterThan(0);
    // The same answer again changes nothing.
    heard = 0;
    unwatch.push(watchFolder("/r", () => {}));
    await flush();
    expect(heard).toBe(0);
  });

  it("only an http(s) remote is an address to open", async () => {
    for (const [remote, want] of [
      ["https://github.com/o/r", "https://github.com/o/r"],
      ["/srv/git/r", null],
      ["ssh://git@host/r", null],
      ["", null],
    ] as const) {
      fake.reply("get_git_remote_url", remote);
      const stop = watchFolder(`/r/${remote}`, () => {});
      await flush();
      expect(folderGitOf(`/r/${remote}`).remote).toBe(want);
      stop();
    }
  });
});

describe("Mod+Shift+D and Mod+Shift+G", () => {
  let fake: FakeBridge;
  beforeEach(() => {
    fake = installFakeBridge();
    resetStores();
    useProjectStore.getState().addProject({ id: "p", name: "p", path: "/w/p", configPath: "/w/p/yoll.yml" } as never);
    useBeeStore.getState().addBee({ id: "p/a", name: "a", projectId: "p", status: "running", type: "agent" } as never);
  });
  afterEach(() => removeFakeBridge());

  const press = (code: string, extra: KeyboardEventInit = {}) => {
    const e = new KeyboardEvent("keydown", { code, key: code.slice(3), ctrlKey: true, shiftKey: true, cancelable: true, ...extra });
    // Kept from the page's other handlers too (the terminal, the panel's own keys).
    return { handled: handleGlobalKey(e), prevented: e.defaultPrevented, kept: e.cancelBubble };
  };

  it("toggle the changes panel of the active bee; without one the key is consumed and nothing opens", () => {
    useUIStore.getState().setActiveBee(null);
    expect(press("KeyD")).toEqual({ handled: true, prevented: true, kept: true });
    expect(useUIStore.getState().changesPanelBeeId).toBeNull();
    useUIStore.getState().setActiveBee("p/a");
    expect(press("KeyD")).toEqual({ handled: true, prevented: true, kept: true });
    expect(useUIStore.getState().changesPanelBeeId).toBe("p/a");
    press("KeyD", { ctrlKey: false, metaKey: true });
    expect(useUIStore.getState().changesPanelBeeId).toBeNull();
    // Mod+D without Shift is the add-command key, never the panel.
    expect(press("KeyD", { shiftKey: false }).handled).toBe(true);
    expect(useUIStore.getState().changesPanelBeeId).toBeNull();
  });

  it("open the active bee's remote, only an http(s) one", async () => {
    useUIStore.getState().setActiveBee("p/a");
    fake.reply("get_git_remote_url", "https://github.com/o/r");
    expect(press("KeyG")).toEqual({ handled: true, prevented: true, kept: true });
    const opened = () => fake.callsOf("opener.openUrl");
    await vi.waitFor(() => expect(opened()).toEqual([{ url: "https://github.com/o/r" }]));
    expect(fake.callsOf("get_git_remote_url")).toEqual([{ dir: "/w/p" }]);
    fake.reply("get_git_remote_url", "/srv/git/r");
    press("KeyG");
    await vi.waitFor(() => expect(fake.callsOf("get_git_remote_url")).toHaveLength(2));
    await flush(20);
    expect(opened()).toHaveLength(1);
  });
});
