import { describe, expect, it } from "vitest";
import { routeKey, type KeyRule } from "../../src/terminal/keys/keyMap";
import { reservedKeys } from "../../src/terminal/keys/reservedKeys";
import { inputKeys } from "../../src/terminal/input/inputKeys";
import { searchKeys } from "../../src/terminal/search/searchKeys";
import { pasteKeys } from "../../src/terminal/paste/pasteKeys";

interface Pane {
  mac: boolean;
  agent: boolean;
  selection: string | null;
  searchOpen: boolean;
}

/** The pane's key map over recording actions: what each key did, and whether the emulator still got it. */
function press(pane: Pane, type: string, init: KeyboardEventInit) {
  const did: string[] = [];
  const rows: KeyRule[] = [
    ...reservedKeys,
    ...searchKeys({ isOpen: () => pane.searchOpen, open: () => did.push("open search"), hide: () => did.push("hide search") }),
    ...inputKeys((text) => did.push(`write ${JSON.stringify(text)}`)),
    ...pasteKeys(
      {
        selection: () => pane.selection,
        clearSelection: () => did.push("clear selection"),
        copy: (text) => did.push(`copy ${text}`),
        paste: () => did.push("paste"),
        isAgent: () => pane.agent,
      },
      pane.mac,
    ),
  ];
  const e = new KeyboardEvent(type, { cancelable: true, ...init });
  const toEmulator = routeKey(rows, e);
  return { toEmulator, did, prevented: e.defaultPrevented };
}

const linux: Pane = { mac: false, agent: false, selection: null, searchOpen: false };
const ctrl = (key: string, extra: KeyboardEventInit = {}): KeyboardEventInit => ({ key, ctrlKey: true, ...extra });

describe("the terminal's key map", () => {
  it.each([
    // [case, pane, event type, event, emulator gets it, what the pane did]
    ["Ctrl+Shift+D is the global shortcuts'", linux, "keydown", ctrl("D", { shiftKey: true, code: "KeyD" }), false, []],
    ["Cmd+Shift+G too", linux, "keydown", { key: "g", metaKey: true, shiftKey: true, code: "KeyG" }, false, []],
    ["Ctrl+Shift+K is the emulator's", linux, "keydown", ctrl("K", { shiftKey: true, code: "KeyK" }), true, []],
    ["Ctrl+F opens the search", linux, "keydown", ctrl("f"), false, ["open search"]],
    ["Ctrl+Shift+F is not the search", linux, "keydown", ctrl("F", { shiftKey: true }), true, []],
    ["Ctrl+F on key up is not the search", linux, "keyup", ctrl("f"), true, []],
    ["Escape hides an open search and reaches the program", { ...linux, searchOpen: true }, "keydown", { key: "Escape" }, true, ["hide search"]],
    ["Escape without a search reaches the program", linux, "keydown", { key: "Escape" }, true, []],
    ["Shift+Enter writes ESC [13;2u", linux, "keydown", { key: "Enter", shiftKey: true }, false, ['write "\\u001b[13;2u"']],
    ["Ctrl+Shift+Enter too", linux, "keydown", ctrl("Enter", { shiftKey: true }), false, ['write "\\u001b[13;2u"']],
    ["Shift+Enter's key up is kept from the emulator", linux, "keyup", { key: "Enter", shiftKey: true }, false, []],
    ["Enter is the emulator's", linux, "keydown", { key: "Enter" }, true, []],
    ["Ctrl+C copies a selection", { ...linux, selection: "ls -la" }, "keydown", ctrl("c"), false, ["copy ls -la", "clear selection"]],
    ["Ctrl+C without one interrupts a command", linux, "keydown", ctrl("c"), true, []],
    ["Ctrl+C without one does nothing in an agent's pane", { ...linux, agent: true }, "keydown", ctrl("c"), false, []],
    ["on a Mac it interrupts the agent", { ...linux, agent: true, mac: true }, "keydown", ctrl("c"), true, []],
    ["Cmd+C copies a selection on a Mac", { ...linux, mac: true, selection: "x" }, "keydown", { key: "c", metaKey: true }, false, ["copy x", "clear selection"]],
    ["Ctrl+V pastes", linux, "keydown", ctrl("v"), false, ["paste"]],
    ["Ctrl+Shift+V pastes", linux, "keydown", ctrl("V", { shiftKey: true }), false, ["paste"]],
    ["Cmd+V is the web view's paste", linux, "keydown", { key: "v", metaKey: true }, true, []],
    ["on a Mac Ctrl+V reaches the program", { ...linux, mac: true }, "keydown", ctrl("v"), true, []],
  ] as [string, Pane, string, KeyboardEventInit, boolean, string[]][])("%s", (_name, pane, type, init, toEmulator, did) => {
    const r = press(pane, type, init);
    expect(r.toEmulator).toBe(toEmulator);
    expect(r.did).toEqual(did);
  });

  it("keeps the web view from acting on the keys the pane handles itself", () => {
    expect(press(linux, "keydown", ctrl("f")).prevented).toBe(true);
    expect(press(linux, "keydown", { key: "Enter", shiftKey: true }).prevented).toBe(true);
    expect(press(linux, "keydown", ctrl("v")).prevented).toBe(true);
    expect(press({ ...linux, selection: "x" }, "keydown", ctrl("c")).prevented).toBe(true);
    expect(press(linux, "keydown", ctrl("c")).prevented).toBe(false);
  });

  it("keeps from the emulator every key press a global shortcut consumed, and only those", () => {
    const consumed = new KeyboardEvent("keydown", { key: "k", ctrlKey: true, cancelable: true });
    consumed.preventDefault();
    const passOn: KeyRule = { match: () => true, action: () => true };
    expect(routeKey([...reservedKeys, passOn], consumed)).toBe(false);
    const left = new KeyboardEvent("keydown", { key: "l", ctrlKey: true, cancelable: true });
    expect(routeKey([...reservedKeys, passOn], left)).toBe(true);
  });

  it("lets the first matching row decide", () => {
    const order: string[] = [];
    const rows: KeyRule[] = [
      { match: () => true, action: () => void order.push("first") },
      { match: () => true, action: () => (order.push("second"), true) },
    ];
    expect(routeKey(rows, new KeyboardEvent("keydown", { key: "a" }))).toBe(false);
    expect(order).toEqual(["first"]);
    expect(routeKey([], new KeyboardEvent("keydown", { key: "a" }))).toBe(true);
  });
});
