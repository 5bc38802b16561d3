// The service client from a page on another origin, against the fixture service: what goes over
// the wire, and how the page sees the replies.
import type { Page } from "playwright-core";
import { beforeAll, describe, expect, inject, test } from "vitest";
import { fixtureOverride, fixtureRequests, openPage, useChromium } from "./browser";

const browser = useChromium();
let page: Page;

beforeAll(async () => {
  page = (await openPage(browser(), `${inject("harnessUrl")}?scene=none`)).page;
  await page.waitForFunction(() => "__qlm" in window);
});

/** Calls a service-client function in the page; gives its result or its failure's name and message. */
function call(fn: string, ...args: unknown[]) {
  return page.evaluate(
    async ([name, list]) => {
      const client = (window as unknown as { __qlm: Record<string, (...a: unknown[]) => Promise<unknown>> }).__qlm;
      try {
        return { ok: true, value: await client[name](...list) };
      } catch (e) {
        return { ok: false, name: (e as Error).name, message: (e as Error).message };
      }
    },
    [fn, args] as const,
  );
}

describe("statistics", () => {
  test("a lobby request carries the form-encoded query and answers a lobby of five tribes", async () => {
    const reply = await call("fetchLobby", { cards: ["BG24_100", "BG29_105"], heroCard: "BG_HERO_101", anomalyDbf: 90001 });
    expect(reply.ok).toBe(true);
    const lobby = reply.value as { tribes: string[]; pool: Record<string, unknown[]>; comps: { viable: unknown[] }; anomaly: { name: string }; hero: { name: string } };
    expect(lobby.tribes).toHaveLength(5);
    expect(Object.keys(lobby.pool).sort()).toEqual(["1", "2", "3", "4", "5", "6", "7"]);
    expect(lobby.comps.viable.length).toBeGreaterThan(0);
    expect(lobby.anomaly.name).toBe("Bring in the Buddies");
    expect(lobby.hero.name).toBe("Warden Ashgrove");
    const [req] = await fixtureRequests("/api/v1/lobby");
    expect(req.rawQuery).toBe("cards=BG24_100%2CBG29_105&hero_card=BG_HERO_101&anomaly_dbf=90001");
    expect(req.headers.origin).toBe(new URL(inject("harnessUrl")).origin);
  });

  test.each([
    ["fetchHeroPicks", [["BG_HERO_101", "BG_HERO_102"]], "/api/v1/hero_picks", "cards=BG_HERO_101%2CBG_HERO_102", "heroes"],
    ["fetchTrinketPicks", [["BG_TRINKET_101"]], "/api/v1/trinket_picks", "cards=BG_TRINKET_101", "trinkets"],
    ["fetchComp", ["beast-deathrattle"], "/api/v1/comps/beast-deathrattle", "", "core_cards"],
    ["fetchCardStats", [101035], "/api/v1/cards/101035/stats", "", "stats"],
  ])("%s", async (fn, args, path, query, key) => {
    const reply = await call(fn, ...args);
    expect(reply.ok).toBe(true);
    expect(reply.value).toHaveProperty(key);
    const [req] = await fixtureRequests(path);
    expect(req.target).toBe(`${path}?${query}`);
  });

  test.each([
    ["a comp the service does not know", () => call("fetchComp", "nope"), "/api/v1/comps/nope → 404"],
    ["a refused hero-picks request", async () => {
      await fixtureOverride({ path: "/api/v1/hero_picks", status: 503 });
      return call("fetchHeroPicks", ["H"]);
    }, "/api/v1/hero_picks → 503"],
  ])("%s fails with the path and status", async (_name, run, message) => {
    expect(await run()).toEqual({ ok: false, name: "Error", message });
  });

  test("a reply that is not JSON fails", async () => {
    await fixtureOverride({ path: "/api/v1/trinket_picks", status: 200, body: "<html>oops</html>" });
    expect(await call("fetchTrinketPicks", ["T"])).toMatchObject({ ok: false, name: "SyntaxError" });
  });
});

describe("writing calls with the overlay token", () => {
  const report = { placement: 3, gameMode: "solo", heroCard: "BG_HERO_101", compSlug: "beast-deathrattle", anomalyDbf: null, cards: ["BG24_100"] };

  test("the right token is accepted and the bodies arrive in key order", async () => {
    const token = inject("fixtureToken");
    expect(await call("postLobbyState", token, { cards: ["A"], hero_card: "", anomaly_dbf: 7 })).toEqual({ ok: true });
    expect(await call("postMatch", token, report)).toEqual({ ok: true });
    const posts = (await fixtureRequests()).filter((r) => r.method === "POST");
    expect(posts.map((r) => [r.path, r.headers.authorization, r.headers["content-type"], r.body])).toEqual([
      ["/api/v1/lobby/state", `Bearer ${token}`, "application/json", '{"cards":["A"],"hero_card":"","anomaly_dbf":7}'],
      ["/api/v1/matches", `Bearer ${token}`, "application/json", '{"placement":3,"game_mode":"solo","hero_card":"BG_HERO_101","comp_slug":"beast-deathrattle","anomaly_dbf":null,"cards":["BG24_100"]}'],
    ]);
  });

  test("a wrong token is refused with TokenRejectedError", async () => {
    for (const fn of ["postLobbyState", "postMatch"]) {
      const body = fn === "postMatch" ? report : { cards: [], hero_card: "", anomaly_dbf: null };
      expect(await call(fn, "not-the-token", body)).toEqual({ ok: false, name: "TokenRejectedError", message: "overlay token rejected" });
    }
  });

  test("another failure names the path and status", async () => {
    await fixtureOverride({ path: "/api/v1/matches", method: "POST", status: 500 });
    expect(await call("postMatch", inject("fixtureToken"), report)).toEqual({ ok: false, name: "Error", message: "/api/v1/matches → 500" });
  });
});
