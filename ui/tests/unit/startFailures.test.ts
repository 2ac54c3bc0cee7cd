import { beforeEach, describe, expect, it } from "vitest";
import { resetStartFailures, sayStartFailed, startSucceeded } from "../../src/lib/startFailures";
import { translate } from "../../src/i18n";
import { useBeeStore, type Bee } from "../../src/stores/beeStore";
import { useNoticeStore } from "../../src/stores/noticeStore";
import { useProjectStore } from "../../src/stores/projectStore";
import { beeRecord, resetStores } from "./fakeBridge";

const bee = (key: string): Bee => beeRecord(`/w/shop/${key}`, { name: key, projectId: "shop" });

/** The notices as the user reads them. */
const shown = () =>
  useNoticeStore.getState().notices.map((n) => (typeof n.text === "string" ? n.text : translate(n.text.id, n.text.values)));

const GONE = "PTY error: Unable to spawn /bin/zsh: No such file or directory (os error 2)";
const EMPTY = "PTY error: Cannot start an empty command";
const id = (key: string) => `/w/shop/${key}`;
const fail = (keys: string, error: string) => () => keys.split(" ").forEach((k) => sayStartFailed(id(k), error));
const run = (key: string) => () => startSucceeded(id(key));
const close = (error: string) => () => useNoticeStore.getState().dismiss(`start-failed:${error}`);

describe("starts that failed without a pane", () => {
  beforeEach(() => {
    resetStores();
    resetStartFailures();
    useProjectStore.getState().addProject({ id: "shop", name: "shop-folder", path: "/w/shop", configPath: "/w/shop/yoll.yml", config: { name: "shop", bees: {} } } as never);
    for (const k of ["A", "B", "C", "D", "E", "F", "G"]) useBeeStore.getState().addBee(bee(k));
  });

  it("are said in one notice per text, naming the bees, until they run or the user closes it", () => {
    const steps: [string, () => void, string[]][] = [
      ["one bee", fail("A", GONE), [`A (shop) could not be started: ${GONE}`]],
      ["another with the same text joins it", fail("B", GONE), [`A (shop), B (shop) could not be started: ${GONE}`]],
      ["past five, the others are counted", fail("C D E F G", GONE), [`A (shop), B (shop), C (shop), D (shop), E (shop) and 2 more could not be started: ${GONE}`]],
      ["a bee that runs leaves it", run("A"), [`B (shop), C (shop), D (shop), E (shop), F (shop) and 1 more could not be started: ${GONE}`]],
      [
        "a bee that fails otherwise moves to that text's notice",
        fail("B", EMPTY),
        [`C (shop), D (shop), E (shop), F (shop), G (shop) could not be started: ${GONE}`, `B (shop) could not be started: ${EMPTY}`],
      ],
      ["the notice goes with its last bee", run("B"), [`C (shop), D (shop), E (shop), F (shop), G (shop) could not be started: ${GONE}`]],
      ["closed by the user", close(GONE), []],
      ["a failure after it starts afresh", fail("A", GONE), [`A (shop) could not be started: ${GONE}`]],
      ["two fail otherwise", fail("B C", EMPTY), [`A (shop) could not be started: ${GONE}`, `B (shop), C (shop) could not be started: ${EMPTY}`]],
      ["that one closed by the user", close(EMPTY), [`A (shop) could not be started: ${GONE}`]],
      ["a bee of the closed notice that runs brings nothing back", run("B"), [`A (shop) could not be started: ${GONE}`]],
    ];
    for (const [step, act, texts] of steps) {
      act();
      expect(shown(), step).toEqual(texts);
    }
  });
});
