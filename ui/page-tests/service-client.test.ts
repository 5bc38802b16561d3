// The service client from a page on another origin, against the fixture service: what goes over
// the wire, and how the page sees the replies.
import type { Page } from "playwright-core";
import { beforeAll, describe, expect, inject, test } from "vitest";
import { longListLength, modes } from "../../tools/fixture-service/malformed.mjs";
import { maxReplyBytes } from "../src/service-client";
import { maxListLength } from "../src/service-replies";
import { fixtureOverride, fixtureRequests, fixtureReset, openPage, useChromium } from "./browser";

const browser = useChromium();
let page: Page;
/** What the page wrote to its console as errors, oldest first. */
const consoleErrors: string[] = [];

beforeAll(async () => {
  page = (await openPage(browser(), `${inject("harnessUrl")}?scene=none`)).page;
  page.on("console", (m) => m.type() === "error" && consoleErrors.push(m.text()));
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

describe("a misbehaving service costs the request, nothing else", () => {
  const endpoints = {
    lobby: { call: ["fetchLobby", { cards: ["BG24_100", "BG29_105"], heroCard: "BG_HERO_101", anomalyDbf: 90001 }], target: "/api/v1/lobby?cards=BG24_100%2CBG29_105&hero_card=BG_HERO_101&anomaly_dbf=90001" },
    heroes: { call: ["fetchHeroPicks", ["BG_HERO_101", "BG_HERO_102"]], target: "/api/v1/hero_picks?cards=BG_HERO_101%2CBG_HERO_102" },
    trinkets: { call: ["fetchTrinketPicks", ["BG_TRINKET_101", "BG_TRINKET_102"]], target: "/api/v1/trinket_picks?cards=BG_TRINKET_101%2CBG_TRINKET_102" },
    comp: { call: ["fetchComp", "beast-deathrattle"], target: "/api/v1/comps/beast-deathrattle?" },
    stats: { call: ["fetchCardStats", 101035], target: "/api/v1/cards/101035/stats?" },
  } as const;
  type Outcome = "fits" | "mismatch" | "not JSON" | "too large" | "500";

  // What each mode's reply comes to, endpoint by endpoint in the order above. Card statistics have
  // no required field and no list, and every statistic may be null.
  const outcomes: Record<string, [Outcome, Outcome, Outcome, Outcome, Outcome]> = {
    "wrong-types": ["mismatch", "mismatch", "mismatch", "mismatch", "mismatch"],
    "missing-fields": ["mismatch", "mismatch", "mismatch", "mismatch", "fits"],
    nulls: ["mismatch", "mismatch", "mismatch", "mismatch", "fits"],
    "long-list": ["mismatch", "mismatch", "mismatch", "mismatch", "mismatch"],
    "deep-nesting": ["mismatch", "mismatch", "mismatch", "mismatch", "mismatch"],
    markup: ["fits", "fits", "fits", "fits", "fits"],
    "not-json": ["not JSON", "not JSON", "not JSON", "not JSON", "not JSON"],
    empty: ["not JSON", "not JSON", "not JSON", "not JSON", "not JSON"],
    endless: ["too large", "too large", "too large", "too large", "too large"],
    huge: ["too large", "too large", "too large", "too large", "too large"],
    "gzip-bomb": ["too large", "too large", "too large", "too large", "too large"],
    "status-500": ["500", "500", "500", "500", "500"],
    // The first object of lists (the pool, or a reply's top) past the key bound; a comp and card
    // statistics have no such object.
    "many-keys": ["mismatch", "mismatch", "mismatch", "fits", "fits"],
    // The first name past its text bound; card statistics have none.
    "huge-name": ["mismatch", "mismatch", "mismatch", "mismatch", "fits"],
  };
  // A dripping or silent reply fails nothing by itself: whoever asked gives it up at its
  // deadline, which the page's own tests and the end-to-end runs of a whole game check. A GET in
  // a redirect loop is ended by the engine here and by the core's client in the program.
  const notHere = ["dripping", "silent", "redirect-loop"];

  test("every mode of the fixture service has its row", () => {
    expect([...Object.keys(outcomes), ...notHere].sort()).toEqual([...modes].sort());
  });

  const rows = modes.filter((mode) => !notHere.includes(mode)).flatMap((mode) =>
    Object.entries(endpoints).map(([name, endpoint], i) => [mode, name, endpoint, outcomes[mode]?.[i]] as const),
  );

  test.each(rows)("%s reply of %s", async (mode, name, { call: [fn, arg], target }, outcome) => {
    await fixtureReset();
    const path = target.slice(0, target.indexOf("?"));
    await fixtureOverride({ path, malformed: mode });
    consoleErrors.length = 0;
    const reply = await call(fn, arg);
    expect((await fixtureRequests(path)).map((r) => r.target)).toEqual([target]);

    const mismatches = consoleErrors.filter((m) => m.includes("unexpected reply"));
    expect(mismatches.length).toBe(outcome === "mismatch" ? 1 : 0);
    if (outcome === "fits") {
      // What the page is given is what the service sent: these replies hold no unknown field.
      const sent = await (await fetch(`${inject("fixtureUrl")}${target}`)).json();
      expect(reply).toEqual({ ok: true, value: sent });
    } else if (outcome === "mismatch") {
      expect(reply).toMatchObject({ ok: false, name: "Error", message: expect.stringMatching(new RegExp(`^${path}: unexpected reply at `)) });
      expect(mismatches[0]).toContain((reply as { message: string }).message);
      // Card statistics hold no list: theirs is a reply that is itself a list.
      if (mode === "long-list" && name !== "stats") {
        expect((reply as { message: string }).message).toMatch(`Invalid length: Expected <=${maxListLength} but received ${longListLength}`);
      }
    } else if (outcome === "not JSON") {
      expect(reply).toMatchObject({ ok: false, name: "SyntaxError" });
    } else if (outcome === "too large") {
      expect(reply).toEqual({ ok: false, name: "Error", message: `${path}: reply larger than ${maxReplyBytes} bytes` });
    } else {
      expect(reply).toEqual({ ok: false, name: "Error", message: `${path} → 500` });
    }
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
