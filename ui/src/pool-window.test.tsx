import { act, cleanup, fireEvent, render, screen } from "@testing-library/react";
import { afterEach, beforeEach, describe, expect, test, vi } from "vitest";
import type { CardInfo, CardStats, CompDetail, LobbyData } from "./service-client";
import { installFakeBridge, type FakeBridge } from "./test/fake-bridge";
import { uiTexts } from "./texts";

vi.mock("./service-client", async (importOriginal) => ({
  ...(await importOriginal<typeof import("./service-client")>()),
  fetchLobby: vi.fn(),
  fetchComp: vi.fn(),
  fetchCardStats: vi.fn(),
}));

import {
  cachedCardStats,
  cardFilterTribes,
  cardStatsCache,
  passesTribeFilter,
  poolFetchDelayMs,
  poolTiers,
  poolTribes,
  PoolWindow,
} from "./pool-window";
import { fetchCardStats, fetchComp, fetchLobby } from "./service-client";

const lobbyMock = vi.mocked(fetchLobby);
const compMock = vi.mocked(fetchComp);
const statsMock = vi.mocked(fetchCardStats);

const card = (id: string, tribes: string[] = [], dbf = 0): CardInfo => ({ card_id: id, dbf_id: dbf, name: `Card ${id}`, tribes });

/** A promise the test settles by hand. */
function deferred<T>() {
  let resolve!: (v: T) => void;
  let reject!: (e: unknown) => void;
  const promise = new Promise<T>((res, rej) => {
    resolve = res;
    reject = rej;
  });
  return { promise, resolve, reject };
}

/** Requests the test settles by hand; an abandoned one fails with the abort, as the engine's fetch does. */
function heldRequests<T>() {
  const held: Array<{ key: unknown; signal?: AbortSignal } & ReturnType<typeof deferred<T>>> = [];
  const send = (key: unknown, signal?: AbortSignal) => {
    const request = { key, signal, ...deferred<T>() };
    signal?.addEventListener("abort", () => request.reject(signal.reason), { once: true });
    held.push(request);
    return request.promise;
  };
  const abandoned = () => held.filter((r) => r.signal?.aborted).map((r) => r.key);
  return { held, send, abandoned };
}

beforeEach(() => {
  cardStatsCache.clear();
  for (const m of [lobbyMock, compMock, statsMock]) m.mockReset();
});

afterEach(() => {
  vi.useRealTimers();
  window.history.replaceState(null, "", "/");
});

// ---- derived data ----

describe("poolTiers", () => {
  test.each<[string, Record<string, CardInfo[]> | null, Array<[number, string[]]>]>([
    ["no pool", null, []],
    ["tiers by number, not by text", { "3": [card("c")], "10": [card("x")], "1": [card("a"), card("b")] }, [[1, ["a", "b"]], [3, ["c"]], [10, ["x"]]]],
    ["an empty tier stays", { "2": [] }, [[2, []]]],
  ])("%s", (_name, pool, expected) => {
    expect(poolTiers(pool).map(([tier, cards]) => [tier, cards.map((c) => c.card_id)])).toEqual(expected);
  });
});

describe("cardFilterTribes and the tribe filter", () => {
  test.each<[string, string[] | undefined, string[], Record<string, boolean>]>([
    ["a tribe-less card is neutral", [], ["neutral"], { beast: false, neutral: true }],
    ["a card without a tribes field is neutral", undefined, ["neutral"], { beast: false, neutral: true }],
    ["an every-tribe card files under none but passes every filter", ["all"], [], { beast: true, neutral: true, naga: true }],
    ["a beast that is also every tribe", ["beast", "all"], ["beast"], { beast: true, mech: true, neutral: true }],
    ["a dual-tribe card", ["beast", "mech"], ["beast", "mech"], { beast: true, mech: true, murloc: false, neutral: false }],
  ])("%s", (_name, tribes, filed, passes) => {
    const c = { ...card("x"), tribes: tribes as string[] };
    expect(cardFilterTribes(c)).toEqual(filed);
    expect(passesTribeFilter(c, null)).toBe(true);
    for (const [filter, expected] of Object.entries(passes)) expect(passesTribeFilter(c, filter)).toBe(expected);
  });
});

describe("poolTribes", () => {
  test("each tribe once, by label, neutral last, every-tribe cards adding nothing", () => {
    const tiers: Array<[number, CardInfo[]]> = [
      [1, [card("a", ["undead"]), card("b", []), card("c", ["all"])]],
      [2, [card("d", ["mechanical"]), card("e", ["beast", "all"]), card("f", ["demon", "undead"])]],
      [3, [card("g", ["murloc"]), card("h", [])]],
    ];
    expect(poolTribes(tiers)).toEqual(["beast", "demon", "mechanical", "murloc", "undead", "neutral"]);
  });

  test("only every-tribe cards give no tribe at all", () => {
    expect(poolTribes([[1, [card("a", ["all"])]]])).toEqual([]);
  });
});

// ---- statistics cache ----

describe("cachedCardStats", () => {
  test("concurrent callers share one request and a success is reused", async () => {
    const reply = deferred<CardStats>();
    statsMock.mockReturnValueOnce(reply.promise);
    const first = cachedCardStats(7);
    const second = cachedCardStats(7);
    reply.resolve({ stats: { avg_placement: 4.1, data_points: 10 } });
    expect(await first).toEqual(await second);
    await cachedCardStats(7);
    expect(statsMock.mock.calls.map(([dbf]) => dbf)).toEqual([7]);
  });

  test("a failed request is forgotten, so the next call asks anew", async () => {
    statsMock.mockRejectedValueOnce(new Error("/api/v1/cards/7/stats → 500"));
    statsMock.mockResolvedValueOnce({ stats: null });
    await expect(cachedCardStats(7)).rejects.toThrow("500");
    await expect(cachedCardStats(7)).resolves.toEqual({ stats: null });
    await cachedCardStats(7);
    expect(statsMock).toHaveBeenCalledTimes(2);
  });

  test("each card has its own entry", async () => {
    statsMock.mockResolvedValue({ stats: null });
    await Promise.all([cachedCardStats(1), cachedCardStats(2), cachedCardStats(1)]);
    expect(statsMock.mock.calls.map(([dbf]) => dbf)).toEqual([1, 2]);
  });
});

describe("cachedCardStats: a request no caller waits for", () => {
  test.each<[string, Array<"signal" | "none">, number[], boolean]>([
    ["its only caller gives up: abandoned and forgotten", ["signal"], [0], true],
    ["one of two callers gives up: kept", ["signal", "signal"], [0], false],
    ["both callers give up: abandoned", ["signal", "signal"], [0, 1], true],
    ["a caller that cannot give up keeps it", ["signal", "none"], [0], false],
  ])("%s", async (_name, callers, givingUp, isAbandoned) => {
    const stats = heldRequests<CardStats>();
    statsMock.mockImplementation(stats.send);
    const interests = callers.map((c) => (c === "signal" ? new AbortController() : null));
    const replies = interests.map((i) => cachedCardStats(7, i?.signal));
    replies.forEach((r) => r.catch(() => {}));
    for (const i of givingUp) interests[i]!.abort();
    expect(stats.abandoned()).toEqual(isAbandoned ? [7] : []);
    expect(cardStatsCache.has(7)).toBe(!isAbandoned);
    if (isAbandoned) await Promise.allSettled(replies);
    void cachedCardStats(7).catch(() => {});
    expect(statsMock).toHaveBeenCalledTimes(isAbandoned ? 2 : 1);
  });

  test("a reply that came is kept whoever gives up afterwards", async () => {
    statsMock.mockResolvedValue({ stats: null });
    const interest = new AbortController();
    await cachedCardStats(7, interest.signal);
    interest.abort();
    await cachedCardStats(7);
    expect(statsMock).toHaveBeenCalledTimes(1);
  });
});

// ---- the window ----

let bridge: FakeBridge;
const settle = () => act(async () => {});
const advance = (ms: number) => act(async () => void (await vi.advanceTimersByTimeAsync(ms)));
const gameEvent = (event: unknown) => act(async () => void bridge.emit("qlm://event", event));
const shop = (...ids: string[]) => gameEvent({ type: "shop_changed", card_ids: ids });
const lobbyCards = () => lobbyMock.mock.calls.map(([q]) => q);

const lobby = (pool: Record<string, CardInfo[]>): LobbyData => ({ tribes: [], pool, comps: { viable: [] } });

async function mount(snapshot: unknown = { shop_seen: [], active_comp: null, shop: [] }) {
  bridge = installFakeBridge("pool");
  if (snapshot !== undefined) bridge.answers.set("get_game_snapshot", snapshot);
  const view = render(<PoolWindow />);
  await settle();
  return view;
}

const bodyText = () => document.querySelector("[data-view=pool]")!.textContent;

describe("the pool request", () => {
  test("goes out 300 ms after the last change of the seen cards, with the cards alone", async () => {
    vi.useFakeTimers();
    lobbyMock.mockReturnValue(new Promise(() => {}));
    await mount();
    await shop("A", "B", "A");
    await advance(poolFetchDelayMs - 100);
    await shop("B", "C"); // C is new: the wait starts again
    await advance(poolFetchDelayMs - 1);
    expect(lobbyMock).not.toHaveBeenCalled();
    await advance(1);
    expect(lobbyCards()).toEqual([{ cards: ["A", "B", "C"] }]);

    await shop("C", "A"); // nothing new: no request
    await advance(10 * poolFetchDelayMs);
    expect(lobbyMock).toHaveBeenCalledTimes(1);
  });

  test("ten cards from the snapshot give one request with the ten ids", async () => {
    vi.useFakeTimers();
    lobbyMock.mockReturnValue(new Promise(() => {}));
    const ids = Array.from({ length: 10 }, (_, i) => `BG_${i}`);
    await mount({ shop_seen: ids, active_comp: null, shop: [] });
    await advance(poolFetchDelayMs);
    expect(lobbyCards()).toEqual([{ cards: ids }]);
  });

  test("a game start cancels the pending request and brings back the detecting line", async () => {
    vi.useFakeTimers();
    lobbyMock.mockResolvedValue(lobby({ "1": [card("A", ["beast"])] }));
    await mount();
    await shop("A");
    await advance(poolFetchDelayMs);
    expect(bodyText()).toContain("T1");
    await shop("B");
    await advance(100);
    await gameEvent({ type: "game_start", seed: 1 });
    await advance(10 * poolFetchDelayMs);
    expect(lobbyCards()).toEqual([{ cards: ["A"] }]);
    expect(bodyText()).toContain(uiTexts.detecting);
    expect(bodyText()).not.toContain("T1");
  });

  test("the reply of a request whose cards have changed since is dropped", async () => {
    vi.useFakeTimers();
    const first = deferred<LobbyData>();
    const second = deferred<LobbyData>();
    lobbyMock.mockReturnValueOnce(first.promise).mockReturnValueOnce(second.promise);
    await mount();
    await shop("A");
    await advance(poolFetchDelayMs);
    await shop("B");
    await act(async () => first.resolve(lobby({ "5": [card("A")] })));
    expect(bodyText()).toContain(uiTexts.loading);
    expect(bodyText()).not.toContain("T5");
    await advance(poolFetchDelayMs);
    await act(async () => second.resolve(lobby({ "2": [card("A"), card("B")] })));
    expect(bodyText()).toContain("T2");
    expect(bodyText()).not.toContain("T5");
  });

  test("a failed request leaves the earlier pool", async () => {
    vi.useFakeTimers();
    lobbyMock.mockResolvedValueOnce(lobby({ "4": [card("A")] })).mockRejectedValueOnce(new Error("→ 503"));
    await mount();
    await shop("A");
    await advance(poolFetchDelayMs);
    await shop("B");
    await advance(poolFetchDelayMs);
    expect(lobbyMock).toHaveBeenCalledTimes(2);
    expect(bodyText()).toContain("T4");
  });

  test("a failed request with no pool yet says so and is asked again until a reply shows", async () => {
    vi.useFakeTimers();
    lobbyMock.mockRejectedValueOnce(new Error("→ 503")).mockRejectedValueOnce(new Error("→ 503"));
    lobbyMock.mockResolvedValueOnce(lobby({ "3": [card("A")] }));
    await mount();
    await shop("A");
    await advance(poolFetchDelayMs);
    expect(bodyText()).toContain(uiTexts.offline);
    await advance(2000);
    await advance(4000);
    expect(lobbyMock).toHaveBeenCalledTimes(3);
    expect(bodyText()).toContain("T3");
    expect(bodyText()).not.toContain(uiTexts.offline);
    await advance(10 * 60_000);
    expect(lobbyMock).toHaveBeenCalledTimes(3);
  });

  test.each([
    ["with cards", "?pool=1&cards=A,,B", [{ cards: ["A", "B"] }], uiTexts.loading],
    ["without cards", "?pool=1", [], uiTexts.detecting],
    ["with an empty cards key", "?pool=1&cards=", [], uiTexts.detecting],
  ])("outside the shell the query gives the cards: %s", async (_name, query, requests, line) => {
    vi.useFakeTimers();
    lobbyMock.mockReturnValue(new Promise(() => {}));
    window.history.replaceState(null, "", `/index.html${query}`);
    render(<PoolWindow />);
    await settle();
    await advance(poolFetchDelayMs);
    expect(lobbyCards()).toEqual(requests);
    expect(bodyText()).toContain(line);
  });

  test("a pool that fails to draw is dropped, the game is still followed, and the next pool shows", async () => {
    vi.useFakeTimers();
    const consoleError = vi.spyOn(console, "error").mockImplementation(() => {});
    // Only a reply that slipped past its record could do this: tribes that are no list.
    const broken = { ...card("A"), tribes: "beast" } as unknown as CardInfo;
    lobbyMock.mockResolvedValueOnce(lobby({ "2": [broken] })).mockResolvedValueOnce(lobby({ "3": [card("A"), card("B")] }));
    await mount();
    await shop("A");
    await advance(poolFetchDelayMs);
    expect(bodyText()).toContain(uiTexts.loading);
    expect(screen.getByLabelText("Close")).toBeTruthy();
    expect(consoleError.mock.calls.filter(([m]) => String(m).startsWith("minion pool: drawing failed"))).toHaveLength(1);
    await shop("B");
    await advance(poolFetchDelayMs);
    expect(lobbyCards()).toEqual([{ cards: ["A"] }, { cards: ["A", "B"] }]);
    expect(bodyText()).toContain("T3");
  });

  test("events that arrive before the snapshot are overwritten by it", async () => {
    vi.useFakeTimers();
    lobbyMock.mockReturnValue(new Promise(() => {}));
    const snapshot = deferred<unknown>();
    bridge = installFakeBridge("pool");
    bridge.answers.set("get_game_snapshot", () => snapshot.promise);
    render(<PoolWindow />);
    await settle();
    await shop("X");
    await act(async () => snapshot.resolve({ shop_seen: ["S1", "S2"], active_comp: null, shop: ["S2"] }));
    await advance(poolFetchDelayMs);
    expect(lobbyCards()).toEqual([{ cards: ["S1", "S2"] }]);
  });
});

describe("requests no longer needed", () => {
  const comp = (slug: string) => act(async () => void bridge.emit("qlm://active-comp", slug));

  test.each<[string, "lobby" | "comp", () => Promise<unknown>]>([
    ["the pool, when a new card is seen", "lobby", () => shop("B")],
    ["the pool, when a game starts", "lobby", () => gameEvent({ type: "game_start", seed: 1 })],
    ["the pool, when the view goes away", "lobby", async () => cleanup()],
    ["the comp marks, when another comp is active", "comp", () => comp("y")],
    ["the comp marks, when the comp is cleared", "comp", () => act(async () => void bridge.emit("qlm://active-comp", null))],
    ["the comp marks, when the view goes away", "comp", async () => cleanup()],
  ])("%s: abandoned", async (_name, kind, moveOn) => {
    vi.useFakeTimers();
    const lobbies = heldRequests<LobbyData>();
    const comps = heldRequests<CompDetail>();
    lobbyMock.mockImplementation((q, signal) => lobbies.send(q.cards.join(","), signal));
    compMock.mockImplementation(comps.send);
    await mount();
    await comp("x");
    await shop("A");
    await advance(poolFetchDelayMs);
    expect([lobbies.abandoned(), comps.abandoned()]).toEqual([[], []]);
    await moveOn();
    expect(kind === "lobby" ? lobbies.abandoned() : comps.abandoned()).toEqual([kind === "lobby" ? "A" : "x"]);
  });
});

describe("hovering a card", () => {
  const a = card("A", ["beast"], 11);
  const b = card("B", ["beast"], 22);
  const button = (id: string) => document.querySelector(`[data-card="${id}"]`) as HTMLElement;
  const preview = () => document.querySelector("[data-preview]");
  const previewStats = () => document.querySelector("[data-preview] [data-stats]")?.textContent ?? null;
  const previewName = () => preview()?.querySelector("img")?.getAttribute("alt") ?? null;

  async function mountWithPool() {
    lobbyMock.mockResolvedValue(lobby({ "1": [a, b] }));
    await mount({ shop_seen: ["A", "B"], active_comp: null, shop: [] });
    await act(async () => void (await vi.advanceTimersByTimeAsync(poolFetchDelayMs)));
  }

  test.each<[string, () => void]>([
    ["the pointer leaves it", () => fireEvent.mouseLeave(button("A"))],
    ["another card gets the focus", () => fireEvent.focus(button("B"))],
    ["the pointer leaves the body", () => fireEvent.mouseLeave(button("A").closest(".overflow-y-auto")!)],
  ])("a card's statistics are abandoned when %s, with no failure shown; the next hover asks anew", async (_name, leave) => {
    vi.useFakeTimers();
    const stats = heldRequests<CardStats>();
    statsMock.mockImplementation(stats.send);
    await mountWithPool();
    fireEvent.mouseEnter(button("A"));
    await act(async () => leave());
    expect(stats.abandoned()).toEqual([11]);
    expect(previewStats()).not.toBe(uiTexts.noData);
    await act(async () => void fireEvent.mouseEnter(button("A")));
    expect(previewStats()).toBe(uiTexts.loading);
    await act(async () => stats.held.at(-1)!.resolve({ stats: { avg_placement: 3.25, data_points: null } }));
    expect(previewStats()).toContain("3.25");
  });

  test("the view going away abandons the hovered card's statistics", async () => {
    vi.useFakeTimers();
    const stats = heldRequests<CardStats>();
    statsMock.mockImplementation(stats.send);
    await mountWithPool();
    fireEvent.mouseEnter(button("A"));
    cleanup();
    expect(stats.abandoned()).toEqual([11]);
  });

  test("a late answer for a card no longer hovered is not shown", async () => {
    vi.useFakeTimers();
    const forA = deferred<CardStats>();
    const forB = deferred<CardStats>();
    statsMock.mockImplementation((dbf) => (dbf === 11 ? forA.promise : forB.promise));
    await mountWithPool();
    fireEvent.mouseEnter(button("A"));
    expect(previewStats()).toBe(uiTexts.loading);
    fireEvent.mouseLeave(button("A"));
    fireEvent.mouseEnter(button("B"));
    await act(async () => forB.resolve({ stats: { avg_placement: 3.5, data_points: 1234 } }));
    await act(async () => forA.resolve({ stats: { avg_placement: 5.9, data_points: 1 } }));
    expect(previewName()).toBe("Card B");
    expect(previewStats()).toContain("3.50");
    expect(previewStats()).not.toContain("5.90");
  });

  test("statistics are asked once per card; a failure shows no data and is asked again next time", async () => {
    vi.useFakeTimers();
    let failuresLeft = 1;
    statsMock.mockImplementation(async (dbf) => {
      if (dbf === 22 && failuresLeft-- > 0) throw new Error("/api/v1/cards/22/stats → 500");
      return { stats: { avg_placement: 4.0, data_points: null } };
    });
    await mountWithPool();
    const shown: Array<string | null> = [];
    for (const id of ["A", "A", "B", "B"]) {
      await act(async () => void fireEvent.mouseEnter(button(id)));
      shown.push(previewStats());
      fireEvent.mouseLeave(button(id));
    }
    expect(shown).toEqual([`4.00${uiTexts.avg}`, `4.00${uiTexts.avg}`, uiTexts.noData, `4.00${uiTexts.avg}`]);
    expect(statsMock.mock.calls.map(([dbf]) => dbf)).toEqual([11, 22, 22]);
  });

  test("focus starts a hover like the pointer; leaving the body ends any hover", async () => {
    vi.useFakeTimers();
    statsMock.mockResolvedValue({ stats: null });
    await mountWithPool();
    await act(async () => void fireEvent.focus(button("A")));
    expect(previewName()).toBe("Card A");
    expect(previewStats()).toBe(uiTexts.noData);
    // The blur of another card than the one on show leaves the preview alone.
    fireEvent.blur(button("B"));
    expect(previewName()).toBe("Card A");
    fireEvent.mouseLeave(button("A").closest(".overflow-y-auto")!);
    expect(preview()).toBeNull();
  });

  test.each([
    ["a new game empties the pool", () => gameEvent({ type: "game_start", seed: null })],
    ["a tier filter hides the card", () => act(async () => void fireEvent.click(document.querySelectorAll("[data-filters=tiers] button")[1]))],
  ])("the preview goes with its card: %s", async (_name, change) => {
    vi.useFakeTimers();
    statsMock.mockResolvedValue({ stats: null });
    lobbyMock.mockResolvedValue(lobby({ "1": [a], "2": [b] }));
    await mount({ shop_seen: ["A", "B"], active_comp: null, shop: [] });
    await act(async () => void (await vi.advanceTimersByTimeAsync(poolFetchDelayMs)));
    await act(async () => void fireEvent.mouseEnter(button("B")));
    expect(previewName()).toBe("Card B");
    await change();
    expect(button("B")).toBeNull();
    expect(preview()).toBeNull();
  });
});

describe("comp marks", () => {
  test("follow the active comp; a stale comp reply is dropped and a failure clears the marks", async () => {
    vi.useFakeTimers();
    const a = card("A", ["beast"], 11);
    const b = card("B", ["beast"], 22);
    lobbyMock.mockResolvedValue(lobby({ "1": [a, b] }));
    const first = deferred<CompDetail>();
    compMock.mockImplementation((slug) => {
      if (slug === "slow") return first.promise;
      if (slug === "broken") return Promise.reject(new Error("→ 404"));
      return Promise.resolve({ name: slug, core_cards: [slug === "one" ? a : b], tips: [] });
    });
    await mount({ shop_seen: ["A", "B"], active_comp: "one", shop: ["A"] });
    await advance(poolFetchDelayMs);
    const opacity = (id: string) => (document.querySelector(`[data-card="${id}"]`) as HTMLElement).style.opacity;
    const buy = (id: string) => document.querySelector(`[data-card="${id}"]`)!.textContent === uiTexts.buy;
    expect([opacity("A"), opacity("B"), buy("A"), buy("B")]).toEqual(["1", "0.4", true, false]);

    const announce = (p: unknown) => act(async () => void bridge.emit("qlm://active-comp", p));
    await announce("slow");
    await announce("two");
    await act(async () => first.resolve({ name: "slow", core_cards: [a, b], tips: [] }));
    expect([opacity("A"), opacity("B"), buy("B")]).toEqual(["0.4", "1", false]);

    await announce("broken");
    expect([opacity("A"), opacity("B")]).toEqual(["1", "1"]);
    await announce("one");
    await announce(null);
    expect([opacity("A"), opacity("B"), buy("A")]).toEqual(["1", "1", false]);
  });
});

describe("filters", () => {
  test("a filter the new pool lacks is cleared; one it still has stays", async () => {
    vi.useFakeTimers();
    const pools = [
      lobby({ "1": [card("A", ["beast"])], "3": [card("C", ["murloc"]), card("N", [])] }),
      lobby({ "1": [card("A", ["beast"]), card("D", ["murloc"])], "2": [card("E", [])] }),
    ];
    lobbyMock.mockImplementation(async () => pools[lobbyMock.mock.calls.length - 1]);
    await mount({ shop_seen: ["A"], active_comp: null, shop: [] });
    await advance(poolFetchDelayMs);
    const pressed = () => [...document.querySelectorAll("[aria-pressed=true]")].map((el) => el.textContent);
    const click = (label: string, bar: string) =>
      fireEvent.click(screen.getAllByRole("button", { name: label }).find((el) => el.closest(`[data-filters=${bar}]`))!);
    click("T3", "tiers");
    click("Murloc", "tribes");
    expect(pressed()).toEqual(["T3", "Murloc"]);
    await shop("D");
    await advance(poolFetchDelayMs);
    // tier 3 is gone, murlocs are still there
    expect(pressed()).toEqual([uiTexts.allTiers, "Murloc"]);
    click("Murloc", "tribes"); // a second click clears it
    expect(pressed()).toEqual([uiTexts.allTiers, uiTexts.allTribes]);
  });
});
