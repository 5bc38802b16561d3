// The settings view in Chromium: stored values clamped, every slider move stored, the hotkey cap,
// the buttons' commands, the sync status from real pushes, and the token entry.
import type { Locator } from "playwright-core";
import { afterAll, beforeAll, describe, expect, inject, test } from "vitest";
import { uiTexts } from "../src/texts";
import { useChromium } from "./browser";
import { followWindowSize, openOverlay, settle, shot, shown, strayTexts, type Overlay, type OverlayOptions } from "./main-overlay-driver";

const browser = useChromium();

const css = (l: Locator, ...props: string[]) =>
  l.evaluate((el, names) => {
    const s = getComputedStyle(el);
    return Object.fromEntries(names.map((n) => [n, s.getPropertyValue(n)]));
  }, props);

/** The overlay in the lobby with the settings view open. */
async function openSettings(opts: OverlayOptions = {}): Promise<Overlay> {
  const o = await openOverlay(browser(), opts);
  await o.emit({ type: "game_start", seed: null }, { type: "hero_picked", card_id: "BG_HERO_101" });
  await o.page.getByLabel("Settings").click();
  await shown(o.page.locator("[data-panel=settings]"));
  return o;
}

const slider = (o: Overlay, label: string) => o.page.getByRole("slider", { name: label });
const display = (o: Overlay, label: string) => slider(o, label).locator("xpath=following-sibling::span");
const field = (o: Overlay) => o.page.getByLabel(uiTexts.pasteToken);
const connect = (o: Overlay) => o.page.getByRole("button", { name: uiTexts.connect, exact: true });
const tokenLine = (o: Overlay) => o.page.locator("[data-token-line]");
const status = (o: Overlay) => o.page.locator("[data-sync-status]");

describe("settings view", () => {
  let o: Overlay;
  beforeAll(async () => {
    o = await openSettings({
      answers: {
        get_settings: { value: { frame: null, opacity: 0.2, font_scale: 2, overlay_token: null, sync_enabled: true } },
        get_sync_config: { value: { token: inject("fixtureToken"), enabled: true } },
        set_overlay_token: { error: "empty token" },
      },
    });
  });
  afterAll(async () => o?.close());

  test("stored values out of range are shown and applied clamped", async () => {
    expect(await display(o, "Opacity").textContent()).toBe("50%");
    expect(await display(o, "UI scale").textContent()).toBe("130%");
    // the setting enlarges the view through the window's width: a 340 px window shows it at 1, and
    // a wide one at most at 2.2 × the clamped setting
    expect(await css(o.wrapper, "opacity", "zoom")).toEqual({ opacity: "0.5", zoom: "1" });
    await o.page.setViewportSize({ width: 1000, height: 760 });
    await expect.poll(async () => Number((await css(o.wrapper, "zoom")).zoom)).toBeCloseTo(2.2 * 1.3, 5);
    await o.page.setViewportSize({ width: 340, height: 760 });
    await expect.poll(async () => (await css(o.wrapper, "zoom")).zoom).toBe("1");
    expect(await slider(o, "Opacity").inputValue()).toBe("0.5");
  });

  test("the layout: 300 px panel, header without panel buttons, the hotkey cap, only uiTexts texts", async () => {
    const panel = o.page.locator("[data-panel=settings]").locator("..");
    expect(Math.round((await panel.boundingBox())!.width)).toBe(300);
    for (const label of ["Compact", "Reload", "Quit", "Settings"]) expect(await o.page.getByLabel(label, { exact: true }).count()).toBe(0);
    const cap = o.page.locator("kbd");
    expect(await cap.textContent()).toBe("Ctrl+Shift+B");
    expect((await css(cap, "font-family"))["font-family"]).toMatch(/^ui-monospace, SFMono-Regular/);
    expect(await strayTexts(o.page, ["Ctrl+Shift+B", "50%", "130%"])).toEqual([]);
    expect(await connect(o).isDisabled()).toBe(true);
    expect(await css(connect(o), "opacity")).toEqual({ opacity: "0.4" });
  });

  test("with the token accepted by the service the status turns to syncing after the first push", async () => {
    await expect.poll(() => status(o).textContent()).toBe(uiTexts.syncLive);
    expect(await css(status(o), "color")).toEqual({ color: "rgb(78, 222, 163)" });
    expect(await o.page.getByRole("switch", { name: uiTexts.syncToWebsite }).getAttribute("aria-checked")).toBe("true");
    await followWindowSize(o);
    await shot(o, "settings-1-view");
  });

  test("every slider move is applied at once and stored; the UI scale resizes the window's width with it", async () => {
    await slider(o, "Opacity").fill("0.75");
    await slider(o, "UI scale").focus();
    const widths: number[] = [];
    for (let i = 0; i < 2; i++) {
      const current = await o.page.evaluate(() => innerWidth);
      const before = (await o.log()).sizes.length;
      await o.page.keyboard.press("ArrowLeft");
      // the size asked with another width than the window's is the width change; the window takes it
      const resized = async () => (await o.log()).sizes.slice(before).find((size) => size.width !== current);
      await expect.poll(resized).toBeTruthy();
      widths.push((await resized())!.width);
      await followWindowSize(o, await resized());
    }
    expect(await o.commandArgs("set_settings")).toEqual([
      { opacity: 0.75, fontScale: 1.3 },
      { opacity: 0.75, fontScale: 1.25 },
      { opacity: 0.75, fontScale: 1.2 },
    ]);
    expect(await display(o, "Opacity").textContent()).toBe("75%");
    expect(await display(o, "UI scale").textContent()).toBe("120%");
    expect(await css(o.wrapper, "opacity")).toEqual({ opacity: "0.75" });
    // 340 px at 130 %, so 327 at 125 % and 314 at 120 %, both from the same width at 100 %
    expect(widths).toEqual([Math.round((340 / 1.3) * 1.25), Math.round((340 / 1.3) * 1.2)]);
    expect(Number((await css(o.wrapper, "zoom")).zoom)).toBeCloseTo(widths[1] / 340, 5);
  });

  test("the buttons and the switch invoke their commands", async () => {
    for (const name of [uiTexts.resetPosition, uiTexts.connectAccount, uiTexts.openLiveLobby]) await o.page.getByRole("button", { name }).click();
    await o.page.getByRole("switch", { name: uiTexts.syncToWebsite }).click();
    await settle(o.page);
    expect(await o.commands("reset_frame", "open_account", "open_live_lobby", "set_sync_enabled")).toEqual([
      "reset_frame",
      "open_account",
      "open_live_lobby",
      "set_sync_enabled",
    ]);
    expect(await o.commandArgs("set_sync_enabled")).toEqual([{ enabled: false }]);
    expect(await status(o).textContent()).toBe(uiTexts.syncConnected);
  });

  // The core gives the window the default frame's size; the page is the same, so only the core's
  // word can set its height fitting off again.
  test("reset window position: the height fitting runs again when the core says the frame was reset", async () => {
    await settle(o.page);
    const before = (await o.log()).sizes;
    await o.emitRaw("qlm://frame-reset", null);
    await expect.poll(async () => (await o.log()).sizes.length).toBe(before.length + 1);
    expect((await o.log()).sizes.at(-1)?.height).toBe(before.at(-1)?.height);
  });

  test("a refused token: the error line and the red border until the next keystroke; blanks send nothing", async () => {
    expect(await field(o).getAttribute("type")).toBe("password");
    await field(o).fill("   ");
    await field(o).press("Enter");
    expect(await connect(o).isDisabled()).toBe(true);
    await field(o).fill("  not-a-token  ");
    await field(o).press("Enter");
    await settle(o.page);
    expect(await o.commandArgs("set_overlay_token")).toEqual([{ token: "not-a-token" }]);
    expect(await tokenLine(o).textContent()).toBe(uiTexts.tokenInvalid);
    expect(await css(tokenLine(o), "color", "font-size")).toEqual({ color: "rgb(255, 147, 140)", "font-size": "10px" });
    expect(await css(field(o), "border-top-color")).toEqual({ "border-top-color": "rgb(244, 63, 94)" });
    expect(await field(o).inputValue()).toBe("  not-a-token  ");
    await shot(o, "settings-2-token-refused");

    await field(o).press("x");
    expect(await tokenLine(o).textContent()).toBe(uiTexts.pasteTokenHint);
    expect(await css(field(o), "border-top-color")).toEqual({ "border-top-color": "rgb(45, 49, 57)" });
  });

  test("Back returns to the lobby panel", async () => {
    await o.page.getByRole("button", { name: uiTexts.back }).click();
    await shown(o.page.locator("[data-panel=lobby]"));
    expect(await o.page.locator("[data-panel=settings]").count()).toBe(0);
  });
});

describe("settings view, other starts", () => {
  test("an accepted token empties the field and switches sync on", async () => {
    const o = await openSettings({ answers: { set_overlay_token: { value: null } } });
    await field(o).fill(" tok-1 ");
    await connect(o).click();
    await settle(o.page);
    expect(await o.commandArgs("set_overlay_token")).toEqual([{ token: "tok-1" }]);
    expect(await o.commandArgs("set_sync_enabled")).toEqual([{ enabled: true }]);
    expect(await field(o).inputValue()).toBe("");
    expect(await tokenLine(o).textContent()).toBe(uiTexts.pasteTokenHint);
    await o.close();
  });

  test("no stored settings: both sliders at 100%; no token: not connected", async () => {
    const o = await openSettings({ answers: { get_settings: { error: "no settings" } } });
    expect([await display(o, "Opacity").textContent(), await display(o, "UI scale").textContent()]).toEqual(["100%", "100%"]);
    expect(await status(o).textContent()).toBe(uiTexts.syncDisconnected);
    expect(await css(status(o), "color")).toEqual({ color: "rgb(216, 195, 173)" });
    await o.close();
  });

  test("a token the service refuses: reconnect needed", async () => {
    const o = await openSettings({ answers: { get_sync_config: { value: { token: "stale-token", enabled: true } } } });
    await expect.poll(() => status(o).textContent()).toBe(uiTexts.syncReconnect);
    expect(await css(status(o), "color")).toEqual({ color: "rgb(255, 147, 140)" });
    await o.close();
  });

  test("on a Mac the hotkey reads ⌘⇧B", async () => {
    const o = await openSettings({ platform: "MacIntel" });
    expect(await o.page.locator("kbd").textContent()).toBe("⌘⇧B");
    await o.close();
  });
});
