// The comp window in Chromium, against the fixture service, with the fake shell bridge.
import type { Page } from "playwright-core";
import { beforeAll, describe, expect, inject, test } from "vitest";
import { compTierColor, dimColor, placementColor } from "../src/palette";
import { uiTexts } from "../src/texts";
import {
  bridgeLog,
  fixtureHold,
  fixtureOverride,
  fixtureRelease,
  fixtureRequests,
  fixtureReset,
  openPage,
  requestEnded,
  screenshot,
  type FakeBridgeOptions,
  useChromium,
} from "./browser";

const browser = useChromium();

interface Card {
  card_id: string;
  dbf_id: number;
  name: string;
  tribes: string[];
  tech_level?: number | null;
}
interface Comp {
  slug: string;
  name: string;
  power_level: string | null;
  avg_placement: number;
  first_place_rate: number;
  top4_rate: number;
  core_cards: Card[];
  addon_cards: Card[];
  tips: Array<{ when_to_commit?: string | null; tip: string; author?: string | null }>;
}

let comps: Map<string, Comp>;
beforeAll(async () => {
  const catalog = (await (await fetch(`${inject("fixtureUrl")}/__fixture/catalog`)).json()) as { comps: Comp[] };
  comps = new Map(catalog.comps.map((c) => [c.slug, c]));
});

const inShell: FakeBridgeOptions = { label: "comp", answers: { close_overlay_window: { value: null } } };
const open = (slug: string | null, viewport?: { width: number; height: number }) =>
  openPage(browser(), `${inject("appUrl")}${slug === null ? "" : `?comp=${slug}`}`, inShell, viewport);

const title = (page: Page) => page.locator("[data-view=comp] h1");
const showsTitle = (page: Page, text: string) => page.locator("[data-view=comp] h1", { hasText: text }).waitFor();
const announce = (page: Page, payload: unknown) =>
  page.evaluate((p) => (window as unknown as { __emit: (e: string, p: unknown) => void }).__emit("qlm://active-comp", p), payload);

/** Records every title the window shows from now on. */
const recordTitles = (page: Page) =>
  page.evaluate(() => {
    const seen: string[] = [];
    (window as unknown as { __titles: string[] }).__titles = seen;
    const note = () => {
      const t = document.querySelector("[data-view=comp] h1")?.textContent ?? "";
      if (seen.at(-1) !== t) seen.push(t);
    };
    note();
    new MutationObserver(note).observe(document.body, { subtree: true, childList: true, characterData: true });
  });
const titlesSeen = (page: Page) => page.evaluate(() => (window as unknown as { __titles: string[] }).__titles.slice());

/** Lets a reply that has reached the page be handled and drawn. */
const settle = (page: Page) =>
  page.evaluate(() => new Promise<void>((r) => setTimeout(() => requestAnimationFrame(() => requestAnimationFrame(() => r())), 0)));

/** Waits until the page has read the whole reply to a comp request, then until it is drawn. */
/** How the page's request for `slug` ended, once the page has handled that. */
async function replyHandled(page: Page, slug: string) {
  const ended = await requestEnded(page, `/api/v1/comps/${slug}`);
  await settle(page);
  return ended;
}

const cardNames = (page: Page, section: string) =>
  page.locator("section", { has: page.getByText(section, { exact: true }) }).locator("[data-card]").evaluateAll((cells) =>
    cells.map((c) => c.querySelector("img")!.getAttribute("alt")!),
  );
/** The tier text under each picture of a section, or null where the card has no tier. */
const tierTexts = (page: Page, section: string) =>
  page.locator("section", { has: page.getByText(section, { exact: true }) }).locator("[data-card]").evaluateAll((cells) =>
    cells.map((c) => {
      const row = c.children[1];
      return row.children.length > 1 ? row.children[0].textContent : null;
    }),
  );

const rgb = (hex: string) => {
  const n = parseInt(hex.slice(1), 16);
  return `rgb(${n >> 16}, ${(n >> 8) & 255}, ${n & 255})`;
};

describe("a loaded comp", () => {
  test("shows its badge, name, statistics, cards by tier and tips", async () => {
    const comp = comps.get("undead-attack")!;
    const { page, errors } = await open(comp.slug);
    await showsTitle(page, comp.name);

    const badge = page.locator("[data-view=comp] h1").locator("xpath=preceding-sibling::span[1]");
    expect(await badge.textContent()).toBe(comp.power_level);
    expect(await badge.evaluate((el) => getComputedStyle(el).backgroundColor)).toBe(rgb(compTierColor(comp.power_level)));

    const avg = page.locator("[data-stat=avg]");
    expect(await avg.textContent()).toBe(comp.avg_placement.toFixed(2));
    expect(await avg.evaluate((el) => getComputedStyle(el).color)).toBe(rgb(placementColor(comp.avg_placement)));
    const statsRow = await avg.locator("xpath=..").innerText();
    expect(statsRow.replace(/\s+/g, " ")).toBe(
      `${comp.avg_placement.toFixed(2)} ${uiTexts.top1} ${Math.round(comp.first_place_rate * 100)}% ${uiTexts.top4} ${Math.round(comp.top4_rate * 100)}%`,
    );

    // sections in order; each list by tier, lowest first, the service's order kept within a tier
    expect(await page.locator("section > div:first-child").allInnerTexts()).toEqual(
      [uiTexts.coreCards, uiTexts.addOns, uiTexts.howToPlay].map((t) => t.toUpperCase()),
    );
    for (const [section, cards] of [
      [uiTexts.coreCards, comp.core_cards],
      [uiTexts.addOns, comp.addon_cards],
    ] as const) {
      const byTier = [...new Set(cards.map((c) => c.tech_level!))].sort((a, b) => a - b);
      const expected = byTier.flatMap((t) => cards.filter((c) => c.tech_level === t).map((c) => c.name));
      expect(await cardNames(page, section)).toEqual(expected);
    }
    expect(await page.locator("section [data-card] span").first().textContent()).toMatch(/^T\d$/);

    // tips: "Commit" line when there is one, the tip, the author line when there is one
    const tips = await page.locator("section", { has: page.getByText(uiTexts.howToPlay, { exact: true }) }).locator(".leading-relaxed").allInnerTexts();
    expect(tips).toEqual(
      comp.tips.map((t) =>
        [t.when_to_commit ? `${uiTexts.whenToCommit.toUpperCase()} ${t.when_to_commit}` : null, t.tip, t.author ? `— ${t.author}` : null]
          .filter((l) => l !== null)
          .join("\n"),
      ),
    );
    expect(await page.getByText(uiTexts.whenToCommit, { exact: true }).first().evaluate((el) => getComputedStyle(el).color)).toBe(rgb("#ffc174"));
    expect(await page.locator("[data-view=comp]").getByText(new URL(inject("fixtureUrl")).host).isVisible()).toBe(true);
    expect(errors).toEqual([]);
    await screenshot(page, "comp-window");
    await page.getByText(uiTexts.howToPlay, { exact: true }).scrollIntoViewIfNeeded();
    await screenshot(page, "comp-window-tips");
    await page.context().close();
  });

  test.each([
    ["a 360 px window has two columns", 360, 2],
    ["a 385 px window (body 383 px) still two", 385, 2],
    ["a 386 px window (body 384 px) has three", 386, 3],
  ])("%s", async (_name, width, columns) => {
    const { page } = await open("undead-attack", { width, height: 640 });
    await showsTitle(page, comps.get("undead-attack")!.name);
    const lefts = await page.locator("section").first().locator("[data-card]").evaluateAll((cells) => cells.map((c) => c.getBoundingClientRect().left));
    expect(new Set(lefts).size).toBe(columns);
    await page.context().close();
  });

  test("the hovered card is previewed over the window; the pointer passes through to the card", async () => {
    const comp = comps.get("undead-attack")!;
    const { page } = await open(comp.slug);
    await showsTitle(page, comp.name);
    const cell = page.locator("section").first().locator("[data-card]").first();
    const name = await cell.locator("img").getAttribute("alt");
    await cell.hover();
    const preview = page.locator("[data-preview]");
    await preview.waitFor();
    expect(await preview.innerText()).toBe(name);
    expect(await preview.locator("img").getAttribute("alt")).toBe(name);
    expect(await preview.evaluate((el) => [getComputedStyle(el).pointerEvents, getComputedStyle(el).zIndex, getComputedStyle(el).backgroundColor])).toEqual([
      "none",
      "40",
      "rgba(0, 0, 0, 0.55)", // black at 55 %
    ]);
    expect(await preview.boundingBox()).toEqual({ x: 0, y: 0, width: 360, height: 640 }); // the whole window
    // moving within the card under the preview keeps it
    const box = (await cell.boundingBox())!;
    await page.mouse.move(box.x + box.width / 2 + 3, box.y + box.height / 2 + 3);
    expect(await preview.isVisible()).toBe(true);
    await page.locator("[data-card]").nth(1).locator("img").waitFor();
    await screenshot(page, "comp-window-preview");
    await page.mouse.move(box.x + box.width / 2, 5); // over the header
    await preview.waitFor({ state: "detached" });
    await page.context().close();
  });
});

describe("following the active comp", () => {
  test("opening another comp clears the shown one at once, then shows the new one", async () => {
    const [a, b] = [comps.get("beast-deathrattle")!, comps.get("mech-magnetic")!];
    const { page } = await open(a.slug);
    await showsTitle(page, a.name);
    await recordTitles(page);
    await fixtureHold(`/api/v1/comps/${b.slug}`);
    await announce(page, b.slug);
    await expect.poll(() => titlesSeen(page)).toEqual([a.name, uiTexts.loading]);
    await fixtureRelease(`/api/v1/comps/${b.slug}`);
    await showsTitle(page, b.name);
    expect(await titlesSeen(page)).toEqual([a.name, uiTexts.loading, b.name]);
    expect(await page.locator("[data-view=comp]").getAttribute("data-slug")).toBe(b.slug);
    await page.context().close();
  });

  test.each([
    ["the earlier answer arrives last", "first"],
    ["the earlier answer arrives first", "second"],
  ])("two quick changes show only the last comp: %s", async (_name, slow) => {
    const [a, b] = [comps.get("naga-spellcraft")!, comps.get("pirate-gold")!];
    const { page } = await open(null);
    await recordTitles(page);
    const [aPath, bPath] = [`/api/v1/comps/${a.slug}`, `/api/v1/comps/${b.slug}`];
    // Both answers come only after the later comp's announcement, in the order the case names.
    await fixtureHold(aPath);
    await fixtureHold(bPath);
    const aHandled = replyHandled(page, a.slug);
    await announce(page, a.slug);
    await announce(page, b.slug);
    if (slow === "first") {
      await fixtureRelease(bPath);
      await showsTitle(page, b.name);
      // A slow answer for the earlier comp is not waited for: the page gives its request up.
      expect(await aHandled).toBe("abandoned");
      await fixtureRelease(aPath);
    } else {
      await fixtureRelease(aPath);
      await aHandled;
      await fixtureRelease(bPath);
      await showsTitle(page, b.name);
    }
    expect(await title(page).textContent()).toBe(b.name);
    expect(await titlesSeen(page)).toEqual([uiTexts.loading, b.name]);
    // The earlier request may be given up before it leaves the page; neither is asked twice.
    const paths = (await fixtureRequests("/api/v1/comps/")).map((r) => r.path);
    expect(paths.filter((p) => p === `/api/v1/comps/${b.slug}`)).toHaveLength(1);
    expect(paths.filter((p) => p === `/api/v1/comps/${a.slug}`).length).toBeLessThanOrEqual(1);
    await page.context().close();
  });

  test("a cleared or empty active comp keeps the comp on show", async () => {
    const a = comps.get("beast-deathrattle")!;
    const { page } = await open(a.slug);
    await showsTitle(page, a.name);
    for (const payload of [null, "", a.slug]) await announce(page, payload);
    await settle(page);
    expect(await title(page).textContent()).toBe(a.name);
    expect(await fixtureRequests("/api/v1/comps/")).toHaveLength(1);
    await page.context().close();
  });

  test("the window label alone waits for an announced slug", async () => {
    const a = comps.get("beast-deathrattle")!;
    const { page } = await open(null);
    await settle(page);
    expect(await title(page).textContent()).toBe(uiTexts.loading);
    expect(await fixtureRequests("/api/v1/comps/")).toEqual([]);
    await announce(page, a.slug);
    await showsTitle(page, a.name);
    await page.context().close();
  });
});

describe("answers that lack parts", () => {
  const bare = (cards: Array<[string, number | null]>) => ({
    name: "Bare Comp",
    core_cards: cards.map(([id, tier], i) => ({
      card_id: id,
      dbf_id: 101000 + i * 7,
      name: `Card ${id}`,
      tribes: [],
      ...(tier === null ? {} : { tech_level: tier }),
    })),
    tips: [],
  });

  test("no statistics, no tier letter, no add-ons, no tips; cards of tiers 3, none, 1, 3", async () => {
    await fixtureOverride({
      path: "/api/v1/comps/bare",
      status: 200,
      body: bare([["third-a", 3], ["none", null], ["first", 1], ["third-b", 3]]),
    });
    const { page, errors } = await open("bare");
    await showsTitle(page, "Bare Comp");
    const badge = page.locator("[data-view=comp] h1").locator("xpath=preceding-sibling::span[1]");
    expect(await badge.textContent()).toBe("?");
    expect(await badge.evaluate((el) => getComputedStyle(el).backgroundColor)).toBe(rgb("#64748b"));
    const avg = page.locator("[data-stat=avg]");
    expect(await avg.textContent()).toBe("—");
    expect(await avg.evaluate((el) => getComputedStyle(el).color)).toBe(rgb(dimColor));
    expect((await avg.locator("xpath=..").innerText()).replace(/\s+/g, " ")).toBe(`— ${uiTexts.top1} — ${uiTexts.top4} —`);
    expect(await page.locator("section > div:first-child").allInnerTexts()).toEqual([uiTexts.coreCards.toUpperCase()]);
    expect(await cardNames(page, uiTexts.coreCards)).toEqual(["Card none", "Card first", "Card third-a", "Card third-b"]);
    expect(await tierTexts(page, uiTexts.coreCards)).toEqual([null, "T1", "T3", "T3"]);
    expect(errors).toEqual([]);
    await screenshot(page, "comp-window-bare");
    await page.context().close();
  });
});

describe("a comp that cannot be loaded", () => {
  test("shows the failure, retries after 2 s and then 4 s, and shows the comp once it arrives", async () => {
    const a = comps.get("undead-attack")!;
    const { page } = await open(a.slug);
    await showsTitle(page, a.name);
    // Reload on a stopped fake clock, with the service failing twice.
    await page.clock.install({ time: 1_000_000 });
    await page.clock.pauseAt(1_001_000);
    await fixtureReset();
    await fixtureOverride({ path: `/api/v1/comps/${a.slug}`, status: 500, times: 2 });
    await page.reload();
    await showsTitle(page, uiTexts.offline);
    expect(await page.locator("section").count()).toBe(0);
    const asked = async () => (await fixtureRequests("/api/v1/comps/")).length;
    expect(await asked()).toBe(1);
    await page.clock.runFor(1_999);
    expect(await asked()).toBe(1);
    await page.clock.runFor(1);
    await expect.poll(asked).toBe(2);
    expect(await title(page).textContent()).toBe(uiTexts.offline);
    await page.clock.runFor(3_999);
    expect(await asked()).toBe(2);
    await page.clock.runFor(1);
    await showsTitle(page, a.name);
    await page.clock.runFor(10 * 60_000);
    expect(await asked()).toBe(3);
    await page.context().close();
  });

  test("a new slug stops the retries of the failed one", async () => {
    const [a, b] = [comps.get("undead-attack")!, comps.get("beast-deathrattle")!];
    const { page } = await open(null);
    await page.clock.install({ time: 1_000_000 });
    await page.clock.pauseAt(1_001_000);
    await page.reload();
    await fixtureOverride({ path: `/api/v1/comps/${a.slug}`, status: 503 });
    await announce(page, a.slug);
    await showsTitle(page, uiTexts.offline);
    await announce(page, b.slug);
    await showsTitle(page, b.name);
    await page.clock.runFor(10 * 60_000);
    expect((await fixtureRequests("/api/v1/comps/")).map((r) => r.path)).toEqual([`/api/v1/comps/${a.slug}`, `/api/v1/comps/${b.slug}`]);
    await page.context().close();
  });
});

describe("closing", () => {
  test("in the shell the close button asks the core to close the window", async () => {
    const { page } = await open("beast-deathrattle");
    await page.getByRole("button", { name: "Close" }).click();
    await expect.poll(async () => (await bridgeLog(page)).calls.map((c) => c.cmd)).toContain("close_overlay_window");
    expect((await bridgeLog(page)).calls.find((c) => c.cmd === "close_overlay_window")).toEqual({ cmd: "close_overlay_window", args: null });
    expect(page.isClosed()).toBe(false);
    await page.context().close();
  });

  test("in a plain browser it closes the browser window that was opened for it", async () => {
    const { page } = await openPage(browser(), inject("appUrl"));
    const popupOpened = page.context().waitForEvent("page");
    await page.evaluate((url) => void window.open(url, "_blank", "popup"), `${inject("appUrl")}?comp=beast-deathrattle`);
    const popup = await popupOpened;
    const closed = popup.waitForEvent("close");
    // The page can close before the click's own steps have finished; only then is the click's error expected.
    const clicked = popup
      .getByRole("button", { name: "Close" })
      .click()
      .catch((e) => {
        if (!popup.isClosed()) throw e;
      });
    await Promise.all([closed, clicked]);
    expect(popup.isClosed()).toBe(true);
    await page.context().close();
  });
});
