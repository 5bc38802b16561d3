// The minion-pool window in Chromium, against the fixture service, with the fake shell bridge.
import type { Page } from "playwright-core";
import { beforeAll, describe, expect, inject, test } from "vitest";
import { placementColor, tribeLabel } from "../src/palette";
import { uiTexts } from "../src/texts";
import { fixtureHold, fixtureOverride, fixtureRelease, fixtureRequests, fixtureReset, openPage, requestEnded, screenshot, useChromium } from "./browser";

const browser = useChromium();

interface Card {
  card_id: string;
  dbf_id: number;
  name: string;
  tribes: string[];
  tech_level: number;
}
interface Lobby {
  pool: Record<string, Card[]>;
}

let catalog: { pool: Card[]; comps: Array<{ slug: string; core_cards: Card[]; addon_cards: Card[] }> };
beforeAll(async () => {
  catalog = await (await fetch(`${inject("fixtureUrl")}/__fixture/catalog`)).json();
});

/** What the fixture service answers for these seen cards (asked from here, before the page runs). */
async function lobbyFor(cards: string[]): Promise<Lobby> {
  const lobby = await (await fetch(`${inject("fixtureUrl")}/api/v1/lobby?cards=${cards.join(",")}`)).json();
  await fetch(`${inject("fixtureUrl")}/__fixture/requests`, { method: "DELETE" });
  return lobby;
}

const seen = () => catalog.pool.filter((_, i) => i % 9 === 0).map((c) => c.card_id);
const snapshot = (shopSeen: string[], activeComp: string | null = null, shop: string[] = []) => ({
  label: "pool" as const,
  answers: { get_game_snapshot: { value: { phase: "lobby", shop_seen: shopSeen, hero: null, anomaly_dbf: null, shop, active_comp: activeComp } } },
});

async function openPool(bridge?: ReturnType<typeof snapshot>, query = "?pool=1") {
  const opened = await openPage(browser(), `${inject("appUrl")}${query}`, bridge);
  return opened;
}

const poolShown = (page: Page) => page.locator("[data-view=pool] section").first().waitFor();
const emit = (page: Page, event: string, payload: unknown) =>
  page.evaluate(([e, p]) => (window as unknown as { __emit: (e: string, p: unknown) => void }).__emit(e as string, p), [event, payload] as const);

/** Per section: the tier heading and the shown cards' ids. */
const sections = (page: Page) =>
  page.locator("[data-view=pool] section").evaluateAll((list) =>
    list.map((s) => ({
      heading: (s.firstElementChild as HTMLElement).innerText.replace(/\s+/g, " "),
      cards: [...s.querySelectorAll("[data-card]")].map((c) => c.getAttribute("data-card")!),
    })),
  );
const pressed = (page: Page, bar: "tiers" | "tribes") => page.locator(`[data-filters=${bar}] [aria-pressed=true]`).allInnerTexts();
const filterButton = (page: Page, bar: "tiers" | "tribes", label: string) =>
  page.locator(`[data-filters=${bar}] button`, { hasText: new RegExp(`^${label}$`) });
const shownCount = (page: Page) => page.locator("[data-shown-count]").textContent();
const bodyLine = (page: Page) => page.locator("[data-view=pool] .overflow-y-auto").innerText();

/** Waits until the pictures on screen have loaded (they load lazily, when scrolled near). */
const picturesInViewLoaded = (page: Page) =>
  page.waitForFunction(() =>
    [...document.querySelectorAll("[data-card] img")].every((img) => {
      const r = img.getBoundingClientRect();
      const onScreen = r.bottom > 0 && r.top < innerHeight;
      return !onScreen || ((img as HTMLImageElement).complete && (img as HTMLImageElement).naturalWidth > 0);
    }),
  );

const neutral = (c: Card) => c.tribes.length === 0;
const everyTribe = (c: Card) => c.tribes.includes("all");

describe("the pool", () => {
  test("is asked for once with only the seen cards, and drawn tier by tier with both filter bars", async () => {
    const cards = seen();
    const lobby = await lobbyFor(cards);
    const { page, errors } = await openPool(snapshot(cards));
    await poolShown(page);

    const asked = await fixtureRequests("/api/v1/lobby");
    expect(asked.map((r) => r.rawQuery)).toEqual([new URLSearchParams({ cards: cards.join(",") }).toString()]);

    const tiers = Object.keys(lobby.pool).map(Number).sort((a, b) => a - b);
    expect(await sections(page)).toEqual(
      tiers.map((t) => ({ heading: `T${t} ${lobby.pool[String(t)].length}`, cards: lobby.pool[String(t)].map((c) => c.card_id) })),
    );
    const total = tiers.reduce((n, t) => n + lobby.pool[String(t)].length, 0);
    expect(await shownCount(page)).toBe(String(total));

    expect(await page.locator("[data-filters=tiers] button").allInnerTexts()).toEqual([uiTexts.allTiers, ...tiers.map((t) => `T${t}`)]);
    const tribes = [...new Set(Object.values(lobby.pool).flat().flatMap((c) => c.tribes.filter((t) => t !== "all")))];
    const labels = tribes.map(tribeLabel).sort((a, b) => a.localeCompare(b));
    expect(await page.locator("[data-filters=tribes] button").allInnerTexts()).toEqual([uiTexts.allTribes, ...labels, "Neutral"]);
    expect(await pressed(page, "tiers")).toEqual([uiTexts.allTiers]);
    expect(await pressed(page, "tribes")).toEqual([uiTexts.allTribes]);
    expect(errors).toEqual([]);
    await picturesInViewLoaded(page);
    await screenshot(page, "pool-window");
    await page.context().close();
  });

  test("a new shop card asks again; a shop without a new card does not; a game start empties the window", async () => {
    const cards = seen().slice(0, 3);
    const { page } = await openPool(snapshot(cards));
    await poolShown(page);
    await emit(page, "qlm://event", { type: "shop_changed", card_ids: [cards[1], cards[0]] });
    const extra = seen()[5];
    await emit(page, "qlm://event", { type: "shop_changed", card_ids: [cards[2], extra] });
    await expect.poll(async () => (await fixtureRequests("/api/v1/lobby")).length).toBe(2);
    expect((await fixtureRequests("/api/v1/lobby")).at(-1)!.rawQuery).toBe(new URLSearchParams({ cards: [...cards, extra].join(",") }).toString());

    await emit(page, "qlm://event", { type: "game_start", seed: 42 });
    await page.locator("[data-view=pool]", { hasText: uiTexts.detecting }).waitFor();
    expect(await page.locator("[data-filters]").count()).toBe(0);
    expect(await page.locator("[data-shown-count]").count()).toBe(0);
    expect(await bodyLine(page)).toBe(uiTexts.detecting);
    await page.context().close();
  });

  test.each([
    ["outside the shell the cards come from the query", "?pool=1&cards=", true],
    ["outside the shell without cards it waits", "?pool=1", false],
  ])("%s", async (_name, query, withCards) => {
    const cards = seen().slice(0, 4);
    const { page, errors } = await openPool(undefined, withCards ? `${query}${cards.join(",")}` : query);
    if (withCards) {
      await poolShown(page);
      expect((await fixtureRequests("/api/v1/lobby")).map((r) => r.rawQuery)).toEqual([new URLSearchParams({ cards: cards.join(",") }).toString()]);
    } else {
      await page.locator("[data-view=pool]").waitFor();
      expect(await bodyLine(page)).toBe(uiTexts.detecting);
      expect(await fixtureRequests("/api/v1/lobby")).toEqual([]);
    }
    expect(errors).toEqual([]);
    await page.context().close();
  });

  test("a failed pool request says the stats are unreachable and is asked again until the pool shows", async () => {
    await fixtureOverride({ path: "/api/v1/lobby", status: 503, times: 1 });
    const cards = seen().slice(0, 2);
    const { page } = await openPool(snapshot(cards));
    await expect.poll(async () => (await fixtureRequests("/api/v1/lobby")).length).toBe(1);
    await page.locator("[data-view=pool]", { hasText: uiTexts.offline }).waitFor();
    await poolShown(page);
    expect((await fixtureRequests("/api/v1/lobby")).length).toBe(2);
    await page.context().close();
  });
});

describe("filters", () => {
  test("a tribe shows its cards, every-tribe cards under each tribe, tribe-less cards under Neutral", async () => {
    const cards = seen();
    const lobby = await lobbyFor(cards);
    const { page } = await openPool(snapshot(cards));
    await poolShown(page);
    const all = Object.values(lobby.pool).flat();
    for (const [tribe, label] of [
      ["beast", "Beast"],
      ["neutral", "Neutral"],
    ]) {
      await filterButton(page, "tribes", label).click();
      expect(await pressed(page, "tribes")).toEqual([label]);
      const expected = all.filter((c) => everyTribe(c) || (tribe === "neutral" ? neutral(c) : c.tribes.includes(tribe)));
      const shown = (await sections(page)).flatMap((s) => s.cards);
      expect(shown.sort()).toEqual(expected.map((c) => c.card_id).sort());
      expect(await shownCount(page)).toBe(String(expected.length));
    }
    // every-tribe cards pass the filter without adding a button of their own
    expect(all.some(everyTribe)).toBe(true);
    expect(await page.locator("[data-filters=tribes] button", { hasText: /^All$/ }).count()).toBe(1);
    await filterButton(page, "tribes", "Neutral").click(); // a second click clears
    expect(await pressed(page, "tribes")).toEqual([uiTexts.allTribes]);
    await page.context().close();
  });

  test("a tier and a tribe with no card of that tier leave the body empty; a new pool without the tier clears it", async () => {
    const cards = seen();
    const lobby = await lobbyFor(cards);
    // Tier 7 without its every-tribe card, so that some tribe has no card there.
    const pool: Record<string, Card[]> = { ...lobby.pool, "7": lobby.pool["7"].filter((c) => !everyTribe(c)) };
    const tribes = [...new Set(Object.values(pool).flat().flatMap((c) => c.tribes))].filter((t) => t !== "all");
    const missing = tribes.find((t) => !pool["7"].some((c) => c.tribes.includes(t)))!;
    expect(missing).toBeDefined();
    await fixtureOverride({ path: "/api/v1/lobby", status: 200, body: { ...lobby, pool } });
    const { page } = await openPool(snapshot(cards));
    await poolShown(page);
    await filterButton(page, "tiers", "T7").click();
    await filterButton(page, "tribes", tribeLabel(missing)).click();
    expect(await pressed(page, "tiers")).toEqual(["T7"]);
    expect(await pressed(page, "tribes")).toEqual([tribeLabel(missing)]);
    expect(await sections(page)).toEqual([]);
    expect(await page.locator("[data-shown-count]").count()).toBe(0);
    expect(await bodyLine(page)).toBe("");

    // the next pool lacks tier 7 but still has the tribe: only the tier filter goes
    const { "7": _gone, ...without7 } = pool;
    await fixtureOverride({ path: "/api/v1/lobby", status: 200, body: { ...lobby, pool: without7 } });
    await emit(page, "qlm://event", { type: "shop_changed", card_ids: ["NEW_1"] });
    await expect.poll(() => pressed(page, "tiers")).toEqual([uiTexts.allTiers]);
    expect(await pressed(page, "tribes")).toEqual([tribeLabel(missing)]);
    expect((await sections(page)).length).toBeGreaterThan(0);

    // and one without that tribe clears the tribe filter
    const withoutTribe = Object.fromEntries(
      Object.entries(without7).map(([t, list]) => [t, list.filter((c) => !c.tribes.includes(missing))]),
    );
    await fixtureOverride({ path: "/api/v1/lobby", status: 200, body: { ...lobby, pool: withoutTribe } });
    await emit(page, "qlm://event", { type: "shop_changed", card_ids: ["NEW_2"] });
    await expect.poll(() => pressed(page, "tribes")).toEqual([uiTexts.allTribes]);
    expect(await filterButton(page, "tribes", tribeLabel(missing)).count()).toBe(0);
    await page.context().close();
  });
});

describe("comp marks", () => {
  test("the active comp's cards glow, those in the shop carry BUY, the rest are dimmed; a cleared comp unmarks", async () => {
    const comp = catalog.comps.find((c) => c.slug === "beast-deathrattle")!;
    const compIds = new Set([...comp.core_cards, ...comp.addon_cards].map((c) => c.card_id));
    const [inShop, notInShop] = comp.core_cards;
    const other = catalog.pool.find((c) => !compIds.has(c.card_id) && c.tech_level === 1)!;
    const cards = [...seen(), inShop.card_id];
    const { page, errors } = await openPool(snapshot(cards, comp.slug, [inShop.card_id, other.card_id]));
    await poolShown(page);
    const card = (id: string) => page.locator(`[data-card="${id}"]`);
    const look = (id: string) =>
      card(id).evaluate((el) => ({ opacity: getComputedStyle(el).opacity, shadow: getComputedStyle(el).boxShadow, badge: el.textContent }));
    await expect.poll(() => look(other.card_id)).toMatchObject({ opacity: "0.4" });
    expect(await look(inShop.card_id)).toEqual({
      opacity: "1",
      shadow: "rgb(255, 224, 138) 0px 0px 0px 2px, rgba(255, 193, 116, 0.667) 0px 0px 14px 2px",
      badge: uiTexts.buy,
    });
    expect(await look(notInShop.card_id)).toEqual({
      opacity: "1",
      shadow: "rgb(255, 193, 116) 0px 0px 0px 2px, rgba(255, 193, 116, 0.4) 0px 0px 10px 1px",
      badge: "",
    });
    expect(await look(other.card_id)).toEqual({ opacity: "0.4", shadow: "none", badge: "" });
    const buyBadge = card(inShop.card_id).getByText(uiTexts.buy, { exact: true });
    expect(await buyBadge.evaluate((el) => [getComputedStyle(el).color, getComputedStyle(el).backgroundColor, getComputedStyle(el).fontSize])).toEqual([
      "rgb(0, 0, 0)",
      "rgb(255, 193, 116)",
      "8px",
    ]);
    const [cardBox, badgeBox] = [await card(inShop.card_id).boundingBox(), await buyBadge.boundingBox()];
    expect(badgeBox!.x + badgeBox!.width).toBeGreaterThan(cardBox!.x + cardBox!.width - 8);
    expect(badgeBox!.y).toBeLessThan(cardBox!.y + 8);
    expect(errors).toEqual([]);
    await card(inShop.card_id).scrollIntoViewIfNeeded();
    await picturesInViewLoaded(page);
    await screenshot(page, "pool-window-comp");

    // the shop moves on: BUY follows it
    await emit(page, "qlm://event", { type: "shop_changed", card_ids: [notInShop.card_id] });
    await expect.poll(() => look(notInShop.card_id)).toMatchObject({ badge: uiTexts.buy });
    expect(await look(inShop.card_id)).toMatchObject({ badge: "" });

    // the comp window was closed: no marks, nothing dimmed
    await emit(page, "qlm://active-comp", null);
    await expect.poll(() => look(other.card_id)).toMatchObject({ opacity: "1" });
    expect(await look(notInShop.card_id)).toEqual({ opacity: "1", shadow: "none", badge: "" });
    await page.context().close();
  });
});

describe("the preview", () => {
  /** Cards of the lobby with statistics from the fixture (every ninth dbf id has none). */
  async function openWithPool() {
    const cards = seen();
    const lobby = await lobbyFor(cards);
    const { page, errors } = await openPool(snapshot(cards));
    await poolShown(page);
    await fixtureReset();
    const withStats = Object.values(lobby.pool).flat().filter((c) => c.dbf_id % 9 !== 0);
    return { page, errors, withStats };
  }
  const preview = (page: Page) => page.locator("[data-preview]");
  const previewStats = async (page: Page) => (await page.locator("[data-preview] [data-stats]").innerText()).replace(/\s+/g, " ");
  const statsAsked = async (dbf: number) => (await fixtureRequests(`/api/v1/cards/${dbf}/stats`)).length;
  const statsOf = async (page: Page, dbf: number) => {
    const { stats } = (await (await fetch(`${inject("fixtureUrl")}/api/v1/cards/${dbf}/stats`)).json()) as {
      stats: { avg_placement: number; data_points: number | null };
    };
    const games = stats.data_points === null ? "" : ` · ${await page.evaluate((n) => n.toLocaleString(), stats.data_points)} ${uiTexts.games}`;
    return { text: `${stats.avg_placement.toFixed(2)} ${uiTexts.avg.toUpperCase()}${games}`, avg: stats.avg_placement };
  };

  test("shows the hovered card with its statistics, asked once per card", async () => {
    const { page, errors, withStats } = await openWithPool();
    const [a] = withStats;
    await fixtureHold(`/api/v1/cards/${a.dbf_id}/stats`);
    await page.locator(`[data-card="${a.card_id}"]`).hover();
    await preview(page).waitFor();
    expect(await previewStats(page)).toBe(uiTexts.loading);
    await fixtureRelease(`/api/v1/cards/${a.dbf_id}/stats`);
    const expected = await statsOf(page, a.dbf_id);
    await expect.poll(() => previewStats(page)).toBe(expected.text);
    expect(await preview(page).locator("img").getAttribute("alt")).toBe(a.name);
    const avg = preview(page).locator("[data-stats] > span").first();
    expect(await avg.evaluate((el) => [getComputedStyle(el).color, getComputedStyle(el).fontSize])).toEqual([
      await page.evaluate((c) => {
        const probe = document.createElement("span");
        probe.style.color = c;
        document.body.append(probe);
        const out = getComputedStyle(probe).color;
        probe.remove();
        return out;
      }, placementColor(expected.avg)),
      "15px",
    ]);
    expect(await preview(page).evaluate((el) => [getComputedStyle(el).pointerEvents, getComputedStyle(el).backgroundColor])).toEqual([
      "none",
      "rgba(0, 0, 0, 0.6)",
    ]);
    expect(await preview(page).boundingBox()).toEqual({ x: 0, y: 0, width: 360, height: 640 }); // the whole window
    await picturesInViewLoaded(page);
    await screenshot(page, "pool-window-preview");

    // leave and come back: the answer is reused
    await page.mouse.move(2, 2);
    await preview(page).waitFor({ state: "detached" });
    await page.locator(`[data-card="${a.card_id}"]`).hover();
    expect(await previewStats(page)).toBe(expected.text);
    expect(await statsAsked(a.dbf_id)).toBe(2); // the page's request and statsOf's own
    expect(errors).toEqual([]);
    await page.context().close();
  });

  test("a late answer for a card no longer hovered is not shown", async () => {
    const { page, withStats } = await openWithPool();
    const [a, b] = withStats;
    const aPath = `/api/v1/cards/${a.dbf_id}/stats`;
    await fixtureHold(aPath); // a's answer comes only when this test lets it
    const aEnded = requestEnded(page, aPath);
    await page.locator(`[data-card="${a.card_id}"]`).hover();
    await expect.poll(async () => (await fixtureRequests(aPath)).length).toBe(1);
    await page.locator(`[data-card="${b.card_id}"]`).hover();
    const expected = await statsOf(page, b.dbf_id);
    await expect.poll(() => previewStats(page)).toBe(expected.text);
    expect(await aEnded).toBe("abandoned");
    await fixtureRelease(aPath);
    await page.evaluate(() => new Promise<void>((r) => setTimeout(() => requestAnimationFrame(() => requestAnimationFrame(() => r())), 0)));
    expect(await preview(page).locator("img").getAttribute("alt")).toBe(b.name);
    expect(await previewStats(page)).toBe(expected.text);
    await page.context().close();
  });

  test("a failed answer shows no data and is asked again at the next hover", async () => {
    const { page, withStats } = await openWithPool();
    const [a] = withStats;
    await fixtureOverride({ path: `/api/v1/cards/${a.dbf_id}/stats`, status: 500, times: 1 });
    await page.locator(`[data-card="${a.card_id}"]`).hover();
    await expect.poll(() => previewStats(page)).toBe(uiTexts.noData);
    await page.mouse.move(2, 2);
    await preview(page).waitFor({ state: "detached" });
    await page.locator(`[data-card="${a.card_id}"]`).hover();
    const expected = await statsOf(page, a.dbf_id);
    await expect.poll(() => previewStats(page)).toBe(expected.text);
    expect(await statsAsked(a.dbf_id)).toBe(3); // failed, asked again, and statsOf's own
    await page.context().close();
  });

  test("a card without statistics reads no data", async () => {
    const cards = seen();
    const lobby = await lobbyFor(cards);
    const none = Object.values(lobby.pool).flat().find((c) => c.dbf_id % 9 === 0)!;
    const { page } = await openPool(snapshot(cards));
    await poolShown(page);
    await page.locator(`[data-card="${none.card_id}"]`).hover();
    await expect.poll(() => previewStats(page)).toBe(uiTexts.noData);
    await page.context().close();
  });
});
