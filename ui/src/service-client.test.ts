import { afterEach, beforeEach, describe, expect, test, vi } from "vitest";
import {
  cardArtProxyUrl,
  fetchCardStats,
  fetchComp,
  fetchHeroPicks,
  fetchLobby,
  fetchTrinketPicks,
  postLobbyState,
  postMatch,
  serviceBaseUrl,
  serviceGet,
  TokenRejectedError,
  type MatchReport,
} from "./service-client";

let fetchMock: ReturnType<typeof vi.fn>;

beforeEach(() => {
  fetchMock = vi.fn(async () => new Response("{}", { status: 200 }));
  vi.stubGlobal("fetch", fetchMock);
});
afterEach(() => vi.unstubAllGlobals());

const requested = () => String(fetchMock.mock.calls[0][0]).slice(serviceBaseUrl.length);
const answer = (status: number, body = "{}") =>
  fetchMock.mockResolvedValueOnce(new Response(status === 204 ? null : body, { status }));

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
    ["form encoding: blank as +, the unreserved marks kept, the rest percent-encoded", () => serviceGet("/p", [["q", "a b*-._~!é"], ["empty", ""], ["z", "1"]]), "/p?q=a+b*-._%7E%21%C3%A9&z=1"],
  ])("%s", async (_name, call, expected) => {
    await call();
    expect(requested()).toBe(expected);
    expect(fetchMock.mock.calls[0].length).toBe(1); // plain GET: no method, headers or body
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

  test("a body that is not JSON and a network failure reach the caller", async () => {
    answer(200, "<html>");
    await expect(fetchComp("x")).rejects.toBeInstanceOf(SyntaxError);
    fetchMock.mockRejectedValueOnce(new TypeError("Failed to fetch"));
    await expect(fetchComp("x")).rejects.toThrow("Failed to fetch");
  });
});

describe("writing calls", () => {
  test("the lobby-state push sends compact JSON in key order with the bearer token", async () => {
    answer(204);
    await postLobbyState("tok en", { cards: ["A", "B"], hero_card: "", anomaly_dbf: null });
    const [url, init] = fetchMock.mock.calls[0];
    expect(url).toBe(`${serviceBaseUrl}/api/v1/lobby/state`);
    expect(init).toEqual({
      method: "POST",
      headers: { "Content-Type": "application/json", Authorization: "Bearer tok en" },
      body: '{"cards":["A","B"],"hero_card":"","anomaly_dbf":null}',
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

test("cardArtProxyUrl inserts the card id unencoded", () => {
  expect(cardArtProxyUrl("BG31_808pe")).toBe(`${serviceBaseUrl}/api/v1/card_art/BG31_808pe`);
  expect(cardArtProxyUrl("a b")).toBe(`${serviceBaseUrl}/api/v1/card_art/a b`);
});
