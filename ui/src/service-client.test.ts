import { afterEach, beforeEach, describe, expect, test, vi } from "vitest";
import * as v from "valibot";
import {
  cardArtProxyUrl,
  fetchCardStats,
  fetchComp,
  fetchHeroPicks,
  fetchLobby,
  fetchTrinketPicks,
  maxReplyBytes,
  postLobbyState,
  postMatch,
  replyDeadlineMs,
  replyHeadersDeadlineMs,
  serviceBaseUrl,
  serviceGet,
  serviceRequestBase,
  TokenRejectedError,
  type MatchReport,
} from "./service-client";
import { maxListLength, maxObjectKeys, maxTextLength } from "./service-replies";

let fetchMock: ReturnType<typeof vi.fn>;

// One body that every reply record accepts: what a record does not know is dropped.
const fitsEveryRecord = JSON.stringify({ tribes: [], pool: {}, comps: { viable: [] }, heroes: [], trinkets: [], name: "n", core_cards: [], tips: [] });

beforeEach(() => {
  fetchMock = vi.fn(async () => new Response(fitsEveryRecord, { status: 200 }));
  vi.stubGlobal("fetch", fetchMock);
});
afterEach(() => vi.unstubAllGlobals());

const requested = () => String(fetchMock.mock.calls[0][0]).slice(serviceBaseUrl.length);
const answer = (status: number, body = "{}") =>
  fetchMock.mockResolvedValueOnce(new Response(status === 204 ? null : body, { status }));

// The engine's fetch: an abort fails a request still waiting for its reply, and errors a body
// still coming; the service here stalls before its reply or after one byte of its body.
function slowService(stalls: "reply" | "body" = "reply") {
  fetchMock.mockImplementationOnce(
    (_url: string, init: RequestInit) =>
      new Promise<Response>((resolve, reject) => {
        const signal = init.signal!;
        if (stalls === "reply") {
          signal.addEventListener("abort", () => reject(signal.reason), { once: true });
          return;
        }
        const body = new ReadableStream<Uint8Array>({
          start(controller) {
            controller.enqueue(new TextEncoder().encode("{"));
            signal.addEventListener("abort", () => controller.error(signal.reason), { once: true });
          },
        });
        resolve(new Response(body, { status: 200 }));
      }),
  );
}

describe("GET requests", () => {
  test.each<[string, () => Promise<unknown>, string]>([
    ["lobby with nothing known has a lone ?", () => fetchLobby({ cards: [] }), "/api/v1/lobby?"],
    ["lobby with cards, hero and anomaly", () => fetchLobby({ cards: ["A", "B"], heroCard: "H", anomalyDbf: 123 }), "/api/v1/lobby?cards=A%2CB&hero_card=H&anomaly_dbf=123"],
    ["lobby leaves out a missing hero and a null anomaly", () => fetchLobby({ cards: ["A"], heroCard: null, anomalyDbf: null }), "/api/v1/lobby?cards=A"],
    ["lobby keeps an anomaly of 0", () => fetchLobby({ cards: [], anomalyDbf: 0 }), "/api/v1/lobby?anomaly_dbf=0"],
    ["hero picks", () => fetchHeroPicks(["BG_HERO_1", "BG_HERO_2"]), "/api/v1/hero_picks?cards=BG_HERO_1%2CBG_HERO_2"],
    ["trinket picks with no trinkets", () => fetchTrinketPicks([]), "/api/v1/trinket_picks?"],
    ["comp slug with a blank", () => fetchComp("a b"), "/api/v1/comps/a%20b?"],
    ["comp slug keeps URI-component marks", () => fetchComp("x-_.!~*'()/é"), "/api/v1/comps/x-_.!~*'()%2F%C3%A9?"],
    ["card statistics", () => fetchCardStats(61234), "/api/v1/cards/61234/stats?"],
    ["form encoding: blank as +, the unreserved marks kept, the rest percent-encoded", () => serviceGet("/p", v.unknown(), [["q", "a b*-._~!é"], ["empty", ""], ["z", "1"]]), "/p?q=a+b*-._%7E%21%C3%A9&z=1"],
  ])("%s", async (_name, call, expected) => {
    await call();
    expect(requested()).toBe(expected);
    // A plain GET: no method, headers or body; only the means to abort it.
    expect(Object.keys(fetchMock.mock.calls[0][1])).toEqual(["signal"]);
  });

  test("gives the parsed JSON reply", async () => {
    answer(200, '{"tribes":["beast"],"pool":{},"comps":{"viable":[]}}');
    await expect(fetchLobby({ cards: [] })).resolves.toEqual({ tribes: ["beast"], pool: {}, comps: { viable: [] } });
  });

  test.each<[string, () => Promise<unknown>, number, string]>([
    ["a refused hero-picks request", () => fetchHeroPicks(["H"]), 503, "/api/v1/hero_picks → 503"],
    ["a comp that is not there (path as requested, no query)", () => fetchComp("x"), 404, "/api/v1/comps/x → 404"],
    ["an encoded slug", () => fetchComp("a b"), 500, "/api/v1/comps/a%20b → 500"],
    ["a status just above 2xx", () => fetchCardStats(1), 300, "/api/v1/cards/1/stats → 300"],
  ])("%s fails with <path> → <status>", async (_name, call, status, message) => {
    answer(status);
    await expect(call()).rejects.toThrow(new Error(message));
  });

  test("a body that is not JSON, an empty body and a network failure reach the caller", async () => {
    answer(200, "<html>");
    await expect(fetchComp("x")).rejects.toBeInstanceOf(SyntaxError);
    answer(200, "");
    await expect(fetchCardStats(1)).rejects.toBeInstanceOf(SyntaxError);
    fetchMock.mockRejectedValueOnce(new TypeError("Failed to fetch"));
    await expect(fetchComp("x")).rejects.toThrow("Failed to fetch");
  });
});

describe("replies are checked against their records", () => {
  const card = { card_id: "C1", dbf_id: 7, name: "Card", tribes: ["beast"] };
  const viable = { slug: "s", name: "Comp S", required_tribes: ["beast"], avg_placement: 3.5, first_place_rate: 0.2, top4_rate: 0.6 };
  const lobby = { tribes: ["beast"], pool: { "1": [card] }, comps: { viable: [viable] } };
  const hero = { card_id: "H1", name: "Hero", best_comps: [{ slug: "s", name: "Comp S", avg_placement: 3.2 }] };
  const trinket = { card_id: "T1", name: "Trinket" };
  const comp = { name: "Comp S", core_cards: [card], tips: [{ tip: "Level early." }] };
  const nullStats = { avg_placement: null, first_place_rate: null, top4_rate: null };

  const calls = {
    lobby: () => fetchLobby({ cards: ["C1"] }),
    heroes: () => fetchHeroPicks(["H1"]),
    trinkets: () => fetchTrinketPicks(["T1"]),
    comp: () => fetchComp("s"),
    stats: () => fetchCardStats(7),
  };
  const pathOf = { lobby: "/api/v1/lobby", heroes: "/api/v1/hero_picks", trinkets: "/api/v1/trinket_picks", comp: "/api/v1/comps/s", stats: "/api/v1/cards/7/stats" };

  // What the caller is given: the body as sent, less the fields no record knows.
  test.each<[string, keyof typeof calls, unknown, unknown?]>([
    ["a lobby with only its required fields", "lobby", lobby],
    ["a lobby whose optional fields are null", "lobby", { ...lobby, anomaly: null, hero: null }],
    ["a lobby with anomaly and hero, the anomaly without text", "lobby", { ...lobby, anomaly: { name: "A", text: null }, hero: { name: "Hero" } }],
    ["a viable comp whose statistics are null, tier null, hero average null", "lobby", { ...lobby, comps: { viable: [{ ...viable, ...nullStats, power_level: null, hero: { avg_placement: null } }] } }],
    ["a viable comp without statistics", "lobby", { ...lobby, comps: { viable: [{ slug: "s", name: "S", required_tribes: [] }] } }],
    ["a card with a tier and one with a null tier", "lobby", { ...lobby, pool: { "1": [{ ...card, tech_level: 1 }], "2": [{ ...card, tech_level: null }] } }],
    ["fields no record knows are dropped", "lobby", { ...lobby, version: 3, comps: { viable: [{ ...viable, trend: [1, 2] }], more: "x" } }, lobby],
    ["heroes with statistics, with null ones, without, and no best comps", "heroes", { heroes: [{ ...hero, stats: { avg_placement: 3.9, top1_rate: 0.1, top4_rate: 0.5 } }, { ...hero, stats: { avg_placement: null, top1_rate: null, top4_rate: null } }, { ...hero, stats: null, best_comps: [] }] }],
    ["no heroes", "heroes", { heroes: [] }],
    ["trinkets with and without statistics, counts null", "trinkets", { trinkets: [trinket, { ...trinket, stats: { avg_placement: 4.1, pick_rate: 0.3, data_points: null } }] }],
    ["a comp with only its required fields and no tips", "comp", { ...comp, tips: [] }],
    ["a comp with every optional field", "comp", { ...comp, power_level: "S", stats: nullStats, addon_cards: [card], tips: [{ when_to_commit: "T4", tip: "t", author: "A" }] }],
    ["a comp whose optional fields are null", "comp", { ...comp, power_level: null, stats: null, addon_cards: null, tips: [{ when_to_commit: null, tip: "t", author: null }] }],
    ["card statistics", "stats", { stats: { avg_placement: 4.2, data_points: 1200 } }],
    ["card statistics with null numbers", "stats", { stats: { avg_placement: null, data_points: null } }],
    ["card statistics: none", "stats", { stats: null }],
    ["card statistics: an empty record", "stats", {}],
  ])("fits: %s", async (_name, call, body, given = body) => {
    answer(200, JSON.stringify(body));
    await expect(calls[call]()).resolves.toStrictEqual(given);
  });

  // The failure names the path and the first mismatch, and so does the console, once.
  test.each<[string, keyof typeof calls, unknown, string]>([
    ["a list that is a text", "heroes", { heroes: "x" }, "heroes"],
    ["a number that is an object", "lobby", { ...lobby, comps: { viable: [{ ...viable, avg_placement: { value: 3.5 } }] } }, "comps.viable.0.avg_placement"],
    ["a missing required number", "lobby", { ...lobby, pool: { "1": [{ card_id: "C1", name: "Card", tribes: [] }] } }, "pool.1.0.dbf_id"],
    ["a tribe key that is a number", "lobby", { ...lobby, tribes: ["beast", 3] }, "tribes.1"],
    ["a pool tier that is not a list", "lobby", { ...lobby, pool: { "1": card } }, "pool.1"],
    ["viable comps missing", "lobby", { ...lobby, comps: {} }, "comps.viable"],
    ["a text that is null", "heroes", { heroes: [{ ...hero, card_id: null }] }, "heroes.0.card_id"],
    ["best comps missing", "heroes", { heroes: [{ card_id: "H1", name: "Hero" }] }, "heroes.0.best_comps"],
    ["a rate that is a text", "trinkets", { trinkets: [{ ...trinket, stats: { avg_placement: 4, pick_rate: "30%", data_points: 9 } }] }, "trinkets.0.stats.pick_rate"],
    ["tips missing", "comp", { name: "Comp S", core_cards: [] }, "tips"],
    ["an add-on that is not a card", "comp", { ...comp, addon_cards: [{ ...card, tribes: "beast" }] }, "addon_cards.0.tribes"],
    ["statistics that are a list", "stats", { stats: [4.2] }, "stats"],
    ["a reply that is a list", "comp", [comp], "its top"],
    ["a reply that is null", "stats", null, "its top"],
  ])("fails: %s", async (_name, call, body, where) => {
    const consoleError = vi.spyOn(console, "error").mockImplementation(() => {});
    answer(200, JSON.stringify(body));
    const error = await calls[call]().catch((e: unknown) => e);
    expect(error).toBeInstanceOf(Error);
    expect((error as Error).message).toMatch(new RegExp(`^${pathOf[call]}: unexpected reply at ${where}: \\S`));
    expect(consoleError.mock.calls).toEqual([[(error as Error).message]]);
  });

  // Every list of every record, `n` elements long: the bound holds, one more is a malformed reply.
  // Card statistics hold no list.
  const many = <T,>(n: number, element: (i: number) => T) => Array.from({ length: n }, (_, i) => element(i));
  const cardNo = (i: number) => ({ ...card, card_id: `C${i}`, dbf_id: i });
  test.each<[string, keyof typeof calls, (n: number) => unknown, string]>([
    ["lobby tribes", "lobby", (n) => ({ ...lobby, tribes: many(n, (i) => `t${i}`) }), "tribes"],
    ["lobby pool tier", "lobby", (n) => ({ ...lobby, pool: { "1": many(n, cardNo) } }), "pool.1"],
    ["a pool card's tribes", "lobby", (n) => ({ ...lobby, pool: { "1": [{ ...card, tribes: many(n, (i) => `t${i}`) }] } }), "pool.1.0.tribes"],
    ["viable comps", "lobby", (n) => ({ ...lobby, comps: { viable: many(n, (i) => ({ ...viable, slug: `s${i}` })) } }), "comps.viable"],
    ["a viable comp's tribes", "lobby", (n) => ({ ...lobby, comps: { viable: [{ ...viable, required_tribes: many(n, (i) => `t${i}`) }] } }), "comps.viable.0.required_tribes"],
    ["heroes", "heroes", (n) => ({ heroes: many(n, (i) => ({ ...hero, card_id: `H${i}` })) }), "heroes"],
    ["a hero's best comps", "heroes", (n) => ({ heroes: [{ ...hero, best_comps: many(n, (i) => ({ slug: `s${i}`, name: "S", avg_placement: null })) }] }), "heroes.0.best_comps"],
    ["trinkets", "trinkets", (n) => ({ trinkets: many(n, (i) => ({ ...trinket, card_id: `T${i}` })) }), "trinkets"],
    ["comp core cards", "comp", (n) => ({ ...comp, core_cards: many(n, cardNo) }), "core_cards"],
    ["a core card's tribes", "comp", (n) => ({ ...comp, core_cards: [{ ...card, tribes: many(n, (i) => `t${i}`) }] }), "core_cards.0.tribes"],
    ["comp add-on cards", "comp", (n) => ({ ...comp, addon_cards: many(n, cardNo) }), "addon_cards"],
    ["comp tips", "comp", (n) => ({ ...comp, tips: many(n, (i) => ({ tip: `tip ${i}` })) }), "tips"],
  ])("list bound: %s", async (_name, call, body, where) => {
    const consoleError = vi.spyOn(console, "error").mockImplementation(() => {});
    answer(200, JSON.stringify(body(maxListLength)));
    await expect(calls[call]()).resolves.toStrictEqual(body(maxListLength));
    answer(200, JSON.stringify(body(maxListLength + 1)));
    const error = await calls[call]().catch((e: unknown) => e);
    expect((error as Error).message).toBe(
      `${pathOf[call]}: unexpected reply at ${where}: Invalid length: Expected <=${maxListLength} but received ${maxListLength + 1}`,
    );
    expect(consoleError).toHaveBeenCalledTimes(1);
  });

  // Every object is bounded in its keys, the ones no record knows included: at the bound it fits,
  // one more is a malformed reply.
  const keyed = (n: number, value: (i: number) => unknown) => Object.fromEntries(many(n, (i) => [String(i + 1), value(i)]));
  test.each<[string, keyof typeof calls, (n: number) => unknown, string]>([
    ["lobby pool tiers", "lobby", (n) => ({ ...lobby, pool: keyed(n, (i) => [cardNo(i)]) }), "pool"],
    ["a pool card's fields", "lobby", (n) => ({ ...lobby, pool: { "1": [{ ...keyed(n - 4, () => 0), ...card }] } }), "pool.1.0"],
    ["a reply's top", "heroes", (n) => ({ ...keyed(n - 1, () => null), heroes: [] }), "its top"],
    ["a hero's statistics", "heroes", (n) => ({ heroes: [{ ...hero, stats: keyed(n, () => 1) }] }), "heroes.0.stats"],
  ])("key bound: %s", async (_name, call, body, where) => {
    const consoleError = vi.spyOn(console, "error").mockImplementation(() => {});
    answer(200, JSON.stringify(body(maxObjectKeys)));
    await expect(calls[call]()).resolves.toBeTypeOf("object");
    answer(200, JSON.stringify(body(maxObjectKeys + 1)));
    const error = await calls[call]().catch((e: unknown) => e);
    expect((error as Error).message).toBe(`${pathOf[call]}: unexpected reply at ${where}: Invalid keys: Expected <=${maxObjectKeys}`);
    expect(consoleError).toHaveBeenCalledTimes(1);
  });

  // Every text is bounded by what its field holds: at the bound it fits, one more is a malformed
  // reply.
  test.each<[string, keyof typeof calls, number, (t: string) => unknown, string]>([
    ["a card id", "lobby", maxTextLength.key, (t) => ({ ...lobby, pool: { "1": [{ ...card, card_id: t }] } }), "pool.1.0.card_id"],
    ["a tribe key", "lobby", maxTextLength.key, (t) => ({ ...lobby, tribes: [t] }), "tribes.0"],
    ["a comp slug", "lobby", maxTextLength.slug, (t) => ({ ...lobby, comps: { viable: [{ ...viable, slug: t }] } }), "comps.viable.0.slug"],
    ["a hero's name", "heroes", maxTextLength.name, (t) => ({ heroes: [{ ...hero, name: t }] }), "heroes.0.name"],
    ["the lobby's hero name", "lobby", maxTextLength.name, (t) => ({ ...lobby, hero: { name: t } }), "hero.name"],
    ["a tier letter", "comp", maxTextLength.name, (t) => ({ ...comp, power_level: t }), "power_level"],
    ["an anomaly's rules text", "lobby", maxTextLength.prose, (t) => ({ ...lobby, anomaly: { name: "A", text: t } }), "anomaly.text"],
    ["a tip", "comp", maxTextLength.prose, (t) => ({ ...comp, tips: [{ tip: t }] }), "tips.0.tip"],
  ])("text bound: %s", async (_name, call, bound, body, where) => {
    const consoleError = vi.spyOn(console, "error").mockImplementation(() => {});
    answer(200, JSON.stringify(body("é".repeat(bound))));
    await expect(calls[call]()).resolves.toStrictEqual(body("é".repeat(bound)));
    answer(200, JSON.stringify(body("é".repeat(bound + 1))));
    const error = await calls[call]().catch((e: unknown) => e);
    expect((error as Error).message).toMatch(new RegExp(`^${pathOf[call]}: unexpected reply at ${where}: Invalid length: Expected <=${bound} but received ${bound + 1}`));
    expect(consoleError).toHaveBeenCalledTimes(1);
  });

  test("a body that never ends fails once it passes the size limit, and the request is aborted", async () => {
    const chunk = new Uint8Array(64 * 1024).fill(0x20);
    let pulled = 0;
    const endless = new ReadableStream<Uint8Array>({
      pull(controller) {
        pulled += chunk.byteLength;
        controller.enqueue(chunk);
      },
    });
    fetchMock.mockResolvedValueOnce(new Response(endless, { status: 200 }));
    await expect(fetchHeroPicks(["H1"])).rejects.toThrow(`/api/v1/hero_picks: reply larger than ${maxReplyBytes} bytes`);
    expect((fetchMock.mock.calls[0][1].signal as AbortSignal).aborted).toBe(true);
    expect(pulled).toBeLessThan(maxReplyBytes + 4 * chunk.byteLength);
  });

  test.each<[string, "reply" | "body", boolean]>([
    ["before it is sent", "reply", false],
    ["while its reply is awaited", "reply", true],
    ["while its body comes", "body", true],
  ])("a caller's abort %s abandons the request and fails it with the abort", async (_name, stalls, sent) => {
    slowService(stalls);
    const caller = new AbortController();
    if (!sent) caller.abort();
    const failure = serviceGet("/p", v.unknown(), [], caller.signal).then(() => null, (e: unknown) => e);
    await new Promise((r) => setTimeout(r, 0));
    caller.abort();
    expect(await failure).toMatchObject({ name: "AbortError" });
    expect(fetchMock.mock.calls).toHaveLength(sent ? 1 : 0);
    if (sent) expect((fetchMock.mock.calls[0][1].signal as AbortSignal).aborted).toBe(true);
  });

  test.each<[string, (signal: AbortSignal) => Promise<unknown>]>([
    ["lobby", (signal) => fetchLobby({ cards: ["A"] }, signal)],
    ["hero picks", (signal) => fetchHeroPicks(["H"], signal)],
    ["trinket picks", (signal) => fetchTrinketPicks(["T"], signal)],
    ["comp", (signal) => fetchComp("x", signal)],
    ["card statistics", (signal) => fetchCardStats(1, signal)],
  ])("%s takes the caller's signal to its request", async (_name, call) => {
    slowService();
    const caller = new AbortController();
    const failure = call(caller.signal).then(() => null, (e: unknown) => e);
    await new Promise((r) => setTimeout(r, 0));
    expect((fetchMock.mock.calls[0][1].signal as AbortSignal).aborted).toBe(false);
    caller.abort();
    expect(await failure).toMatchObject({ name: "AbortError" });
    expect((fetchMock.mock.calls[0][1].signal as AbortSignal).aborted).toBe(true);
  });

  test("a long reply within the limits is read whole, across chunks", async () => {
    const heroes = Array.from({ length: maxListLength }, (_, i) => ({ ...hero, card_id: `H${i}`, name: `Héros ${i}` }));
    const bytes = new TextEncoder().encode(JSON.stringify({ heroes }));
    const insideE = bytes.indexOf(0xc3, 70_000) + 1; // between the two bytes of an "é"
    const chunks = [bytes.slice(0, 7), bytes.slice(7, insideE), bytes.slice(insideE)];
    fetchMock.mockResolvedValueOnce(new Response(new ReadableStream({ start: (c) => { chunks.forEach((x) => c.enqueue(x)); c.close(); } }), { status: 200 }));
    const reply = await fetchHeroPicks(["H1"]);
    expect(reply.heroes).toHaveLength(maxListLength);
    expect(reply.heroes[maxListLength - 1].name).toBe(`Héros ${maxListLength - 1}`);
  });
});

describe("writing calls", () => {
  test("the lobby-state push sends compact JSON in key order with the bearer token", async () => {
    answer(204);
    await postLobbyState("tok en", { cards: ["A", "B"], hero_card: "", anomaly_dbf: null });
    const [url, init] = fetchMock.mock.calls[0];
    expect(url).toBe(`${serviceBaseUrl}/api/v1/lobby/state`);
    // A redirect is a failed POST: the engine never sends the body again.
    expect(init).toEqual({
      method: "POST",
      headers: { "Content-Type": "application/json", Authorization: "Bearer tok en" },
      body: '{"cards":["A","B"],"hero_card":"","anomaly_dbf":null}',
      redirect: "error",
      signal: expect.any(AbortSignal),
    });
  });

  test("the match report renames its fields and keeps the service's key order", async () => {
    answer(200);
    await postMatch("t", { cards: ["C"], anomalyDbf: 9, compSlug: null, heroCard: "H", gameMode: "solo", placement: 4 });
    expect(fetchMock.mock.calls[0][0]).toBe(`${serviceBaseUrl}/api/v1/matches`);
    expect(fetchMock.mock.calls[0][1].body).toBe(
      '{"placement":4,"game_mode":"solo","hero_card":"H","comp_slug":null,"anomaly_dbf":9,"cards":["C"]}',
    );
  });

  const report: MatchReport = { placement: null, gameMode: "solo", heroCard: null, compSlug: null, anomalyDbf: null, cards: [] };
  test.each<[string, () => Promise<void>, number, string | null]>([
    ["match 401", () => postMatch("t", report), 401, "token"],
    ["match 500", () => postMatch("t", report), 500, "/api/v1/matches → 500"],
    ["match 204", () => postMatch("t", report), 204, null],
    ["lobby state 401", () => postLobbyState("t", { cards: [], hero_card: "", anomaly_dbf: null }), 401, "token"],
    ["lobby state 403", () => postLobbyState("t", { cards: [], hero_card: "", anomaly_dbf: null }), 403, "/api/v1/lobby/state → 403"],
  ])("%s", async (_name, call, status, failure) => {
    answer(status);
    const outcome = call();
    if (failure === null) {
      await expect(outcome).resolves.toBeUndefined();
    } else if (failure === "token") {
      const error = await outcome.catch((e: unknown) => e);
      expect(error).toBeInstanceOf(TokenRejectedError);
      expect((error as Error).message).toBe("overlay token rejected");
    } else {
      const error = await outcome.catch((e: unknown) => e);
      expect(error).not.toBeInstanceOf(TokenRejectedError);
      expect((error as Error).message).toBe(failure);
    }
  });
});

describe("a writing call settles on the status and gives up the reply's body", () => {
  const posts = {
    "lobby state": () => postLobbyState("t", { cards: [], hero_card: "", anomaly_dbf: null }),
    match: () => postMatch("t", { placement: 1, gameMode: "solo", heroCard: null, compSlug: null, anomalyDbf: null, cards: [] }),
  };
  const pathOf = { "lobby state": "/api/v1/lobby/state", match: "/api/v1/matches" };

  /** A reply body that records what was pulled from it and whether it was cancelled. */
  interface Body {
    stream: ReadableStream<Uint8Array> | null;
    headers?: Record<string, string>;
    pulled: () => number;
    cancelled: () => boolean;
  }
  const chunk = new Uint8Array(64 * 1024).fill(0x20);
  const never = new Promise<void>(() => {});
  function body(pull: (c: ReadableStreamDefaultController<Uint8Array>, n: number) => void | Promise<void>, headers?: Record<string, string>): Body {
    let pulls = 0;
    let cancelled = false;
    const stream = new ReadableStream<Uint8Array>({
      pull: (c) => pull(c, pulls++),
      cancel: () => void (cancelled = true),
    });
    return { stream, headers, pulled: () => pulls, cancelled: () => cancelled };
  }
  // Each one would hold a caller that read it for ever, or for minutes.
  const replies: Record<string, () => Body> = {
    endless: () => body((c) => c.enqueue(chunk)),
    "dripping, one byte and then a wait": () => body((c, n) => (n === 0 ? c.enqueue(new Uint8Array([0x7b])) : never)),
    "huge, 200 MB announced": () => body((c, n) => (n < 4 ? c.enqueue(chunk) : never), { "Content-Length": String(200 * 1024 * 1024) }),
    "a normal one": () => body((c) => (c.enqueue(new TextEncoder().encode('{"ok":true}')), c.close())),
  };
  const statuses: Array<[number, string | null]> = [
    [200, null],
    [401, "token"],
    [503, "status"],
  ];
  const rows = Object.keys(posts).flatMap((post) =>
    Object.keys(replies).flatMap((reply) => statuses.map(([status, failure]) => [post, reply, status, failure] as const)),
  );

  test.each(rows)("%s, %s reply, status %i", async (post, reply, status, failure) => {
    const sent = replies[reply]();
    fetchMock.mockResolvedValueOnce(new Response(sent.stream, { status, headers: sent.headers }));
    const outcome = await posts[post as keyof typeof posts]().then(
      () => null,
      (e: unknown) => e,
    );
    if (failure === null) expect(outcome).toBeNull();
    else if (failure === "token") expect(outcome).toBeInstanceOf(TokenRejectedError);
    else expect(outcome).toEqual(new Error(`${pathOf[post as keyof typeof pathOf]} → ${status}`));
    // The body was let go, unread beyond what the stream itself buffers.
    expect(sent.cancelled()).toBe(true);
    expect(sent.pulled()).toBeLessThanOrEqual(1);
  });

  test("a reply without a body (204) succeeds", async () => {
    answer(204);
    await expect(posts.match()).resolves.toBeUndefined();
  });
});

test.each([
  ["BG31_808pe", `${serviceBaseUrl}/api/v1/card_art/BG31_808pe`],
  ["TB_BaconShop-HERO_01", `${serviceBaseUrl}/api/v1/card_art/TB_BaconShop-HERO_01`],
  ["../lobby", null],
  ["..", null],
  ["a b", null],
  ["x?y", null],
  ["a/b", null],
  ["", null],
])("cardArtProxyUrl(%j) is the service's picture of that card id only", (cardId, address) => {
  expect(cardArtProxyUrl(cardId)).toBe(address);
});

describe("no request waits without end", () => {
  beforeEach(() => vi.useFakeTimers());
  afterEach(() => vi.useRealTimers());

  const report: MatchReport = { placement: 1, gameMode: "solo", heroCard: null, compSlug: null, anomalyDbf: null, cards: [] };
  test.each<[string, "reply" | "body", () => Promise<unknown>, number]>([
    ["a GET whose headers never come", "reply", () => fetchComp("x"), replyHeadersDeadlineMs],
    ["a GET whose body stops", "body", () => fetchComp("x"), replyDeadlineMs],
    ["a lobby-state push never answered", "reply", () => postLobbyState("t", { cards: [], hero_card: "", anomaly_dbf: null }), replyHeadersDeadlineMs],
    ["a match report never answered", "reply", () => postMatch("t", report), replyHeadersDeadlineMs],
  ])("%s fails at its deadline and frees its connection", async (_name, stalls, call, deadline) => {
    slowService(stalls);
    let settled: unknown = "pending";
    void call().then(
      () => (settled = "succeeded"),
      (e: unknown) => (settled = e),
    );
    await vi.advanceTimersByTimeAsync(deadline - 1);
    expect(settled).toBe("pending");
    await vi.advanceTimersByTimeAsync(1);
    expect(settled).toBeInstanceOf(Error);
    expect((settled as Error).message).toMatch(/took too long/);
    expect((fetchMock.mock.calls[0][1].signal as AbortSignal).aborted).toBe(true);
  });

  test("an aborted push fails and frees its connection", async () => {
    slowService();
    const push = new AbortController();
    const failure = postLobbyState("t", { cards: [], hero_card: "", anomaly_dbf: null }, push.signal).catch((e: unknown) => e);
    await vi.advanceTimersByTimeAsync(0);
    push.abort();
    expect(await failure).toMatchObject({ name: "AbortError" });
    expect((fetchMock.mock.calls[0][1].signal as AbortSignal).aborted).toBe(true);
  });
});

describe("where requests go", () => {
  afterEach(() => vi.unstubAllGlobals());

  // The page's abort never reaches the core: the page names each request it hands the core and
  // ends an abandoned one with a DELETE of that name.
  test("in the application, an abandoned request is ended in the core by its name; a finished one is not", async () => {
    vi.stubGlobal("location", new URL("quillmoor://localhost/index.html"));
    slowService();
    const caller = new AbortController();
    const abandonedOne = fetchComp("x", caller.signal).catch((e: unknown) => e);
    await new Promise((r) => setTimeout(r, 0));
    caller.abort();
    expect(await abandonedOne).toMatchObject({ name: "AbortError" });
    await fetchCardStats(3);
    const sent = fetchMock.mock.calls.map(([url, init]) => [String(url), init?.method ?? "GET", (init?.headers as Record<string, string>)?.["Quillmoor-Call"]]);
    expect(sent).toHaveLength(3);
    const [first, end, finished] = sent;
    expect(first.slice(0, 2)).toEqual(["quillmoor://localhost/service/api/v1/comps/x?", "GET"]);
    expect(end).toEqual([first[0], "DELETE", first[2]]);
    expect(finished[0]).toBe("quillmoor://localhost/service/api/v1/cards/3/stats?");
    expect(new Set([first[2], finished[2]]).size).toBe(2);
  });

  test.each<[string, string, string]>([
    ["the application's own pages ask the core", "quillmoor://localhost/index.html?pool=1", "quillmoor://localhost/service"],
    ["a plain browser asks the service", "http://127.0.0.1:5173/index.html", serviceBaseUrl],
  ])("%s", async (_name, page, base) => {
    vi.stubGlobal("location", new URL(page));
    expect(serviceRequestBase()).toBe(base);
    await postMatch("t", { placement: 1, gameMode: "solo", heroCard: null, compSlug: null, anomalyDbf: null, cards: [] });
    await fetchCardStats(3);
    expect(fetchMock.mock.calls.map((c) => String(c[0]))).toEqual([`${base}/api/v1/matches`, `${base}/api/v1/cards/3/stats?`]);
  });
});
