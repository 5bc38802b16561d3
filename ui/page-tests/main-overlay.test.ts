// A whole game through the main overlay in Chromium, against the fixture service: what is drawn,
// which commands are invoked and which requests are made, phase by phase.
import type { Locator } from "playwright-core";
import { afterAll, beforeAll, describe, expect, inject, test } from "vitest";
import { uiTexts } from "../src/texts";
import { fixtureRequests, useChromium } from "./browser";
import {
  fetchedPaths,
  fixtureCatalog,
  followWindowSize,
  openOverlay,
  settle,
  shot,
  shown,
  strayTexts,
  type Overlay,
} from "./main-overlay-driver";

const browser = useChromium();

const css = (l: Locator, ...props: string[]) =>
  l.evaluate((el, names) => {
    const s = getComputedStyle(el);
    return Object.fromEntries(names.map((n) => [n, s.getPropertyValue(n)]));
  }, props);
const rect = async (l: Locator) => (await l.boundingBox())!;

const heroes = ["BG_HERO_101", "BG_HERO_102", "BG_HERO_103", "BG_HERO_104"];
const trinkets = ["BG_TRINKET_101", "BG_TRINKET_102", "BG_TRINKET_103"];

describe("a whole game in the shell", () => {
  let o: Overlay;
  let catalog: Awaited<ReturnType<typeof fixtureCatalog>>;
  let shopIds: string[];
  let compCardIds: string[];

  beforeAll(async () => {
    catalog = await fixtureCatalog();
    o = await openOverlay(browser(), {
      scale: 1.25,
      availHeight: 1040,
      answers: { get_sync_config: { value: { token: inject("fixtureToken"), enabled: true } } },
    });
    const comp = catalog.comps.find((c) => c.slug === "beast-deathrattle")!;
    compCardIds = comp.core_cards.map((c) => c.card_id);
    // The shop holds two of the comp's cards (one of them owned later) and two others.
    const others = catalog.pool.filter((c) => !compCardIds.includes(c.card_id) && c.tribes.includes("beast")).slice(0, 2);
    shopIds = [compCardIds[0], others[0].card_id, compCardIds[1], others[1].card_id];
  });
  afterAll(async () => o?.close());

  test("idle: the pill, nothing requested, the window fitted to the pill", async () => {
    await shown(o.page.getByText(uiTexts.idle));
    await o.page.getByText(uiTexts.idle).click(); // a click does nothing
    await settle(o.page);
    expect(await o.page.getByText(uiTexts.idle).count()).toBe(1);
    expect(await fetchedPaths(o)).toEqual([]);
    const wrapperHeight = (await rect(o.wrapper)).height;
    expect((await o.log()).sizes.at(-1)).toEqual({ width: 340, height: Math.ceil(wrapperHeight) });
    expect(await css(o.wrapper, "zoom", "opacity", "padding-top", "padding-left")).toEqual({
      zoom: "1",
      opacity: "1",
      "padding-top": "8px",
      "padding-left": "8px",
    });
    await followWindowSize(o);
    await shot(o, "main-1-idle");
  });

  test("game start: the loading pill, still no statistics request", async () => {
    await o.emit({ type: "game_start", seed: 7 }, { type: "anomaly", dbf_id: 90002 });
    await shown(o.page.getByText(uiTexts.loading));
    expect((await fetchedPaths(o)).filter((p) => !p.startsWith("/api/v1/lobby/state"))).toEqual([]);
    await followWindowSize(o);
    await shot(o, "main-2-loading");
  });

  test("hero offer: statistics at once, the strip layout begins, heroes in a row at scale 1", async () => {
    const sizesBefore = (await o.log()).sizes.length;
    await o.emit({ type: "heroes_offered", card_ids: heroes });
    const panel = o.page.locator("[data-panel=hero-picks]");
    await shown(panel);
    expect(await fetchedPaths(o, "/api/v1/hero_picks")).toEqual([`/api/v1/hero_picks?cards=${heroes.join("%2C")}`]);
    expect(await o.commands("begin_hero_pick_layout", "end_hero_pick_layout")).toEqual(["begin_hero_pick_layout"]);

    // The core makes the window a wide, short strip; the page must not resize it meanwhile.
    await followWindowSize(o, { width: 1190, height: 160 });
    await settle(o.page);
    expect((await o.log()).sizes.length).toBe(sizesBefore);
    expect(await css(o.wrapper, "zoom")).toEqual({ zoom: "1" });
    const boxes = await Promise.all(heroes.map((h) => rect(o.page.locator(`[data-hero=${h}]`).locator(".."))));
    expect(new Set(boxes.map((b) => Math.round(b.y))).size).toBe(1);
    expect(new Set(boxes.map((b) => Math.round(b.height))).size).toBe(1);
    for (let i = 1; i < boxes.length; i++) expect(boxes[i].x - (boxes[i - 1].x + boxes[i - 1].width)).toBeCloseTo(8, 0);
    expect(await o.page.getByText(uiTexts.best, { exact: true }).count()).toBe(1);
    expect(await o.page.getByTitle("Drag to resize").count()).toBe(0);
    expect(boxes.at(-1)!.y + boxes.at(-1)!.height).toBeLessThanOrEqual(160);
    for (const h of heroes) await shown(o.page.getByText(catalog.heroes.find((x) => x.card_id === h)!.name));
    expect(await strayTexts(o.page)).toEqual([]);
    await shot(o, "main-3-hero-picks-row");
  });

  test("hero picked: the strip ends, the lobby asks 400 ms later with hero and anomaly", async () => {
    await o.emit({ type: "hero_picked", card_id: "BG_HERO_102" });
    expect(await o.commands("begin_hero_pick_layout", "end_hero_pick_layout")).toEqual(["begin_hero_pick_layout", "end_hero_pick_layout"]);
    await followWindowSize(o, { width: 340, height: 760 });
    await shown(o.page.locator("[data-panel=lobby]"));
    await expect.poll(() => fetchedPaths(o, "/api/v1/lobby?")).toEqual(["/api/v1/lobby?hero_card=BG_HERO_102&anomaly_dbf=90002"]);
    await shown(o.page.getByText("Golden Arena"));
  });

  test("lobby: buy-now strip for the active comp, tribes, anomaly, counters, comps, pool button", async () => {
    await o.emit(
      { type: "tech_level", level: 3 },
      { type: "shop_changed", card_ids: shopIds },
      { type: "owned_changed", card_ids: [compCardIds[1]] },
      { type: "counter_changed", kind: "shop_buff", attack: 2, health: 1 },
      { type: "counter_changed", kind: "beetles", attack: 3, health: null },
      { type: "counter_changed", kind: "undead_attack", attack: 4, health: null },
      { type: "counter_changed", kind: "shop_buff", attack: 3, health: 2 },
    );
    await o.emitRaw("qlm://active-comp", "beast-deathrattle");
    await expect.poll(() => fetchedPaths(o, "/api/v1/comps/")).toEqual(["/api/v1/comps/beast-deathrattle?"]);
    await expect.poll(() => fetchedPaths(o, "/api/v1/lobby?")).toHaveLength(2);
    expect((await fetchedPaths(o, "/api/v1/lobby?"))[1]).toBe(
      `/api/v1/lobby?cards=${shopIds.join("%2C")}&hero_card=BG_HERO_102&anomaly_dbf=90002`,
    );

    const strip = o.page.locator("[data-section=buy-now]");
    await shown(strip);
    expect(await strip.locator("[data-card]").evaluateAll((els) => els.map((e) => e.getAttribute("data-card")))).toEqual([compCardIds[0]]);
    await shown(strip.getByText("Beast Deathrattle"));
    const picture = strip.locator("[data-card] > div").first();
    expect((await rect(picture)).width).toBeCloseTo(52, 0);
    expect((await rect(picture)).height).toBeCloseTo((52 * 4) / 3, 0);
    await expect.poll(() => o.commandArgs("card_art_path")).toEqual([
      { cardId: compCardIds[0], dbfId: catalog.pool.find((c) => c.card_id === compCardIds[0])!.dbf_id, proxyUrl: `${inject("fixtureUrl")}/api/v1/card_art/${compCardIds[0]}` },
    ]);

    expect(await o.page.getByText("T3", { exact: true }).count()).toBe(1);
    const tribes = o.page.locator("[data-section=tribes] [data-tribe]");
    expect(await tribes.count()).toBe(5);
    expect(await o.page.locator("[data-section=anomaly]").getAttribute("title")).toBe("Minions in the tavern are golden from turn 6.");
    expect(await o.page.locator("[data-counter]").allTextContents()).toEqual(["Tavern buff+3/+2", "Beetles3/0", "Undead attack+4"]);
    const comps = o.page.locator("[data-comp]");
    expect(await comps.count()).toBeGreaterThan(1);
    const poolCount = await o.page.locator("[data-action=open-pool] span").last().textContent();
    expect(Number(poolCount)).toBeGreaterThan(50);

    const panel = o.page.locator("[data-panel=lobby]");
    expect(Math.round((await rect(panel.locator(".."))).width)).toBe(300);
    expect(await strayTexts(o.page)).toEqual([]);
    await followWindowSize(o);
    expect((await o.log()).sizes.at(-1)).toEqual({ width: 340, height: Math.ceil((await rect(o.wrapper)).height) });
    await shot(o, "main-4-lobby");

    // The tribe filter, a comp and the pool: commands in the shell, no tab.
    await tribes.first().click();
    const filtered = await comps.count();
    expect(await o.page.getByRole("button", { name: /· clear/ }).count()).toBe(1);
    await shot(o, "main-5-lobby-filtered");
    await tribes.first().click();
    expect(await comps.count()).toBeGreaterThanOrEqual(filtered);
    await comps.first().click();
    await o.page.locator("[data-action=open-pool]").click();
    await settle(o.page);
    expect(await o.commandArgs("open_comp_window")).toEqual([{ slug: await comps.first().getAttribute("data-comp") }]);
    expect(await o.commands("open_pool_window")).toEqual(["open_pool_window"]);
    expect(o.page.context().pages()).toHaveLength(1);
  });

  test("trinket offer: statistics at once, the panel over the lobby below its header; closing removes it", async () => {
    await o.emit({ type: "choices_offered", kind: "trinket", card_ids: trinkets });
    const layer = o.page.locator("[data-layer=trinkets]");
    await shown(layer);
    expect(await fetchedPaths(o, "/api/v1/trinket_picks")).toEqual([`/api/v1/trinket_picks?cards=${trinkets.join("%2C")}`]);
    const box = await rect(layer.locator(".."));
    const over = await rect(layer);
    expect([over.x, over.width, over.y - box.y]).toEqual([box.x, box.width, 36]);
    expect(await layer.locator("[data-trinket]").count()).toBe(3);
    // the lobby's header bar stays in view above the layer
    const header = await rect(o.page.locator("[data-panel=lobby] > div").first());
    expect(header.y + header.height).toBeLessThanOrEqual(over.y);
    await shown(o.page.getByText(uiTexts.trinketOffer));
    expect(await strayTexts(o.page)).toEqual([]);
    await followWindowSize(o);
    await shot(o, "main-6-lobby-trinkets");

    await o.emit({ type: "choices_closed", kind: "trinket" });
    expect(await layer.count()).toBe(0);
  });

  test("game over: the match-end panel, and the report at the service", async () => {
    await o.emit({ type: "game_over", place: 3 });
    await shown(o.page.locator("[data-panel=match-end]"));
    const placement = o.page.locator("[data-placement]");
    expect(await placement.textContent()).toBe("#3");
    expect(await css(placement, "color", "font-size", "font-style", "font-weight")).toEqual({
      color: "rgb(78, 222, 163)",
      "font-size": "36px",
      "font-style": "italic",
      "font-weight": "900",
    });
    await shown(o.page.getByText(catalog.heroes[1].name));
    expect(await o.page.locator("[data-panel=match-end]").getByText(uiTexts.finalBoardTribes).count()).toBe(1);

    await expect.poll(async () => (await fixtureRequests("/api/v1/matches")).length).toBe(1);
    const [report] = await fixtureRequests("/api/v1/matches");
    expect(report.headers.authorization).toBe(`Bearer ${inject("fixtureToken")}`);
    expect(report.body).toBe(
      JSON.stringify({ placement: 3, game_mode: "solo", hero_card: "BG_HERO_102", comp_slug: "beast-deathrattle", anomaly_dbf: 90002, cards: shopIds }),
    );
    expect(await strayTexts(o.page)).toEqual([]);
    await followWindowSize(o);
    await shot(o, "main-7-match-end");
  });

  test("compact pill: the state label; a click brings the panel back", async () => {
    await o.page.getByLabel("Compact").click();
    const pill = o.page.getByText(uiTexts.stateEnd);
    await shown(pill);
    expect(await o.page.locator("[data-panel]").count()).toBe(0);
    await followWindowSize(o);
    await shot(o, "main-8-compact");
    await pill.click();
    await shown(o.page.locator("[data-panel=match-end]"));
  });

  test("a new game reports nothing until it ends; quit invokes quit_app; reload starts idle again", async () => {
    await o.emit({ type: "game_start", seed: null });
    await shown(o.page.getByText(uiTexts.loading));
    await o.emit({ type: "hero_picked", card_id: "BG_HERO_103" });
    await settle(o.page);
    expect(await fixtureRequests("/api/v1/matches")).toEqual([]);
    await o.emit({ type: "game_over", place: null });
    await shown(o.page.locator("[data-panel=match-end]"));
    expect(await o.page.locator("[data-placement]").textContent()).toBe("—");
    expect(await css(o.page.locator("[data-placement]"), "color")).toEqual({ color: "rgb(255, 147, 140)" });
    await expect.poll(async () => (await fixtureRequests("/api/v1/matches")).map((r) => r.json)).toEqual([
      { placement: null, game_mode: "solo", hero_card: "BG_HERO_103", comp_slug: "beast-deathrattle", anomaly_dbf: null, cards: [] },
    ]);
    await o.page.getByLabel("Quit").click();
    await settle(o.page);
    expect(await o.commands("quit_app")).toEqual(["quit_app"]);

    await Promise.all([o.page.waitForEvent("load"), o.page.getByLabel("Reload").click()]);
    await shown(o.page.getByText(uiTexts.idle));
    expect(await o.commands()).not.toContain("quit_app"); // a fresh page with a fresh log
    expect(o.errors).toEqual([]);
  });
});

describe("outside the shell", () => {
  test("hero picks in a column with best comps and a footer; comps and the pool open as tabs", async () => {
    // Without the shell every command fails; the late bridge refuses the two that open windows.
    const o = await openOverlay(browser(), {
      lateBridge: true,
      answers: { open_comp_window: { error: "no shell" }, open_pool_window: { error: "no shell" } },
    });
    await o.emit({ type: "game_start", seed: null }, { type: "heroes_offered", card_ids: heroes });
    const panel = o.page.locator("[data-panel=hero-picks]");
    await shown(panel);
    const boxes = await Promise.all(heroes.map((h) => rect(o.page.locator(`[data-hero=${h}]`).locator(".."))));
    for (let i = 1; i < boxes.length; i++) {
      expect(boxes[i].x).toBe(boxes[0].x);
      expect(boxes[i].y - (boxes[i - 1].y + boxes[i - 1].height)).toBeCloseTo(8, 0);
    }
    expect(Math.round(boxes[0].width)).toBe(340 - 16);
    expect(await panel.getByTitle("Drag to resize").count()).toBe(1);
    expect(await o.commands("begin_hero_pick_layout")).toEqual([]);
    expect((await o.log()).sizes).toEqual([]);
    expect(await strayTexts(o.page)).toEqual([]);
    await shot(o, "main-3b-hero-picks-column");

    await o.emit({ type: "hero_picked", card_id: "BG_HERO_101" });
    const comp = o.page.locator("[data-comp]").first();
    await shown(comp);
    const slug = await comp.getAttribute("data-comp");
    const [compTab] = await Promise.all([o.page.context().waitForEvent("page"), comp.click()]);
    await compTab.waitForLoadState();
    expect(new URL(compTab.url()).search).toBe(`?comp=${encodeURIComponent(slug!)}`);
    const [poolTab] = await Promise.all([o.page.context().waitForEvent("page"), o.page.locator("[data-action=open-pool]").click()]);
    await poolTab.waitForLoadState();
    expect(new URL(poolTab.url()).search).toBe("?pool=1");
    await o.close();
  });
});
