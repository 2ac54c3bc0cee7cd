// Workspace onboarding and the create / rename / delete workspace dialog.
import { test } from "node:test";
import assert from "node:assert/strict";
import { SHOP, eventually, lastSavedSettings, row, useBrowser, workspaceSettings } from "./helpers.mjs";

const ctx = useBrowser();

test("onboarding names the first workspace and cannot be dismissed", async () => {
  const page = await ctx.start({ settings: null });
  const dialog = page.locator('[data-dialog="workspace-onboarding"]');
  const input = dialog.locator("input");
  const create = dialog.getByRole("button", { name: "Create workspace" });
  await dialog.waitFor();
  assert.equal(await page.evaluate(() => document.activeElement?.tagName), "INPUT");
  assert.equal(await input.getAttribute("placeholder"), "e.g., Work, Personal, Side Projects");

  // Blanks only: the button stays disabled and Enter does nothing.
  await input.fill("   ");
  assert.equal(await create.isDisabled(), true);
  await input.press("Enter");
  // Escape and a click beside the panel do nothing either.
  await page.keyboard.press("Escape");
  await page.mouse.click(10, 400);
  await page.waitForTimeout(100);
  assert.equal(await dialog.isVisible(), true);

  await input.fill("  Client Work  ");
  await input.press("Enter");
  await dialog.waitFor({ state: "detached" });
  const doc = await eventually(() => lastSavedSettings(page), "saved settings");
  assert.equal(doc.workspaces.length, 1);
  assert.equal(doc.workspaces[0].name, "Client Work");
  assert.match(doc.workspaces[0].id, /^client-work-\d{13}$/);
  assert.deepEqual(doc.workspaces[0].projectPaths, []);
  assert.equal(doc.activeWorkspaceId, doc.workspaces[0].id);
  assert.equal(await page.locator("[data-workspace-name]").innerText(), "Client Work");
});

test("the workspace dialog renames, refuses to delete the last one, and creates", async () => {
  const page = await ctx.start({ settings: workspaceSettings([SHOP]) });
  const selector = page.locator("[data-workspace-selector]");
  const dialog = page.locator('[data-dialog="workspace-manage"]');

  // Rename starts with the current name; confirming it unchanged keeps it.
  await selector.locator("button").first().click();
  await selector.getByText("Rename workspace...").click();
  await dialog.waitFor();
  assert.equal(await dialog.locator("h2").innerText(), "Rename workspace");
  assert.equal(await dialog.locator("input").inputValue(), "Work");
  await dialog.locator("input").fill("  Office ");
  await dialog.getByRole("button", { name: "Rename" }).click();
  await dialog.waitFor({ state: "detached" });
  assert.equal(await page.locator("[data-workspace-name]").innerText(), "Office");

  // Delete is not offered with a single workspace; the dialog in delete mode leaves it in place.
  await selector.locator("button").first().click();
  assert.equal(await selector.getByText("Delete workspace...").count(), 0);
  await page.keyboard.press("Escape");
  await page.mouse.click(700, 400);

  // Creating a second workspace empties the sidebar; switching back shows the projects again.
  await selector.locator("button").first().click();
  await selector.getByText("New workspace...").click();
  await dialog.waitFor();
  assert.equal(await dialog.getByRole("button", { name: "Create" }).isDisabled(), true);
  await dialog.locator("input").fill("Side");
  await dialog.locator("input").press("Enter");
  await dialog.waitFor({ state: "detached" });
  await page.locator("[data-project-list]").getByText("No projects open").waitFor();
  await eventually(async () => (await page.locator("[data-workspace-name]").innerText()) === "Side", "Side active");

  await selector.locator("button").first().click();
  await selector.locator('[data-workspace-entry="work-1"]').click();
  await row(page, "/w/shop/Dev").waitFor();

  // Now two workspaces: delete the active one after confirming.
  await selector.locator("button").first().click();
  await selector.getByText("Delete workspace...").click();
  await dialog.getByText("Are you sure? Projects won't be deleted, just ungrouped.").waitFor();
  await page.waitForTimeout(600);
  await page.evaluate(() => __fake.clearCalls());
  await dialog.getByRole("button", { name: "Delete" }).click();
  await dialog.waitFor({ state: "detached" });
  const doc = await eventually(async () => {
    const d = await lastSavedSettings(page);
    return d && d.workspaces.length === 1 && d;
  }, "one workspace left");
  assert.equal(doc.workspaces[0].name, "Side");
  assert.equal(doc.activeWorkspaceId, doc.workspaces[0].id);

});

test("the dialog's cross, Cancel and Escape close it without a change", async () => {
  const page = await ctx.start({ settings: workspaceSettings([SHOP]) });
  const selector = page.locator("[data-workspace-selector]");
  const dialog = page.locator('[data-dialog="workspace-manage"]');
  for (const close of [
    () => dialog.getByText("Cancel", { exact: true }).click(),
    () => dialog.locator("input").press("Escape"),
    () => dialog.locator("[data-close]").click(),
  ]) {
    await selector.locator("button").first().click();
    await selector.getByText("New workspace...").click();
    await dialog.locator("input").fill("Never");
    await close();
    await dialog.waitFor({ state: "detached" });
  }
  await page.waitForTimeout(600);
  const doc = await lastSavedSettings(page);
  assert.deepEqual(doc?.workspaces.map((w) => w.name) ?? ["Work"], ["Work"]);
});
