// Terminal pane: key routing, paste, file drops, colour queries and backlog
// replay, the stopped view, search and the agent's title.
import { test } from "node:test";
import assert from "node:assert/strict";
import { SHOP, callsOf, config, eventually, pane, row, screenText, useBrowser, workspaceSettings, writtenTo } from "./helpers.mjs";

const ctx = useBrowser();
const CLAUDE = "/w/shop/Claude";
const DEV = "/w/shop/Dev";

/** A page whose active agent (Claude) and command (Dev) both run through fresh spawns. */
async function startRunning(options = {}) {
  const page = await ctx.start({
    configs: {
      [SHOP]: config("shop", [
        ["Claude", { command: "claude", type: "agent" }],
        ["Dev", { command: "npm run dev", auto_start: true }],
      ]),
    },
    ...options,
  });
  await eventually(async () => (await callsOf(page, "spawn_bee")).length === 2, "both spawned");
  // Ready once the bridge reported running (after spawn_bee resolved).
  await eventually(async () => (await row(page, CLAUDE).getAttribute("data-status")) === "running", "running");
  return page;
}

async function focusTerminal(page, beeId) {
  await row(page, beeId).click();
  await pane(page, beeId).locator(".xterm-screen").click();
  await page.evaluate(() => __fake.clearCalls());
}

test("keys the pane claims before the emulator", async (t) => {
  const page = await startRunning();

  await t.test("Shift+Enter sends ESC [13;2u and no carriage return", async () => {
    await focusTerminal(page, CLAUDE);
    await page.keyboard.press("Shift+Enter");
    await page.waitForTimeout(150);
    assert.deepEqual(await writtenTo(page, CLAUDE), ["\x1b[13;2u"]);
  });

  await t.test("Ctrl+C without a selection: nothing in an agent's pane, ^C in a command's", async () => {
    await focusTerminal(page, CLAUDE);
    await page.keyboard.press("Control+c");
    await page.waitForTimeout(150);
    assert.deepEqual(await writtenTo(page, CLAUDE), []);
    await focusTerminal(page, DEV);
    await page.keyboard.press("Control+c");
    await eventually(async () => (await writtenTo(page, DEV)).join("") === "\x03", "^C reaches Dev");
  });

  await t.test("Ctrl+C with a selection copies and sends nothing", async () => {
    await page.evaluate(() => __fake.push("/w/shop/Dev", "copy me please\r\n"));
    await eventually(async () => (await screenText(page, DEV)).includes("copy me"), "output");
    await focusTerminal(page, DEV);
    const screen = pane(page, DEV).locator(".xterm-screen");
    await screen.dblclick({ position: { x: 20, y: 8 } }); // selects a word of the first line
    await page.keyboard.press("Control+c");
    await page.waitForTimeout(150);
    assert.deepEqual(await writtenTo(page, DEV), []);
  });

  await t.test("Ctrl+V pastes the clipboard image's path, else the text", async () => {
    await focusTerminal(page, DEV);
    await page.evaluate(() => __fake.reply("read_clipboard_image", "/tmp/quorvala-clipboard/clip-1.png"));
    await page.keyboard.press("Control+v");
    await eventually(async () => (await writtenTo(page, DEV)).join("") === "/tmp/quorvala-clipboard/clip-1.png", "path");
    await page.evaluate(() => {
      __fake.clearCalls();
      __fake.reply("read_clipboard_image", "");
      __fake.reply("read_clipboard_text", "echo pasted");
    });
    await page.keyboard.press("Control+v");
    await eventually(async () => (await writtenTo(page, DEV)).join("") === "echo pasted", "text pasted once");
    await page.waitForTimeout(150);
    assert.deepEqual(await writtenTo(page, DEV), ["echo pasted"]);
  });

  await t.test("Ctrl+F opens the search; Escape closes it and still reaches the program", async () => {
    await page.evaluate(() => __fake.push("/w/shop/Dev", "apple Apple\r\nAPPLE pie\r\n"));
    await focusTerminal(page, DEV);
    await page.keyboard.press("Control+f");
    const box = pane(page, DEV).locator("[data-search-box]");
    await box.waitFor();
    await box.locator("input").fill("apple");
    await eventually(async () => (await box.locator("[data-search-counter]").innerText()) === "1/3", "1/3");
    await box.locator("input").press("Enter");
    await eventually(async () => (await box.locator("[data-search-counter]").innerText()) === "2/3", "2/3");
    await box.locator("input").press("Shift+Enter");
    await box.locator("input").press("Shift+Enter");
    await eventually(async () => (await box.locator("[data-search-counter]").innerText()) === "3/3", "wraps to 3/3");
    await box.locator("input").fill("kiwi");
    assert.equal(await box.locator("[data-search-counter]").count(), 0);

    await pane(page, DEV).locator(".xterm-screen").click();
    await page.evaluate(() => __fake.clearCalls());
    await page.keyboard.press("Escape");
    await box.waitFor({ state: "detached" });
    await eventually(async () => (await writtenTo(page, DEV)).join("") === "\x1b", "Escape reaches the program");
  });
});

test("dropped files are typed into the visible terminal, quoted", async (t) => {
  const page = await startRunning();
  await focusTerminal(page, DEV);
  const drop = (paths) => page.evaluate((p) => __fake.dragDrop({ type: "drop", paths: p, position: { x: 1, y: 1 } }), paths);

  await t.test("names no shell can run: blanks, parentheses, $, backquotes, ;, line breaks, quotes", async () => {
    await drop([
      "/home/u/My File (1).txt",
      "/tmp/$(rm -rf ~)`id`;ls|x&y>z.txt",
      "/tmp/line\nbreak.txt",
      "/tmp/it's.txt",
      "/tmp/plain-name_1.txt",
      "/home/u/My File (1).txt",
    ]);
    const written = await eventually(async () => (await writtenTo(page, DEV)).length === 1 && writtenTo(page, DEV), "one write");
    assert.deepEqual(written, [
      "'/home/u/My File (1).txt' '/tmp/$(rm -rf ~)`id`;ls|x&y>z.txt' '/tmp/line'$'\\x0a''break.txt' '/tmp/it'\\''s.txt' /tmp/plain-name_1.txt",
    ]);
    assert.equal(written[0].includes("\n"), false);
    assert.equal(written[0].includes("\r"), false);
  });

  await t.test("a second drop within 500 ms is ignored", async () => {
    await page.evaluate(() => __fake.clearCalls());
    await drop(["/tmp/again.txt"]);
    await page.waitForTimeout(150);
    assert.deepEqual(await writtenTo(page, DEV), []);
    await page.waitForTimeout(500);
    await drop(["/tmp/again.txt"]);
    await eventually(async () => (await writtenTo(page, DEV)).join("") === "/tmp/again.txt", "later drop");
  });

  await t.test("images are copied, put on the clipboard and their copies pasted", async () => {
    await page.waitForTimeout(550);
    await page.evaluate(() => {
      __fake.clearCalls();
      __fake.reply("copy_file_to_temp", (a) => `/tmp/quorvala-drops/drop-1${a.sourcePath.slice(a.sourcePath.lastIndexOf("."))}`);
      __fake.reply("copy_image_to_clipboard", (a) => (a.path.endsWith(".JPG") ? Promise.reject("PNG decode error: x") : null));
    });
    await drop(["/pics/Shot.PNG", "/pics/photo.JPG", "/pics/notes.md"]);
    await eventually(async () => (await writtenTo(page, DEV)).length === 3, "three writes");
    assert.deepEqual(await writtenTo(page, DEV), [
      "/tmp/quorvala-drops/drop-1.PNG",
      "/tmp/quorvala-drops/drop-1.JPG",
      "/pics/notes.md",
    ]);
    assert.deepEqual(
      (await callsOf(page, "copy_file_to_temp")).map((c) => c.sourcePath),
      ["/pics/Shot.PNG", "/pics/photo.JPG"],
    );
    assert.equal((await callsOf(page, "copy_image_to_clipboard")).length, 2);
  });

  await t.test("hidden panes do not act", async () => {
    await page.waitForTimeout(550);
    await page.evaluate(() => __fake.clearCalls());
    await drop(["/tmp/only-once.txt"]);
    await eventually(async () => (await callsOf(page, "write_pty")).length === 1, "one write");
    const written = await callsOf(page, "write_pty");
    assert.deepEqual(written.map((c) => c.beeId), [DEV]);
  });
});

test("colour queries get exactly one answer, from the bridge", async (t) => {
  for (const [theme, bg, fg] of [
    ["dark", "rgb:0c0c/0a0a/0606", "rgb:f8f8/f4f4/eded"],
    ["light", "rgb:fefe/fcfc/f8f8", "rgb:1a1a/1515/0808"],
  ]) {
    await t.test(`${theme} theme`, async () => {
      const page = await startRunning({ settings: workspaceSettings([SHOP], { theme }) });
      const push = (text) => page.evaluate((s) => __fake.push("/w/shop/Dev", s), text);
      const clear = () => page.evaluate(() => __fake.clearCalls());

      // The background query ended by BEL is answered with the string terminator.
      await clear();
      await push("\x1b]11;?\x07");
      await page.waitForTimeout(200);
      assert.deepEqual(await writtenTo(page, DEV), [`\x1b]11;${bg}\x1b\\`]);

      // Both queries in one message: one reply, for the first.
      await clear();
      await push("\x1b]10;?\x1b\\\x1b]11;?\x07");
      await page.waitForTimeout(200);
      assert.deepEqual(await writtenTo(page, DEV), [`\x1b]10;${fg}\x1b\\`]);

      // A query split across two messages gets none.
      await clear();
      await push("\x1b]11");
      await push(";?\x07");
      await page.waitForTimeout(200);
      assert.deepEqual(await writtenTo(page, DEV), []);
    });
  }
});

test("replaying a backlog sends nothing into the program", async () => {
  const backlog = Array.from(Buffer.from("old output\r\n\x1b[6n\x1b]11;?\x07\x1b[c\x1b]10;?\x1b\\more\r\n"));
  const page = await ctx.start({
    configs: { [SHOP]: config("shop", [["Claude", { command: "claude", type: "agent" }]]) },
    running: { [CLAUDE]: backlog },
  });
  await eventually(async () => (await screenText(page, CLAUDE)).includes("more"), "backlog on screen");
  await page.waitForTimeout(300);
  assert.deepEqual(await callsOf(page, "spawn_bee"), []);
  assert.deepEqual(await writtenTo(page, CLAUDE), []);
  // Typing reaches the program once the pane is ready.
  await pane(page, CLAUDE).locator(".xterm-screen").click();
  await page.keyboard.type("hi");
  await eventually(async () => (await writtenTo(page, CLAUDE)).join("") === "hi", "typing");
});

test("a write the program did not take shows its error in the pane until dismissed or the bee stops", async () => {
  const page = await startRunning();
  await focusTerminal(page, DEV);
  const banner = pane(page, DEV).locator("[data-write-error]");
  await page.evaluate(() => __fake.reject("write_pty", "PTY error: write timed out: the program is not reading its input"));
  await page.keyboard.type("x");
  await banner.getByText("PTY error: write timed out: the program is not reading its input").waitFor();
  assert.equal(await pane(page, CLAUDE).locator("[data-write-error]").count(), 0, "only the bee's own pane");
  await banner.getByRole("button", { name: "Close" }).click();
  await banner.waitFor({ state: "detached" });

  // Shown again on the next failure; gone once the bee is no longer running.
  await focusTerminal(page, DEV);
  await page.keyboard.type("y");
  await banner.waitFor();
  await page.evaluate(() =>
    __fake.emit("bee:status:/w/shop/Dev", { beeId: "/w/shop/Dev", status: "crashed", exitCode: 1 }),
  );
  await banner.waitFor({ state: "detached" });
  assert.deepEqual(page.errors, []);
});

test("the stopped view starts the bee; the agent takes the terminal's title", async () => {
  const page = await ctx.start({
    configs: {
      [SHOP]: config("shop", [
        ["Claude", { command: "claude", type: "agent" }],
        ["Test", { command: "npm test" }],
      ]),
    },
  });
  await row(page, "/w/shop/Test").click();
  const stopped = pane(page, "/w/shop/Test").locator("[data-stopped-view]");
  await stopped.getByText("Stopped").waitFor();
  await stopped.getByRole("button", { name: "Start" }).click();
  await eventually(async () => (await callsOf(page, "spawn_bee")).some((c) => c.beeId === "/w/shop/Test"), "spawn");
  await stopped.waitFor({ state: "detached" });

  // A failing spawn shows the back end's text over the stopped view.
  await page.evaluate(() => {
    __fake.reject("spawn_bee", "PTY error: Failed to spawn: no such file");
    __fake.emit("bee:status:/w/shop/Test", { beeId: "/w/shop/Test", status: "stopped", exitCode: null });
  });
  await stopped.getByRole("button", { name: "Start" }).click();
  await stopped.getByText("PTY error: Failed to spawn: no such file").waitFor();

  // The agent renames itself after its title, without the leading mark.
  await eventually(() => page.evaluate(() => !!__fake.channelFor("/w/shop/Claude")), "Claude's channel");
  await page.evaluate(() => __fake.push("/w/shop/Claude", "\x1b]0;✳ Fix the login bug\x07"));
  await row(page, CLAUDE).getByText("Fix the login bug").waitFor();
});

test("on a Mac, Ctrl+V goes to the program and Cmd+C copies a selection", async () => {
  const page = await startRunning({ platform: "MacIntel" });
  await focusTerminal(page, DEV);
  await page.keyboard.press("Control+v");
  await eventually(async () => (await writtenTo(page, DEV)).join("") === "\x16", "^V reaches the program");
  assert.deepEqual(await callsOf(page, "read_clipboard_image"), []);
  // Ctrl+C without a selection in an agent's pane reaches the program on a Mac.
  await focusTerminal(page, CLAUDE);
  await page.keyboard.press("Control+c");
  await eventually(async () => (await writtenTo(page, CLAUDE)).join("") === "\x03", "^C reaches Claude");
  // The row's key caption carries the Mac symbol.
  assert.equal(await row(page, CLAUDE).locator("[data-row-rest]").innerText(), "⌘1");
  assert.deepEqual(page.errors, []);
});



test("a pane never shown keeps its program on the grid of the shown terminal", async (t) => {
  const page = await startRunning();
  const lastSize = async (beeId) => {
    const c = (await callsOf(page, "resize_pty")).filter((c) => c.beeId === beeId).at(-1);
    return c ? `${c.cols}x${c.rows}` : null;
  };
  // The last sizes both programs were told, once they are the same and not `before`.
  const sameSize = (what, before = null) =>
    eventually(async () => {
      const [claude, dev] = [await lastSize(CLAUDE), await lastSize(DEV)];
      return claude && claude === dev && claude !== before && claude;
    }, what);

  let size;
  await t.test("when it is made", async () => {
    size = await sameSize("the shown grid");
    const [cols, rows] = size.split("x").map(Number);
    assert.ok(cols > 80 && rows > 24, `fitted to the main area, not the default: ${size}`);
  });

  await t.test("after the window is resized", async () => {
    await page.setViewportSize({ width: 900, height: 560 });
    size = await sameSize("the grid of the smaller window", size);
  });

  await t.test("after the font changes", async () => {
    await page.locator("[data-open-settings]").click();
    await page.locator('[data-settings-tab="appearance"]').click();
    await page.locator('[data-setting="terminalFontSize"] [data-choice="18"]').click();
    size = await sameSize("the grid of the larger font", size);
  });

  assert.equal(await pane(page, DEV).locator(".xterm").count(), 0, "Dev's emulator is still not on the page");
  assert.deepEqual(page.errors, []);
});

test("a hidden pane takes its output in without touching the page, and shows all of it in order once shown", async (t) => {
  // Never shown: its emulator is not on the page at all, and parses what
  // arrives all the same. Shown once, then hidden: its emulator stays on the
  // page and draws nothing until shown again.
  for (const shownBefore of [false, true]) {
    await t.test(shownBefore ? "a pane shown before" : "a pane never shown", async () => {
      const page = await startRunning();
      if (shownBefore) {
        await row(page, DEV).click();
        await pane(page, DEV).locator(".xterm-rows").waitFor();
      }
      await row(page, CLAUDE).click();
      await eventually(() => page.evaluate(() => !!__fake.channelFor("/w/shop/Dev")), "Dev's channel");
      await page.waitForTimeout(300); // the emulator notices it is out of view
      // Dev's pane is hidden: its output arrives in many batches, each is
      // taken in (parsed) all the same, and nothing in the pane changes
      // meanwhile (no rows drawn, no scroll bar or input field moved, no
      // emulator put on the page), frames included.
      const r = await page.evaluate(async () => {
        const layer = document.querySelector('[data-pane-layer="/w/shop/Dev"]');
        const changes = [];
        const observer = new MutationObserver((records) => {
          for (const m of records) changes.push(`${m.type} ${m.target.className || m.target.nodeName} ${m.attributeName || ""}`);
        });
        observer.observe(layer, { subtree: true, childList: true, attributes: true, characterData: true });
        const ch = __fake.channelFor("/w/shop/Dev");
        const waits = [];
        for (let i = 1; i <= 60; i++) {
          waits.push(ch.deliver(`line ${i}\r\n`));
          if (i % 7 === 0) await new Promise((r) => setTimeout(r, 0));
        }
        const taken = (await Promise.all(waits)).every(Boolean);
        for (let f = 0; f < 5; f++) await new Promise((r) => requestAnimationFrame(r));
        await new Promise((r) => setTimeout(r, 100));
        observer.disconnect();
        return {
          taken,
          changes: [...new Set(changes)],
          emulators: layer.querySelectorAll(".xterm").length,
          drawn: layer.querySelector(".xterm-rows")?.textContent ?? "",
          outOfLayout: getComputedStyle(layer).display === "none",
          emulatorWidth: layer.querySelector(".xterm")?.getBoundingClientRect().width ?? 0,
        };
      });
      assert.equal(r.taken, true);
      assert.deepEqual(r.changes, [], "the hidden pane's page stays as it was");
      assert.equal(r.emulators, shownBefore ? 1 : 0);
      // A pane never shown is out of the page's layout; one shown before
      // keeps its emulator laid out at its size, out of view.
      assert.equal(r.outOfLayout, !shownBefore);
      if (shownBefore) assert.ok(r.emulatorWidth > 100, `the hidden emulator keeps its width: ${r.emulatorWidth}`);
      assert.ok(!r.drawn.includes("line 60"), `nothing drawn while hidden: ${JSON.stringify(r.drawn)}`);

      await row(page, DEV).click();
      await eventually(async () => (await screenText(page, DEV)).includes("line 60"), "the output once shown");
      const lines = (await screenText(page, DEV)).split("\n").map((l) => l.trim()).filter(Boolean);
      const numbers = lines.map((l) => Number(/^line (\d+)$/.exec(l)?.[1]));
      assert.ok(numbers.length >= 10, `lines on screen: ${JSON.stringify(lines)}`);
      assert.deepEqual(numbers, numbers.map((_, i) => 61 - numbers.length + i), `in order, none missing: ${JSON.stringify(lines)}`);
      assert.deepEqual(page.errors, []);
      await page.close();
    });
  }
});

test("the scroll bar of a shown pane: still while the pane follows its output, shown and hidden without a transition for the user", async () => {
  const page = await startRunning();
  await row(page, DEV).click();
  await eventually(() => page.evaluate(() => !!__fake.channelFor("/w/shop/Dev")), "Dev's channel");
  await page.mouse.move(5, 5); // the pointer away from the terminal
  // Every class the bar takes and every transition that starts in the pane,
  // from here to the end.
  await page.evaluate(() => {
    const layer = document.querySelector('[data-pane-layer="/w/shop/Dev"]');
    window.__bar = { transitions: [], classes: [] };
    layer.addEventListener("transitionrun", (e) => window.__bar.transitions.push(`${e.target.className} ${e.propertyName}`));
    new MutationObserver((records) => {
      for (const m of records) if (/scrollbar vertical/.test(m.target.className)) window.__bar.classes.push(m.target.className);
    }).observe(layer, { subtree: true, attributes: true, attributeFilter: ["class"] });
  });
  const shown = () => page.evaluate(() => window.__bar.classes.filter((c) => /(^| )visible/.test(c)).length);

  // Enough lines to scroll many times, then one a little later.
  await page.evaluate(async () => {
    const ch = __fake.channelFor("/w/shop/Dev");
    for (let i = 1; i <= 80; i++) await ch.deliver(`line ${i}\r\n`);
    await new Promise((r) => setTimeout(r, 300));
    await ch.deliver("line 81\r\n");
    await new Promise((r) => setTimeout(r, 800));
  });
  assert.ok((await screenText(page, DEV)).includes("line 81"));
  assert.equal(await shown(), 0, "the output's scrolls leave the bar hidden");

  // The user scrolls back: the bar shows, and hides once the pointer leaves.
  const box = await pane(page, DEV).locator(".xterm-screen").boundingBox();
  await page.mouse.move(box.x + box.width / 2, box.y + box.height / 2);
  await page.mouse.wheel(0, -300);
  await eventually(async () => (await shown()) > 0, "the bar shows for the user's scroll");
  await page.mouse.move(5, 5);
  await eventually(
    () => page.evaluate(() => /invisible/.test(window.__bar.classes.at(-1) ?? "")),
    "the bar hides once the pointer leaves",
  );
  await page.waitForTimeout(1000);
  assert.deepEqual(await page.evaluate(() => [...new Set(window.__bar.transitions)]), [], "no transition ran in the pane");
  assert.deepEqual(page.errors, []);
});

test("a pane in view flooded with output takes all of it in and shows its end in order once it stops", async () => {
  const page = await startRunning();
  await row(page, DEV).click();
  await eventually(() => page.evaluate(() => !!__fake.channelFor("/w/shop/Dev")), "Dev's channel");
  // 2.5 MB in batches of 64 KiB, five to a turn: each turn alone is more
  // than anyone reads between two frames, so the pane draws only now and then.
  const r = await page.evaluate(async () => {
    const ch = __fake.channelFor("/w/shop/Dev");
    const waits = [];
    let batch = "";
    let n = 0;
    for (let turn = 0; turn < 8; turn++) {
      for (let b = 0; b < 5; b++) {
        while (batch.length < 64 * 1024) batch += `flood line ${++n} ${"=".repeat(40)}\r\n`;
        waits.push(ch.deliver(batch));
        batch = "";
      }
      await new Promise((r) => setTimeout(r, 0));
    }
    return { taken: (await Promise.all(waits)).every(Boolean), last: n };
  });
  assert.equal(r.taken, true);
  const want = `flood line ${r.last} `;
  await eventually(async () => (await screenText(page, DEV)).includes(want), "the end of the flood on screen");
  const lines = (await screenText(page, DEV)).split("\n").map((l) => l.trim()).filter(Boolean);
  const numbers = lines.map((l) => Number(/^flood line (\d+) =+$/.exec(l)?.[1]));
  assert.ok(numbers.length >= 10, `lines on screen: ${JSON.stringify(lines)}`);
  assert.deepEqual(numbers, numbers.map((_, i) => r.last + 1 - numbers.length + i), `in order, none missing: ${JSON.stringify(lines)}`);
  assert.deepEqual(page.errors, []);
});
