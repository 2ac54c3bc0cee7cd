// What ties the stores together while none of them calls another: the view's
// active bee follows the bee map, the theme and the language are saved
// with the settings document (persistence.ts), and what went wrong with that
// document is said as a notice. The page wires its stores once, before it
// renders.
import { useBeeStore, type Bee } from "./beeStore";
import { useUIStore } from "./uiStore";
import { persistThemeAndLocale } from "./persistence";
import { onSettingsProblem } from "./settingsStore";
import { useNoticeStore } from "./noticeStore";

function firstKey(map: Record<string, unknown>): string | null {
  for (const k in map) return k;
  return null;
}

/**
 * The active bee after the bee map changed from `before` to `after`: when the
 * active bee is gone, the first bee left (of any project), or none; when no
 * bee was active, the first bee added; otherwise the same.
 */
export function nextActiveBee(
  active: string | null,
  before: Record<string, Bee>,
  after: Record<string, Bee>,
): string | null {
  if (active !== null) return active in after ? active : firstKey(after);
  for (const id in after) if (!(id in before)) return id;
  return null;
}

/** Keeps the view's active bee among the bees; returns the stop. */
export function followBees(): () => void {
  return useBeeStore.subscribe((s, prev) => {
    if (s.bees === prev.bees) return;
    const ui = useUIStore.getState();
    const next = nextActiveBee(ui.view.activeBeeId, prev.bees, s.bees);
    if (next !== ui.view.activeBeeId) ui.followActiveBee(next);
  });
}

const PROBLEM_TEXT = {
  unreadable: "notice.settingsUnreadable",
  unparsable: "notice.settingsUnparsable",
  saveFailed: "notice.settingsSaveFailed",
} as const;

/** Says the settings document's problems as notices, one per topic (load, save); returns the stop. */
export function sayDocumentProblems(): () => void {
  return onSettingsProblem((topic, problem) => {
    const notices = useNoticeStore.getState();
    const key = `settings:${topic}`;
    if (!problem) notices.dismiss(key);
    else notices.show(key, { id: PROBLEM_TEXT[problem.kind], values: { error: problem.error } });
  });
}

let unwire: (() => void) | null = null;

/** Starts the links between the stores (again, after `unwireStores`); returns the stop. */
export function wireStores(): () => void {
  unwireStores();
  const stops = [followBees(), persistThemeAndLocale(), sayDocumentProblems()];
  unwire = () => stops.forEach((stop) => stop());
  return unwireStores;
}

export function unwireStores(): void {
  unwire?.();
  unwire = null;
}
