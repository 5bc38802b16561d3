import type { Locator, Page } from "playwright-core";
import { describe, expect, inject, test } from "vitest";
import {
  bridgeLog,
  fixtureOverride,
  fixtureRequests,
  fixtureReset,
  openPage,
  screenshot,
  type FakeBridgeOptions,
  useChromium,
} from "./browser";

const browser = useChromium();

const cards = [
  ["BG24_100", 101000, "Gilded Tavern Regular"],
  ["BG25_101", 101007, "Ashen Patchwork Amalgam"],
  ["BG26_102", 101014, "Feral Scale Warden"],
] as const;
const cardsUrl = (list: ReadonlyArray<readonly [string, number, string]> = cards) =>
  `${inject("harnessUrl")}?scene=cards&cards=${list.map((c) => c.join(":")).join(",")}`;

const picture = (page: Page, copy: number, cardId: string) => page.getByTestId(`card-${copy}-${cardId}`).locator("img");

/** Waits until the picture has settled on a loaded image or a final failure, and says which. */
async function settled(img: Locator) {
  await img.evaluate(
    (el: HTMLImageElement) =>
      new Promise<void>((resolve) => {
        const check = () => {
          if (el.complete && (el.naturalWidth > 0 || el.src.includes("/orig/"))) resolve();
          else setTimeout(check, 20);
        };
        check();
      }),
  );
  return img.evaluate((el: HTMLImageElement) => ({
    src: el.getAttribute("src")!,
    loaded: el.naturalWidth > 0,
    radius: getComputedStyle(el).borderTopLeftRadius,
  }));
}

const pathsOf = async (prefix: string) => (await fixtureRequests(prefix)).map((r) => r.path);

describe("in a plain browser", () => {
  test("each card shows the service's card art and nothing else is requested", async () => {
    const { page, errors } = await openPage(browser(), cardsUrl());
    for (const [id, , name] of cards) {
      const img = picture(page, 0, id);
      expect(await settled(img)).toMatchObject({ src: `${inject("fixtureUrl")}/api/v1/card_art/${id}`, loaded: true, radius: "0px" });
      expect(await img.getAttribute("alt")).toBe(name);
      expect(await img.getAttribute("title")).toBe(name);
    }
    expect((await pathsOf("/api/v1/card_art/")).sort()).toEqual(cards.map(([id]) => `/api/v1/card_art/${id}`).sort());
    expect(await pathsOf("/card-data/")).toEqual([]);
    expect(errors).toEqual([]);
    await screenshot(page, "card-images");
    await page.context().close();
  });

  test("failed sources are skipped in order, each asked once", async () => {
    const [id, dbf] = cards[0];
    await fixtureOverride({ path: `/api/v1/card_art/${id}`, status: 404 });
    await fixtureOverride({ path: `/card-data/api/v1/cards/${dbf}/image`, status: 500 });
    const { page } = await openPage(browser(), cardsUrl([cards[0]]));
    const shown = await settled(picture(page, 0, id));
    expect(shown).toMatchObject({ src: `${inject("fixtureUrl")}/public-art/v1/render/latest/enUS/256x/${id}.png`, loaded: true, radius: "0px" });
    expect((await fixtureRequests()).map((r) => r.path)).toEqual([
      `/api/v1/card_art/${id}`,
      `/card-data/api/v1/cards/${dbf}/image`,
      `/public-art/v1/render/latest/enUS/256x/${id}.png`,
    ]);
    await page.context().close();
  });

  test("when every source fails the unframed address stays, with round corners, and nothing loops", async () => {
    const [id] = cards[0];
    for (const path of ["/api/v1/card_art/", "/card-data/", "/public-art/"]) await fixtureOverride({ path, prefix: true, status: 404 });
    const { page } = await openPage(browser(), cardsUrl([cards[0]]));
    const img = picture(page, 0, id);
    expect(await settled(img)).toMatchObject({ src: `${inject("fixtureUrl")}/public-art/v1/orig/${id}.png`, loaded: false, radius: "8px" });
    // A round trip through the fixture service after the last failure: anything the page asked
    // for before it has been recorded by then.
    await page.evaluate((u) => fetch(`${u}/api/v1/cards/1/stats`), inject("fixtureUrl"));
    const asked = (await fixtureRequests()).map((r) => r.path).filter((p) => !p.endsWith("/stats"));
    expect(asked).toHaveLength(4);
    expect(new Set(asked).size).toBe(4);
    await page.context().close();
  });
});

describe("in the shell", () => {
  const inShell = (delayMs: number): FakeBridgeOptions => ({
    label: "pool",
    answers: { card_art_path: { pathTemplate: "/home/u/.cache/com.quillmoor.overlay/card-art/{cardId}.png", delayMs } },
  });

  test("the core is asked once per card, its file replaces the remote art, and later pictures start on it", async () => {
    const { page, errors } = await openPage(browser(), cardsUrl(), inShell(300));
    const local = (id: string) => `${inject("fixtureUrl")}/__fixture/local-art/${id}.png`;
    for (const [id] of cards) {
      await page.waitForFunction(
        ([sel, want]) => document.querySelector(sel)?.getAttribute("src") === want,
        [`[data-testid="card-0-${id}"] img`, local(id)] as const,
      );
      expect(await settled(picture(page, 0, id))).toMatchObject({ loaded: true });
    }
    const asked = (await bridgeLog(page)).calls.filter((c) => c.cmd === "card_art_path");
    // React's development checks are off in this build: one request per picture.
    expect(asked.map((c) => c.args)).toEqual(
      cards.map(([id, dbf]) => ({ cardId: id, dbfId: dbf, proxyUrl: `${inject("fixtureUrl")}/api/v1/card_art/${id}` })),
    );

    await fixtureReset();
    await page.getByTestId("more").click();
    for (const [id] of cards) {
      expect(await settled(picture(page, 1, id))).toMatchObject({ src: local(id), loaded: true });
    }
    expect((await bridgeLog(page)).calls.filter((c) => c.cmd === "card_art_path")).toHaveLength(cards.length);
    expect(await pathsOf("/api/")).toEqual([]);
    expect(await pathsOf("/card-data/")).toEqual([]);
    expect(await pathsOf("/public-art/")).toEqual([]);
    expect(errors).toEqual([]);
    await page.context().close();
  });

  test("a refused card_art_path leaves the remote sources in use, silently", async () => {
    const { page, errors } = await openPage(browser(), cardsUrl([cards[1]]), {
      label: "main",
      answers: { card_art_path: { error: "card art unavailable" } },
    });
    const shown = await settled(picture(page, 0, cards[1][0]));
    expect(shown).toMatchObject({ src: `${inject("fixtureUrl")}/api/v1/card_art/${cards[1][0]}`, loaded: true });
    expect((await bridgeLog(page)).calls.map((c) => c.cmd)).toEqual(["card_art_path"]);
    expect(errors).toEqual([]);
    await page.context().close();
  });

  test("a cached file that fails to load falls back to the remote sources", async () => {
    const [id] = cards[2];
    await fixtureOverride({ path: `/__fixture/local-art/${id}.png`, status: 404 });
    const { page } = await openPage(browser(), cardsUrl([cards[2]]), inShell(0));
    while ((await pathsOf("/__fixture/local-art/")).length === 0) await page.waitForTimeout(20);
    const proxy = `${inject("fixtureUrl")}/api/v1/card_art/${id}`;
    const img = picture(page, 0, id);
    await page.waitForFunction(
      ([el, want]) => {
        const i = el as HTMLImageElement;
        return i.getAttribute("src") === want && i.complete && i.naturalWidth > 0;
      },
      [await img.elementHandle(), proxy] as const,
    );
    expect(await pathsOf("/__fixture/local-art/")).toEqual([`/__fixture/local-art/${id}.png`]);
    await page.context().close();
  });
});
