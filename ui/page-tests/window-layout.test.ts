// What the user sees of the main overlay in its window, in each engine the page tests run in
// (Chromium, and WebKitGTK in its own lane): the height fitted to the content at every zoom, every
// view inside the window at every UI-scale setting and window width, the header whole, and the
// trinket layer hiding the lobby under it.
import { describe, expect, inject, test } from "vitest";
import { uiTexts } from "../src/texts";
import { useEngine } from "./engines";
import { largestDifference, openWindowOverlay, type WindowOverlay } from "./window-overlay";

const engine = useEngine();
const lane = () => engine().name;

const heroes = ["BG_HERO_101", "BG_HERO_102", "BG_HERO_103", "BG_HERO_104"];
const start = { type: "game_start", seed: null };
const toLobby = [
  { type: "hero_picked", card_id: "BG_HERO_102" },
  { type: "tech_level", level: 6 },
  { type: "shop_changed", card_ids: ["BG24_110", "BG25_111", "BG26_120"] },
];
const trinketOffer = { type: "choices_offered", kind: "trinket", card_ids: ["BG_TRINKET_101", "BG_TRINKET_102", "BG_TRINKET_103"] };
const settingsWith = (fontScale: number) => ({ get_settings: { value: { opacity: 1, font_scale: fontScale } } });

/** The window shows all of the content and no more: right edge inside, height fitted to the bottom. */
async function expectFitted(o: WindowOverlay, what: string) {
  await o.fitted();
  const m = await o.measure();
  expect(m.scrollWidth, `${what}: nothing spills out to the right (${JSON.stringify(m)})`).toBeLessThanOrEqual(m.width);
  expect(m.contentBottom, `${what}: content bottom inside the window (${JSON.stringify(m)})`).toBeLessThanOrEqual(m.height + 0.5);
  expect(m.height, `${what}: no empty band below the content (${JSON.stringify(m)})`).toBeLessThanOrEqual(Math.ceil(m.contentBottom) + 1);
}

async function expectHeadersWhole(o: WindowOverlay, state: string, turn: string | null) {
  const headers = await o.headers();
  expect(headers).toHaveLength(1);
  expect(headers[0]).toEqual({ state, stateWhole: true, turn, buttons: [[20, 20], [20, 20], [20, 20], [20, 20]], itemsInside: true });
}

describe("the window's height follows the content", () => {
  test.each([
    [0.7, 238],
    [1, 340],
    [1.3, 442],
    [2.2, 748],
  ])("at zoom %s (a window %i px wide) the whole lobby shows and nothing more", async (zoom, width) => {
    const o = await openWindowOverlay(engine(), { size: { width, height: 500 } });
    await o.emit(start, ...toLobby);
    await o.waitFor("[data-action=open-pool]");
    const m = await o.measure();
    expect(m.zoom).toBeCloseTo(zoom, 5);
    expect(m.width).toBe(width);
    await expectFitted(o, `zoom ${zoom}`);
    await o.shot(`${lane()}-fit-zoom-${zoom}`);
    await o.close();
  });
});

describe("every view inside the window at every UI-scale setting and width", () => {
  const settings = [0.9, 1, 1.1, 1.2, 1.3];
  // The grip's narrowest window, the window the setting gives, and one wider than the largest zoom needs.
  const rows = settings.flatMap((f) => [240, Math.round(340 * f), 1200].map((width) => [f, width] as const));

  test.each(rows)("setting %s, window %i px wide", async (fontScale, width) => {
    const o = await openWindowOverlay(engine(), { size: { width, height: 500 }, answers: settingsWith(fontScale) });
    const name = `${lane()}-views-${fontScale}-${width}`;
    // screenshots of the window the setting gives; the other widths are measured only
    const shot = async (view: string) => {
      if (width === Math.round(340 * fontScale)) await o.shot(`${name}-${view}`);
    };
    await expectFitted(o, "idle pill");

    await o.emit(start);
    await expectFitted(o, "loading pill");

    // The hero picks: the core makes the window a 1190 × 160 strip; the row at the setting's size fits it.
    await o.emit({ type: "heroes_offered", card_ids: heroes });
    await o.waitFor("[data-panel=hero-picks]");
    await o.resize({ width: 1190, height: 160 });
    const strip = await o.measure();
    expect(strip.scrollWidth, JSON.stringify(strip)).toBeLessThanOrEqual(1190);
    expect(strip.contentBottom, JSON.stringify(strip)).toBeLessThanOrEqual(160);
    await shot("hero-strip");
    // the core puts the user's frame back as the strip ends
    await o.resize({ width, height: 500 });
    await o.emit(toLobby[0]);

    await o.emit(...toLobby.slice(1));
    await o.waitFor("[data-action=open-pool]");
    await expectFitted(o, "lobby");
    await expectHeadersWhole(o, uiTexts.stateLobby, "T6");
    await shot("lobby");

    await o.emit(trinketOffer);
    await o.waitFor("[data-layer=trinkets] [data-trinket]");
    await expectFitted(o, "trinket layer");

    await o.click("[aria-label=Settings]");
    await o.waitFor("[data-panel=settings]");
    await expectFitted(o, "settings");
    await shot("settings");
    await o.click("[data-panel=settings] button");

    await o.emit({ type: "choices_closed", kind: "trinket" }, { type: "game_over", place: 2 });
    await o.waitFor("[data-panel=match-end]");
    await expectFitted(o, "match end");
    await expectHeadersWhole(o, uiTexts.stateEnd, null);
    await shot("match-end");

    await o.click("[aria-label=Compact]");
    await o.fitted();
    await expectFitted(o, "compact pill");
    expect((await o.sizes()).every((s) => s.width === width), "the page never changed the window's width").toBe(true);
    await o.close();
  });

  test("moving the setting resizes the window's width in proportion, and back to the same width", async () => {
    const o = await openWindowOverlay(engine(), { size: { width: 340, height: 500 }, answers: settingsWith(1) });
    await o.emit(start, ...toLobby);
    await o.click("[aria-label=Settings]");
    await o.waitFor("[data-panel=settings]");
    const slide = async (value: number) => {
      await o.frame.evaluate((v) => {
        const input = document.querySelector(`input[type=range][aria-label="UI scale"]`) as HTMLInputElement;
        Object.getOwnPropertyDescriptor(HTMLInputElement.prototype, "value")!.set!.call(input, String(v));
        input.dispatchEvent(new Event("input", { bubbles: true }));
      }, value);
      await o.fitted();
    };
    const seen: Array<[number, number, number]> = [];
    for (const f of [1.05, 1.1, 1.15, 1.2, 1.25, 1.3, 1.2, 1, 0.9, 0.95, 1]) {
      await slide(f);
      const m = await o.measure();
      seen.push([f, m.width, Number(m.zoom.toFixed(4))]);
      await expectFitted(o, `setting ${f}`);
    }
    expect(seen).toEqual(
      [1.05, 1.1, 1.15, 1.2, 1.25, 1.3, 1.2, 1, 0.9, 0.95, 1].map((f) => [f, Math.round(340 * f), Number((Math.round(340 * f) / 340).toFixed(4))]),
    );
    await o.shot(`${lane()}-setting-1.3-to-1`);

    // With the grip the user may make it narrower or wider; the setting then scales that width.
    await o.resize({ width: 300, height: 500 });
    await slide(1.2);
    expect((await o.measure()).width).toBe(360);
    await o.close();
  });

  test("a stored setting leaves the restored window as it is: the window never grows by itself", async () => {
    const o = await openWindowOverlay(engine(), { size: { width: 442, height: 500 }, answers: settingsWith(1.3) });
    await o.emit(start, ...toLobby);
    await o.waitFor("[data-action=open-pool]");
    await o.frame.evaluate(() => new Promise((r) => setTimeout(r, 300)));
    await o.fitted();
    const m = await o.measure();
    expect([m.width, m.zoom]).toEqual([442, 1.3]);
    expect(new Set((await o.sizes()).map((s) => s.width))).toEqual(new Set([442]));
    await o.close();
  });
});

/**
 * The shell's fresh paint makes the view a pixel shorter and restores it. The page must not change
 * for that: every change asks for the next fresh paint, which would never end.
 */
async function expectUnchangedByFreshPaint(o: WindowOverlay, what: string) {
  await o.fitted();
  const { width, height } = await o.measure();
  type Watch = { observer: MutationObserver; changes: string[] };
  await o.frame.evaluate(() => {
    const changes: string[] = [];
    const observer = new MutationObserver((records) => {
      for (const r of records) changes.push(`${r.type} ${r.attributeName ?? ""} of ${(r.target as Element).outerHTML?.slice(0, 80) ?? r.target.nodeName}`);
    });
    observer.observe(document.documentElement, { childList: true, characterData: true, attributes: true, subtree: true });
    (window as unknown as { __paintWatch: Watch }).__paintWatch = { observer, changes };
  });
  await o.resize({ width, height: height - 1 });
  await o.resize({ width, height });
  const changes = await o.frame.evaluate(() => {
    const { observer, changes } = (window as unknown as { __paintWatch: Watch }).__paintWatch;
    observer.disconnect();
    return changes;
  });
  expect(changes, `${what}: the page changed when the view was a pixel shorter and back`).toEqual([]);
}

describe("a fresh paint changes nothing on the page", () => {
  test("in every view of window main, and in a lobby taller than the screen", async () => {
    const o = await openWindowOverlay(engine(), { size: { width: 340, height: 500 } });
    await expectUnchangedByFreshPaint(o, "idle pill");
    await o.emit(start);
    await expectUnchangedByFreshPaint(o, "loading pill");
    await o.emit({ type: "heroes_offered", card_ids: heroes });
    await o.waitFor("[data-panel=hero-picks]");
    await o.resize({ width: 1190, height: 160 });
    await expectUnchangedByFreshPaint(o, "hero-pick strip");
    await o.resize({ width: 340, height: 500 });
    await o.emit(...toLobby);
    await o.waitFor("[data-action=open-pool]");
    await expectUnchangedByFreshPaint(o, "lobby");
    await o.emit(trinketOffer);
    await o.waitFor("[data-layer=trinkets] [data-trinket]");
    await expectUnchangedByFreshPaint(o, "trinket layer");
    await o.click("[aria-label=Settings]");
    await o.waitFor("[data-panel=settings]");
    await expectUnchangedByFreshPaint(o, "settings");
    await o.click("[data-panel=settings] button");
    await o.emit({ type: "choices_closed", kind: "trinket" }, { type: "game_over", place: 2 });
    await o.waitFor("[data-panel=match-end]");
    await expectUnchangedByFreshPaint(o, "match end");
    await o.click("[aria-label=Compact]");
    await expectUnchangedByFreshPaint(o, "compact pill");
    await o.close();

    const short = await openWindowOverlay(engine(), { size: { width: 442, height: 500 }, availHeight: 400, answers: settingsWith(1.3) });
    await short.emit(start, ...toLobby);
    await short.waitFor("[data-action=open-pool]");
    // It scrolls inside its panel, here scrolled to its end.
    const scrolled = await short.frame.evaluate(() => {
      const panel = document.querySelector(".panel-scroll") as HTMLElement | null;
      if (!panel || panel.scrollHeight <= panel.clientHeight) return false;
      panel.scrollTop = panel.scrollHeight;
      return true;
    });
    expect(scrolled, "the lobby scrolls inside its panel, taller than the window it is capped to").toBe(true);
    await expectUnchangedByFreshPaint(short, "lobby taller than the screen, scrolled to its end");
    await short.close();
  });
});

describe("the trinket layer", () => {
  test("hides the lobby under it: the pixels inside the layer do not change when the lobby's text goes", async () => {
    const o = await openWindowOverlay(engine(), { size: { width: 340, height: 500 } });
    await o.emit(start, ...toLobby);
    await o.waitFor("[data-action=open-pool]");
    await o.emit(trinketOffer);
    await o.waitFor("[data-layer=trinkets] [data-trinket]");
    // at zoom 1 the page's own units are window pixels in every engine
    expect((await o.measure()).zoom).toBe(1);
    const layer = await o.frame.evaluate(() => {
      const r = document.querySelector("[data-layer=trinkets]")!.getBoundingClientRect();
      return { x: Math.ceil(r.x) + 2, y: Math.ceil(r.y) + 2, width: Math.floor(r.width) - 4, height: Math.floor(r.height) - 4 };
    });
    const withLobby = await o.shot(`${lane()}-trinkets-over-lobby`);
    await o.frame.evaluate(() => {
      (document.querySelector("[data-panel=lobby]") as HTMLElement).style.visibility = "hidden";
    });
    await o.fitted();
    const withoutLobby = await o.shot(`${lane()}-trinkets-without-lobby`);
    expect(largestDifference(withLobby, withoutLobby, layer)).toBeLessThanOrEqual(1);
    await o.close();
  });
});

test("the lane's engine is the one asked for", async () => {
  const o = await openWindowOverlay(engine());
  const agent = await o.frame.evaluate(() => navigator.userAgent);
  expect(agent.includes("Chrome/")).toBe(inject("engine") === "chromium");
  await o.close();
});
