// The main overlay's timers on a stopped page clock, and its window sizing through the bridge.
import { describe, expect, test } from "vitest";
import { uiTexts } from "../src/texts";
import { fixtureRequests, useChromium } from "./browser";
import { fetchedPaths, openOverlay, settle, shown, type Overlay } from "./main-overlay-driver";

const browser = useChromium();

const start = { type: "game_start", seed: null };
const pick = (id: string) => ({ type: "hero_picked", card_id: id });
const shop = (...ids: string[]) => ({ type: "shop_changed", card_ids: ids });
const fetchTimes = async (o: Overlay, prefix: string) => (await o.log()).fetches.filter((f) => f.url.includes(prefix)).map((f) => f.at);
const now = (o: Overlay) => o.page.evaluate(() => Date.now());

describe("timers on a stopped clock", () => {
  test("three shops 100 ms apart, each with a new card, give one lobby request 400 ms after the last", async () => {
    const o = await openOverlay(browser(), { clock: true });
    await o.emit(start, pick("BG_HERO_101"));
    for (const id of ["BG24_110", "BG25_111", "BG26_112"]) {
      await o.page.clock.runFor(100);
      await o.emit(shop(id));
    }
    const lastShop = await now(o);
    await o.page.clock.runFor(399);
    await settle(o.page);
    expect(await fetchTimes(o, "/api/v1/lobby?")).toEqual([]);
    await o.page.clock.runFor(1);
    await settle(o.page);
    expect(await fetchTimes(o, "/api/v1/lobby?")).toEqual([lastShop + 400]);

    // a shop with no unseen card arms nothing
    await o.emit(shop("BG25_111", "BG24_110"));
    await o.page.clock.runFor(5000);
    await settle(o.page);
    expect(await fetchedPaths(o, "/api/v1/lobby?")).toEqual(["/api/v1/lobby?cards=BG24_110%2CBG25_111%2CBG26_112&hero_card=BG_HERO_101"]);
    expect((await fixtureRequests("/api/v1/lobby")).map((r) => r.rawQuery)).toEqual(["cards=BG24_110%2CBG25_111%2CBG26_112&hero_card=BG_HERO_101"]);
    await shown(o.page.locator("[data-action=open-pool]"));
    await o.close();
  });

  test("a trinket offer open 60 s loses its panel 60 s after the request", async () => {
    const o = await openOverlay(browser(), { clock: true });
    await o.emit(start, pick("BG_HERO_101"));
    await o.page.clock.runFor(10_000);
    await o.emit({ type: "choices_offered", kind: "trinket", card_ids: ["BG_TRINKET_104", "BG_TRINKET_105"] });
    const asked = await now(o);
    expect(await fetchTimes(o, "/api/v1/trinket_picks")).toEqual([asked]);
    const layer = o.page.locator("[data-layer=trinkets]");
    await shown(layer);
    await o.page.clock.runFor(59_999);
    await settle(o.page);
    expect(await layer.count()).toBe(1);
    await o.page.clock.runFor(1);
    await settle(o.page);
    expect(await layer.count()).toBe(0);
    expect(await o.page.getByText(uiTexts.trinketOffer).count()).toBe(0);
    await o.close();
  });
});

describe("window size through the bridge", () => {
  const wrapperHeight = (o: Overlay) => o.wrapper.evaluate((el) => el.getBoundingClientRect().height);
  const lastSize = async (o: Overlay) => {
    await o.page.evaluate(() => new Promise((r) => requestAnimationFrame(() => requestAnimationFrame(r))));
    await settle(o.page);
    return (await o.log()).sizes.at(-1);
  };
  const zoom = (o: Overlay) => o.wrapper.evaluate((el) => getComputedStyle(el).zoom);

  test("the UI scale follows the width; the logical width is kept and the height follows the content", async () => {
    const o = await openOverlay(browser(), { scale: 1.5, availHeight: 1040, viewport: { width: 680, height: 500 } });
    expect(await zoom(o)).toBe("2");
    expect(await lastSize(o)).toEqual({ width: 680, height: Math.ceil(await wrapperHeight(o)) });

    await o.page.setViewportSize({ width: 170, height: 500 });
    await expect.poll(() => zoom(o)).toBe("0.7");
    expect(await lastSize(o)).toEqual({ width: 170, height: Math.ceil(await wrapperHeight(o)) });

    await o.page.setViewportSize({ width: 1000, height: 500 });
    await expect.poll(() => zoom(o)).toBe("2.2");
    await o.close();
  });

  test("the view takes the window's width / 340 whatever the setting; the hero-pick strip is at the setting and not resized", async () => {
    const o = await openOverlay(browser(), {
      viewport: { width: 510, height: 700 },
      answers: { get_settings: { value: { opacity: 0.9, font_scale: 1.2 } } },
    });
    expect(Number(await zoom(o))).toBeCloseTo(1.5, 5);
    expect(await o.wrapper.evaluate((el) => getComputedStyle(el).opacity)).toBe("0.9");

    await o.emit(start, { type: "heroes_offered", card_ids: ["BG_HERO_105", "BG_HERO_106", "BG_HERO_107"] });
    await shown(o.page.locator("[data-panel=hero-picks]"));
    const sizes = (await o.log()).sizes.length;
    await o.page.evaluate(() => {
      (window as unknown as { __resized: Promise<unknown> }).__resized = new Promise((r) => addEventListener("resize", r, { once: true }));
    });
    await o.page.setViewportSize({ width: 1190, height: 160 });
    await o.page.evaluate(() => (window as unknown as { __resized: Promise<unknown> }).__resized);
    await settle(o.page);
    expect(Number(await zoom(o))).toBeCloseTo(1.2, 5); // the setting still applies, the width scale does not
    expect(await lastSize(o)).toEqual((await o.log()).sizes[sizes - 1]);
    expect((await o.log()).sizes).toHaveLength(sizes);

    await o.emit(pick("BG_HERO_105"));
    await o.page.setViewportSize({ width: 340, height: 700 });
    await expect.poll(async () => Number(await zoom(o))).toBeCloseTo(1, 5);
    await shown(o.page.locator("[data-panel=lobby]"));
    expect(await lastSize(o)).toEqual({ width: 340, height: Math.ceil(await wrapperHeight(o)) });
    await o.close();
  });

  test.each([
    ["a 1040 px screen: the whole lobby", 1040, null],
    ["a 230 px screen: capped at 200, the lobby scrolling inside its panel", 230, 200],
  ])("height cap on %s", async (_name, availHeight, cap) => {
    const o = await openOverlay(browser(), { availHeight });
    await o.emit(start, pick("BG_HERO_101"), shop("BG24_110", "BG25_111"));
    await shown(o.page.locator("[data-action=open-pool]"));
    const panel = await o.page.locator(":has(> [data-panel=lobby])").evaluate((el) => ({ all: el.scrollHeight, shown: el.clientHeight }));
    expect(panel.all).toBeGreaterThan(400);
    const content = Math.ceil(await wrapperHeight(o));
    if (cap === null) {
      expect(panel.shown).toBe(panel.all);
      expect(content).toBeGreaterThan(400);
    } else {
      expect(panel.shown).toBeLessThan(panel.all);
      expect(content).toBe(cap);
    }
    expect(await lastSize(o)).toEqual({ width: 340, height: content });
    await o.close();
  });
});
