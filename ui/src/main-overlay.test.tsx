import { act, fireEvent, render, screen, within } from "@testing-library/react";
import { createElement, type ReactNode } from "react";
import { afterEach, beforeEach, describe, expect, test, vi } from "vitest";
import { createFakeBridge, type FakeBridge } from "./test/fake-bridge";
import { installFakeService, type FakeService, type ServiceAnswer, type ServiceRequest } from "./test/fake-service";

// The page decides once, when its script loads, whether it runs in the shell.
vi.hoisted(() => {
  (window as unknown as { __QLM_SHELL__: unknown }).__QLM_SHELL__ = {};
});

// Panels that can be made to fail while they draw, as a panel with a fault would.
const broken = vi.hoisted(() => ({ panels: new Set<string>(), draws: 0 }));
vi.mock("./overlay-panels", async (importOriginal) => {
  const real = await importOriginal<typeof import("./overlay-panels")>();
  const breakable =
    <P extends object>(name: string, Panel: (props: P) => ReactNode) =>
    (props: P) => {
      if (!broken.panels.has(name)) return createElement(Panel, props);
      broken.draws += 1;
      throw new Error(`the ${name} panel broke`);
    };
  return { ...real, HeroPicksPanel: breakable("hero picks", real.HeroPicksPanel), LobbyPanel: breakable("lobby", real.LobbyPanel) };
});

import { heroName, isHeroPickLayout, lobbyFetchDelayMs, MainOverlay, stateLabel, trinketPanelTimeoutMs } from "./main-overlay";
import { replyHeadersDeadlineMs, type HeroPicks, type LobbyData } from "./service-client";

// ---- a small service ----

const card = (id: string, name = `Card ${id}`) => ({ card_id: id, dbf_id: 1000 + id.charCodeAt(0), name, tribes: ["beast"] });

function heroPicksFor(ids: string[]): HeroPicks {
  return {
    heroes: ids.map((id, i) => ({
      card_id: id,
      name: `Hero ${id}`,
      stats: { avg_placement: 4 - i * 0.25, top1_rate: 0.1, top4_rate: 0.5 },
      best_comps: [],
    })),
  };
}

// The anomaly's name echoes the query, so what is drawn tells which request it came from.
function lobbyFor(q: Record<string, string>): LobbyData {
  return {
    tribes: ["beast", "mech"],
    pool: { "1": [card("P"), card("Q")] },
    comps: { viable: [{ slug: "x", name: "Comp X", required_tribes: ["beast"], power_level: "S", avg_placement: 3.5, first_place_rate: 0.2, top4_rate: 0.6 }] },
    anomaly: { name: `seen ${q.cards ?? "none"}` },
    hero: q.hero_card ? { name: `Lobby ${q.hero_card}` } : null,
  };
}

const comps: Record<string, { name: string; core_cards: ReturnType<typeof card>[] }> = {
  x: { name: "Comp X", core_cards: [card("A", "Alpha"), card("B", "Bravo")] },
  y: { name: "Comp Y", core_cards: [card("C", "Charlie")] },
};

let held: Set<string>; // paths whose replies the test settles itself
let failing: Map<string, number>; // path -> status

function answer(req: ServiceRequest): ServiceAnswer {
  if (held.has(req.path)) return "hold";
  const status = failing.get(req.path);
  if (status) return { status };
  if (req.path === "/api/v1/hero_picks") return { body: heroPicksFor(req.query.cards.split(",")) };
  if (req.path === "/api/v1/trinket_picks") {
    return { body: { trinkets: req.query.cards.split(",").map((id) => ({ card_id: id, name: `Trinket ${id}`, stats: null })) } };
  }
  if (req.path === "/api/v1/lobby") return { body: lobbyFor(req.query) };
  const comp = req.path.match(/^\/api\/v1\/comps\/(.+)$/);
  if (comp) return comps[comp[1]] ? { body: { ...comps[comp[1]], tips: [] } } : { status: 404 };
  if (req.method === "POST") return { status: 204 };
  return { status: 404 };
}

let bridge: FakeBridge;
let service: FakeService;
let t0: number;

beforeEach(() => {
  vi.useFakeTimers();
  broken.panels.clear();
  broken.draws = 0;
  t0 = Date.now();
  held = new Set();
  failing = new Map();
  service = installFakeService(answer);
  bridge = createFakeBridge("main");
  for (const [cmd, value] of Object.entries({
    get_settings: { frame: null, opacity: null, font_scale: null, overlay_token: null, sync_enabled: true },
    get_sync_config: { token: "tok", enabled: true },
    set_settings: null,
    set_sync_enabled: null,
    begin_hero_pick_layout: null,
    end_hero_pick_layout: null,
    quit_app: null,
  })) {
    bridge.answers.set(cmd, value);
  }
  window.__QLM_SHELL__ = bridge;
});
afterEach(() => {
  vi.useRealTimers();
  vi.unstubAllGlobals();
});

async function mount() {
  const view = render(<MainOverlay />);
  await act(async () => {}); // get_settings and get_sync_config answer
  return view;
}
const emit = (...events: object[]) =>
  act(async () => {
    for (const e of events) bridge.emit("qlm://event", e);
  });
const advance = (ms: number) => act(() => vi.advanceTimersByTimeAsync(ms));
const gets = (path: string) => service.to(path).filter((r) => r.method === "GET");
const commands = (...names: string[]) => bridge.calls.filter((c) => names.includes(c.cmd)).map((c) => c.cmd);
const text = () => document.body.textContent ?? "";

const start = { type: "game_start", seed: null };
const offer = (...ids: string[]) => ({ type: "heroes_offered", card_ids: ids });
const pick = (id: string) => ({ type: "hero_picked", card_id: id });
const shop = (...ids: string[]) => ({ type: "shop_changed", card_ids: ids });

describe("derived values", () => {
  const picks = heroPicksFor(["H1"]);
  test.each<[string, boolean, Parameters<typeof isHeroPickLayout>[0], boolean]>([
    ["picks shown in the shell", true, { phase: "pick", heroPicks: picks, showSettings: false, compact: false }, true],
    ["outside the shell", false, { phase: "pick", heroPicks: picks, showSettings: false, compact: false }, false],
    ["no picks yet", true, { phase: "pick", heroPicks: null, showSettings: false, compact: false }, false],
    ["settings open", true, { phase: "pick", heroPicks: picks, showSettings: true, compact: false }, false],
    ["compact pill", true, { phase: "pick", heroPicks: picks, showSettings: false, compact: true }, false],
    ["lobby phase with picks still loaded", true, { phase: "lobby", heroPicks: picks, showSettings: false, compact: false }, false],
  ])("heroPickLayout: %s", (_name, shell, flags, expected) => {
    expect(isHeroPickLayout(flags, shell)).toBe(expected);
  });

  test.each([
    ["pick", "Pick hero"],
    ["end", "Match end"],
    ["lobby", "Lobby"],
    ["idle", "Lobby"],
  ] as const)("stateLabel of %s is %s", (phase, label) => {
    expect(stateLabel(phase)).toBe(label);
  });

  test.each<[string, LobbyData | null, HeroPicks | null, string | null, string | null]>([
    ["the lobby data's hero first", { ...lobbyFor({}), hero: { name: "From lobby" } }, picks, "H1", "From lobby"],
    ["else the picked hero's entry of the picks", null, heroPicksFor(["H0", "H1"]), "H1", "Hero H1"],
    ["a picked hero that was not offered", null, picks, "H9", null],
    ["nothing picked", null, picks, null, null],
  ])("hero name: %s", (_name, lobby, heroes, picked, expected) => {
    expect(heroName(lobby, heroes, picked)).toBe(expected);
  });
});

describe("hero picks", () => {
  test("the pick phase without an offer shows the loading pill and asks nothing", async () => {
    await mount();
    expect(text()).toContain("Idle · not in match");
    await emit(start);
    await advance(1000);
    expect(text()).toContain("Loading stats…");
    expect(service.requests.filter((r) => r.method === "GET")).toEqual([]);
  });

  test("every offer asks at once, a repeated one too; the reply of a replaced offer is dropped", async () => {
    await mount();
    held.add("/api/v1/hero_picks");
    await emit(start, offer("H1", "H2"));
    held.clear();
    await emit(offer("H3", "H4"));
    gets("/api/v1/hero_picks")[0].settle(200, heroPicksFor(["H1", "H2"]));
    await advance(0);
    expect(text()).toContain("Hero H3");
    expect(text()).not.toContain("Hero H1");
    await emit(offer("H3", "H4"));
    expect(gets("/api/v1/hero_picks").map((r) => [r.query.cards, r.at - t0])).toEqual([
      ["H1,H2", 0],
      ["H3,H4", 0],
      ["H3,H4", 0],
    ]);
  });

  test("a failed request says so, is asked again with a growing pause, and its reply shows at once", async () => {
    failing.set("/api/v1/hero_picks", 503);
    await mount();
    await emit(start, offer("H1", "H2"));
    await advance(0);
    expect(text()).toContain("Stats unreachable — retrying");
    expect(text()).not.toContain("Loading stats…");
    expect(document.querySelector("[data-dot]")?.getAttribute("data-dot")).toBe("trouble");
    await advance(1999);
    expect(gets("/api/v1/hero_picks")).toHaveLength(1);
    await advance(1);
    expect(gets("/api/v1/hero_picks")).toHaveLength(2);
    failing.delete("/api/v1/hero_picks");
    await advance(4000);
    expect(gets("/api/v1/hero_picks")).toHaveLength(3);
    expect(text()).toContain("Hero H1");
    await advance(10 * 60_000);
    expect(gets("/api/v1/hero_picks")).toHaveLength(3);
  });

  test("a failed request is not asked again once the pick has passed", async () => {
    failing.set("/api/v1/hero_picks", 503);
    await mount();
    await emit(start, offer("H1", "H2"));
    await advance(0);
    await emit(pick("H1"));
    await advance(10 * 60_000);
    expect(gets("/api/v1/hero_picks")).toHaveLength(1);
  });
});

describe("one game to the next", () => {
  const over = { type: "game_over", place: 4 };
  const offerTrinkets = (...ids: string[]) => ({ type: "choices_offered", kind: "trinket", card_ids: ids });
  const panelHeroes = () => [...document.querySelectorAll("[data-panel=hero-picks] [data-hero]")].map((e) => e.getAttribute("data-hero"));

  // Each row plays a game whose replies are shown, then writes the next game's first events in one
  // go with the next game's reply held: nothing the last game's reply showed may show meanwhile.
  test.each<[string, object[], object[], string, string[], string[]]>([
    ["hero picks: the start and the offer together", [start, offer("H1", "H2")], [over, start, offer("H3", "H4")], "/api/v1/hero_picks", ["Hero H1", "Best"], ["Hero H3"]],
    ["hero picks: the start and the same heroes again", [start, offer("H1", "H2")], [start, offer("H1", "H2")], "/api/v1/hero_picks", ["Hero H1", "Best"], ["Hero H1"]],
    ["lobby data: a start and a pick together", [start, pick("H1"), shop("A")], [start, pick("H2")], "/api/v1/lobby", ["seen A", "Viable comps"], ["seen none"]],
    ["trinket picks: a start, a pick and the same offer together", [start, pick("H1"), offerTrinkets("T1")], [start, pick("H2"), offerTrinkets("T1")], "/api/v1/trinket_picks", ["Trinket T1"], ["Trinket T1"]],
  ])("%s", async (_name, first, next, path, stale, fresh) => {
    await mount();
    await emit(...first);
    await advance(lobbyFetchDelayMs);
    for (const seen of stale) expect(text()).toContain(seen);
    held.add(path);
    await emit(...next);
    for (const seen of stale) expect(text()).not.toContain(seen);
    await advance(lobbyFetchDelayMs);
    for (const seen of stale) expect(text()).not.toContain(seen);
    held.clear();
    const asked = gets(path).at(-1)!;
    const reply = answer(asked) as { body: unknown };
    asked.settle(200, reply.body);
    await advance(0);
    for (const seen of fresh) expect(text()).toContain(seen);
  });

  test("a new game's strip shows the loading pill until its own picks arrive, and then only its heroes", async () => {
    await mount();
    await emit(start, offer("H1", "H2"));
    await advance(0);
    expect(panelHeroes()).toEqual(["H1", "H2"]);
    held.add("/api/v1/hero_picks");
    await emit(over, start, offer("H3", "H4"));
    expect(text()).toContain("Loading stats…");
    expect(document.querySelector("[data-panel=hero-picks]")).toBeNull();
    expect(commands("begin_hero_pick_layout", "end_hero_pick_layout")).toEqual(["begin_hero_pick_layout", "end_hero_pick_layout"]);
    gets("/api/v1/hero_picks")[1].settle(200, heroPicksFor(["H3", "H4"]));
    await advance(0);
    expect(panelHeroes()).toEqual(["H3", "H4"]);
    expect(commands("begin_hero_pick_layout")).toHaveLength(2);
  });

  test("a reroll within the game keeps the earlier picks and the layout until the new reply", async () => {
    await mount();
    await emit(start, offer("H1", "H2"));
    await advance(0);
    held.add("/api/v1/hero_picks");
    await emit(offer("H3", "H4"));
    expect(panelHeroes()).toEqual(["H1", "H2"]);
    expect(commands("begin_hero_pick_layout", "end_hero_pick_layout")).toEqual(["begin_hero_pick_layout"]);
    gets("/api/v1/hero_picks")[1].settle(200, heroPicksFor(["H3", "H4"]));
    await advance(0);
    expect(panelHeroes()).toEqual(["H3", "H4"]);
    expect(commands("begin_hero_pick_layout", "end_hero_pick_layout")).toEqual(["begin_hero_pick_layout"]);
  });

  test("a reply asked in the last game that lands in the next one is dropped", async () => {
    await mount();
    held.add("/api/v1/hero_picks");
    await emit(start, offer("H1", "H2"));
    const late = gets("/api/v1/hero_picks")[0];
    await emit(start, offer("H3", "H4"));
    late.settle(200, heroPicksFor(["H1", "H2"]));
    await advance(0);
    expect(text()).not.toContain("Hero H1");
    expect(text()).toContain("Loading stats…");
  });

  test("the match-end panel names no hero and no tribes of the last game", async () => {
    await mount();
    await emit(start, offer("H1", "H2"), pick("H1"), shop("A"));
    await advance(lobbyFetchDelayMs);
    await emit(over);
    expect(screen.getByText("Hero H1")).toBeTruthy();
    expect(screen.getByText("Beast")).toBeTruthy();
    held.add("/api/v1/hero_picks");
    held.add("/api/v1/lobby");
    await emit(start, offer("H1", "H2"), pick("H1"), over);
    await advance(lobbyFetchDelayMs);
    expect(screen.queryByText("Hero H1")).toBeNull();
    expect(screen.queryByText("Beast")).toBeNull();
  });
});

describe("requests no longer needed", () => {
  const over = { type: "game_over", place: 4 };
  const offerTrinkets = { type: "choices_offered", kind: "trinket", card_ids: ["T1"] };
  const announce = (slug: string | null) => act(async () => void bridge.emit("qlm://active-comp", slug));
  const abandoned = () => service.requests.filter((r) => r.aborted).map((r) => r.path);

  // Each row holds one request and then does what takes its view or its inputs away.
  test.each<[string, string, () => Promise<unknown>, () => Promise<unknown>]>([
    ["hero picks: another offer", "/api/v1/hero_picks", () => emit(start, offer("H1")), () => emit(offer("H2"))],
    ["hero picks: the next game", "/api/v1/hero_picks", () => emit(start, offer("H1")), () => emit(start)],
    ["hero picks: the game ends unanswered", "/api/v1/hero_picks", () => emit(start, offer("H1"), pick("H1")), () => emit(over)],
    ["lobby data: a new card seen", "/api/v1/lobby", async () => (await emit(start, pick("H1"), shop("A")), advance(lobbyFetchDelayMs)), () => emit(shop("B"))],
    ["lobby data: the game ends", "/api/v1/lobby", async () => (await emit(start, pick("H1")), advance(lobbyFetchDelayMs)), () => emit(over)],
    ["trinket picks: the offer closes", "/api/v1/trinket_picks", () => emit(start, pick("H1"), offerTrinkets), () => emit({ type: "choices_closed", kind: "trinket" })],
    ["trinket picks: the game ends", "/api/v1/trinket_picks", () => emit(start, pick("H1"), offerTrinkets), () => emit(over)],
    ["active comp: another comp opened", "/api/v1/comps/x", () => announce("x"), () => announce("y")],
    ["active comp: the comp cleared", "/api/v1/comps/x", () => announce("x"), () => announce(null)],
  ])("%s abandons the request", async (_name, path, ask, moveOn) => {
    const view = await mount();
    held.add(path);
    await ask();
    expect(gets(path)).toHaveLength(1);
    expect(abandoned()).toEqual([]);
    await moveOn();
    expect(abandoned()).toEqual([path]);
    view.unmount();
  });

  test("the view going away abandons every request it made", async () => {
    const view = await mount();
    for (const path of ["/api/v1/hero_picks", "/api/v1/lobby", "/api/v1/trinket_picks", "/api/v1/comps/x"]) held.add(path);
    await emit(start, offer("H1"), pick("H1"), offerTrinkets);
    await advance(lobbyFetchDelayMs);
    await announce("x");
    expect(service.requests.filter((r) => r.method === "GET")).toHaveLength(4);
    view.unmount();
    expect(abandoned().sort()).toEqual(["/api/v1/comps/x", "/api/v1/hero_picks", "/api/v1/lobby", "/api/v1/trinket_picks"]);
  });

  test("a request still needed is left alone: the hero picks through the lobby, the comp through the game's end", async () => {
    await mount();
    held.add("/api/v1/hero_picks");
    held.add("/api/v1/comps/x");
    await emit(start, offer("H1", "H2"));
    await announce("x");
    await emit(pick("H2"), shop("A"));
    await advance(lobbyFetchDelayMs);
    expect(abandoned()).toEqual([]);
    // the match-end panel names the hero from picks that came in the lobby
    gets("/api/v1/hero_picks")[0].settle(200, heroPicksFor(["H1", "H2"]));
    await advance(0);
    await emit(over);
    expect(abandoned()).toEqual([]);
    expect(screen.getByText("Hero H2")).toBeTruthy();
  });

  test("an abandoned request is no failure: the earlier reply stays on show", async () => {
    await mount();
    await emit(start, offer("H1", "H2"));
    await advance(0);
    await act(async () => void bridge.emit("qlm://active-comp", "x"));
    held.add("/api/v1/hero_picks");
    held.add("/api/v1/comps/y");
    await emit(offer("H3", "H4"));
    await emit(offer("H5", "H6")); // abandons the request for H3, H4
    await announce("y");
    await announce("x");
    await advance(0);
    expect(abandoned()).toEqual(["/api/v1/hero_picks", "/api/v1/comps/y"]);
    expect(text()).toContain("Hero H1");
    expect(text()).not.toContain("Loading stats…");
    await emit(pick("H1"), shop("A"));
    expect(screen.getByText("Comp X", { selector: "span.truncate.text-accent-gold" })).toBeTruthy();
  });
});

describe("lobby data", () => {
  test("three shops 100 ms apart give one request, 400 ms after the last", async () => {
    await mount();
    await emit(start, pick("H1"));
    for (const id of ["A", "B", "C"]) {
      await advance(100);
      await emit(shop(id, "Z"));
    }
    await advance(lobbyFetchDelayMs - 1);
    expect(gets("/api/v1/lobby")).toEqual([]);
    await advance(1);
    expect(gets("/api/v1/lobby").map((r) => [r.rawQuery, r.at - t0])).toEqual([["cards=A%2CZ%2CB%2CC&hero_card=H1", 700]]);
    expect(text()).toContain("seen A,Z,B,C");
  });

  test.each<[string, object[], Record<string, string>]>([
    ["hero only", [start, pick("H1")], { hero_card: "H1" }],
    ["hero and anomaly", [start, { type: "anomaly", dbf_id: 90001 }, pick("H1")], { hero_card: "H1", anomaly_dbf: "90001" }],
    ["a lobby reached without a hero (page opened mid-game)", [{ type: "hero_picked", card_id: null }], {}],
  ])("before any shop the request carries only what is known: %s", async (_name, events, query) => {
    await mount();
    await emit(...events);
    await advance(lobbyFetchDelayMs);
    expect(gets("/api/v1/lobby").map((r) => r.query)).toEqual([query]);
  });

  test("a shop without an unseen card is no change; a new card asks again and drops the older reply", async () => {
    await mount();
    await emit(start, pick("H1"), shop("A"));
    held.add("/api/v1/lobby");
    await advance(400);
    await emit(shop("A"));
    await advance(1000);
    expect(gets("/api/v1/lobby")).toHaveLength(1);

    await emit(shop("A", "B"));
    held.clear();
    gets("/api/v1/lobby")[0].settle(200, lobbyFor({ cards: "A" }));
    await advance(0);
    expect(text()).toContain("detecting…");
    await advance(400);
    expect(gets("/api/v1/lobby").map((r) => r.query.cards)).toEqual(["A", "A,B"]);
    expect(text()).toContain("seen A,B");
  });

  test("leaving the lobby within 400 ms asks nothing; a failed request leaves the panel without data", async () => {
    await mount();
    await emit(start, pick("H1"), shop("A"));
    await advance(300);
    await emit({ type: "game_over", place: 2 });
    await advance(1000);
    expect(gets("/api/v1/lobby")).toEqual([]);

    failing.set("/api/v1/lobby", 500);
    await emit(start, pick("H2"));
    await advance(400);
    expect(gets("/api/v1/lobby")).toHaveLength(1);
    expect(text()).toContain("Stats unreachable — retrying");
    expect(text()).not.toContain("Open minion pool");
    // Asked again while the lobby lasts; its reply shows at once, and the game's end stops it all.
    await advance(2000);
    expect(gets("/api/v1/lobby")).toHaveLength(2);
    failing.delete("/api/v1/lobby");
    await advance(4000);
    expect(gets("/api/v1/lobby")).toHaveLength(3);
    expect(text()).toContain("Viable comps");
    failing.set("/api/v1/lobby", 500);
    await emit(shop("B"));
    await advance(400);
    expect(gets("/api/v1/lobby")).toHaveLength(4);
    await emit({ type: "game_over", place: 3 });
    await advance(10 * 60_000);
    expect(gets("/api/v1/lobby")).toHaveLength(4);
  });

  test("the match-end panel shows the tribes of the last lobby reply and the hero from the picks", async () => {
    await mount();
    await emit(start, offer("H1", "H2"), pick("H2"), shop("A"));
    await advance(400);
    failing.set("/api/v1/lobby", 500);
    await emit(shop("B"));
    await advance(400); // a failure keeps the tribes seen
    await emit({ type: "game_over", place: null });
    expect(screen.getByText("Tribes seen this game")).toBeTruthy();
    expect(screen.getByText("Beast")).toBeTruthy();
    expect(screen.getByText("Mech")).toBeTruthy();
    expect(screen.getByText("Hero H2")).toBeTruthy();
    expect(document.querySelector("[data-placement]")?.textContent).toBe("—");
    await emit(start);
    await emit({ type: "game_over", place: 1 });
    expect(screen.queryByText("Tribes seen this game")).toBeNull();
  });
});

describe("trinket picks", () => {
  const offerTrinkets = { type: "choices_offered", kind: "trinket", card_ids: ["T1", "T2"] };

  test("asked at once; the panel goes 60 s after the request", async () => {
    await mount();
    await emit(start, pick("H1"));
    await advance(5000);
    await emit(offerTrinkets);
    expect(gets("/api/v1/trinket_picks").map((r) => [r.query.cards, r.at - t0])).toEqual([["T1,T2", 5000]]);
    await advance(0);
    expect(screen.getByText("Trinket T1")).toBeTruthy();
    await advance(trinketPanelTimeoutMs - 1);
    expect(screen.queryByText("Trinket T1")).not.toBeNull();
    await advance(1);
    expect(screen.queryByText("Trinket pick")).toBeNull();
  });

  test("closing the offer removes the panel at once", async () => {
    await mount();
    await emit(start, pick("H1"), offerTrinkets);
    await advance(0);
    expect(screen.getByText("Trinket pick")).toBeTruthy();
    await emit({ type: "choices_closed", kind: "trinket" });
    expect(screen.queryByText("Trinket pick")).toBeNull();
  });

  test("a reply just within its deadline counts; a reply for a replaced offer is dropped", async () => {
    await mount();
    held.add("/api/v1/trinket_picks");
    await emit(start, pick("H1"), offerTrinkets);
    await advance(replyHeadersDeadlineMs - 10);
    gets("/api/v1/trinket_picks")[0].settle(200, { trinkets: [{ card_id: "T1", name: "Late one", stats: null }] });
    await advance(0);
    expect(screen.getByText("Late one")).toBeTruthy();

    // like the hero picks, the earlier picks stay until the new offer's reply
    await emit({ ...offerTrinkets, card_ids: ["T3"] });
    expect(screen.getByText("Late one")).toBeTruthy();
    await emit({ ...offerTrinkets, card_ids: ["T4"] });
    const [, third, fourth] = gets("/api/v1/trinket_picks");
    fourth.settle(200, { trinkets: [{ card_id: "T4", name: "Newest", stats: null }] });
    third.settle(200, { trinkets: [{ card_id: "T3", name: "Replaced", stats: null }] });
    await advance(0);
    expect(text()).toContain("Newest");
    expect(text()).not.toContain("Replaced");
  });

  test("an offer in the pick phase is asked for but shown only in the lobby", async () => {
    await mount();
    await emit(start, offer("H1"), offerTrinkets);
    await advance(0);
    expect(gets("/api/v1/trinket_picks")).toHaveLength(1);
    expect(screen.queryByText("Trinket pick")).toBeNull();
    await emit(pick("H1"));
    expect(screen.getByText("Trinket pick")).toBeTruthy();
  });
});

describe("active comp and match report", () => {
  test("the announced comp fills the buy-now strip; null clears it; only the latest slug's reply counts", async () => {
    await mount();
    await emit(start, pick("H1"), shop("A", "C", "Z"), { type: "owned_changed", card_ids: ["B"] });
    await act(async () => void bridge.emit("qlm://active-comp", "x"));
    expect(service.to("/api/v1/comps/x")).toHaveLength(1);
    expect(screen.getByText("Buy now for your comp")).toBeTruthy();
    expect(screen.getByText("Comp X", { selector: "span.truncate.text-accent-gold" })).toBeTruthy();
    expect([...document.querySelectorAll("[data-card]")].map((e) => e.getAttribute("data-card"))).toEqual(["A"]);

    held.add("/api/v1/comps/y");
    await act(async () => void bridge.emit("qlm://active-comp", "y"));
    held.clear();
    await act(async () => void bridge.emit("qlm://active-comp", "x"));
    service.to("/api/v1/comps/y")[0].settle(200, { ...comps.y, tips: [] });
    await advance(0);
    expect([...document.querySelectorAll("[data-card]")].map((e) => e.getAttribute("data-card"))).toEqual(["A"]);

    await act(async () => void bridge.emit("qlm://active-comp", null));
    expect(screen.queryByText("Buy now for your comp")).toBeNull();
  });

  test("each game over reports the match with the comp loaded then; a game start reports nothing", async () => {
    await mount();
    await emit(start, { type: "anomaly", dbf_id: 7 }, pick("H1"), shop("A", "B"));
    await act(async () => void bridge.emit("qlm://active-comp", "y"));
    await emit({ type: "game_over", place: 3 });
    await emit({ type: "game_over", place: null });
    await emit(start);
    await advance(0);
    expect(service.to("/api/v1/matches").map((r) => r.body)).toEqual([
      { placement: 3, game_mode: "solo", hero_card: "H1", comp_slug: "y", anomaly_dbf: 7, cards: ["A", "B"] },
      { placement: null, game_mode: "solo", hero_card: "H1", comp_slug: "y", anomaly_dbf: null, cards: [] },
    ]);
  });

  test.each<[string, Array<Record<string, unknown>>, Array<number | null>]>([
    ["a game's end read while catching up with an old log", [{ live: false, seq: 4 }], []],
    ["old games caught up with, then one played live", [{ live: false, seq: 4 }, { live: false }, { live: true, seq: 30 }], [30]],
    ["the same numbered end seen again after a reload", [{ live: true, seq: 9 }, { live: true, seq: 9 }, { live: true, seq: 12 }], [9, 12]],
    ["the same unnumbered game seen again after a reload", [{ live: true }, { live: true }], [null]],
  ])("a match is reported once, and only when its end was read live: %s", async (_name, ends, reportedPlaces) => {
    for (const keys of ends) {
      // Each end reaches a freshly loaded page, as after a reload.
      const view = await mount();
      const place = typeof keys.seq === "number" ? keys.seq : null;
      await emit(start, pick("H1"), shop("A"), { type: "game_over", place, ...keys });
      await advance(0);
      view.unmount();
    }
    expect(service.to("/api/v1/matches").map((r) => (r.body as { placement: number | null }).placement)).toEqual(reportedPlaces);
  });

  test("with web sync off no report is sent", async () => {
    bridge.answers.set("get_sync_config", { token: "tok", enabled: false });
    await mount();
    await emit(start, pick("H1"), { type: "game_over", place: 1 });
    await advance(1000);
    expect(service.requests.filter((r) => r.method === "POST")).toEqual([]);
  });
});

describe("connect link question", () => {
  test("a link's question shows above the view, and the view stays", async () => {
    bridge.answers.set("get_link_prompt", "replace");
    bridge.answers.set("answer_link_prompt", null);
    await mount();
    expect(document.querySelector("[data-view=main] [data-link-prompt=replace]")).not.toBeNull();
    expect(text()).toContain("Idle");
    await act(async () => void bridge.emit("qlm://link-prompt", null));
    expect(document.querySelector("[data-link-prompt]")).toBeNull();
  });
});

describe("hero-pick layout", () => {
  test("begins when the picks are shown, in a row at scale 1, and ends when the hero is picked", async () => {
    vi.stubGlobal("innerWidth", 680);
    await mount();
    const wrapper = document.querySelector<HTMLElement>("[data-view=main]")!;
    expect(wrapper.style.zoom).toBe("2");
    await emit(start, offer("H1", "H2"));
    await advance(0);
    expect(commands("begin_hero_pick_layout", "end_hero_pick_layout")).toEqual(["begin_hero_pick_layout"]);
    expect(document.querySelector("[data-panel=hero-picks]")?.className).toContain("flex-row");
    expect(wrapper.style.zoom).toBe("1");
    await emit(offer("H3", "H4")); // a new offer keeps the layout
    await advance(0);
    await emit(pick("H3"));
    expect(commands("begin_hero_pick_layout", "end_hero_pick_layout")).toEqual(["begin_hero_pick_layout", "end_hero_pick_layout"]);
    expect(wrapper.style.zoom).toBe("2");
  });

  test("ends when a failed request empties the picks", async () => {
    await mount();
    await emit(start, offer("H1", "H2"));
    await advance(0);
    failing.set("/api/v1/hero_picks", 500);
    await emit(offer("H3", "H4"));
    await advance(0);
    expect(commands("begin_hero_pick_layout", "end_hero_pick_layout")).toEqual(["begin_hero_pick_layout", "end_hero_pick_layout"]);
    expect(text()).toContain("Stats unreachable — retrying");
  });

  test.each([
    ["the settings view", "Settings", "Back"],
    ["the compact pill", "Compact", null],
  ])("is not entered under %s; leaving it during the pick begins it", async (_name, open, close) => {
    await mount();
    await emit(start, pick("H0"));
    fireEvent.click(screen.getByLabelText(open));
    await emit(start, offer("H1", "H2"));
    await advance(0);
    expect(commands("begin_hero_pick_layout")).toEqual([]);
    if (close) fireEvent.click(screen.getByText(close));
    else fireEvent.click(screen.getByText("Pick hero"));
    expect(commands("begin_hero_pick_layout")).toEqual(["begin_hero_pick_layout"]);
    expect(screen.getByText("Hero H1")).toBeTruthy();
  });
});

describe("a page that loads in the middle of a game", () => {
  // The core's history as it stands after `events`, numbered from 1.
  const history = (...events: object[]) => ({ last_seq: events.length, events: events.map((e, i) => ({ ...e, seq: i + 1 })) });

  test("restored into the hero offer, it asks for the picks once and begins the layout again", async () => {
    bridge.answers.set("get_game_history", history(start, { type: "anomaly", dbf_id: 7 }, offer("H1", "H2")));
    await mount();
    await advance(0);
    expect(gets("/api/v1/hero_picks").map((r) => r.query.cards)).toEqual(["H1,H2"]);
    expect(commands("begin_hero_pick_layout", "end_hero_pick_layout")).toEqual(["begin_hero_pick_layout"]);
    expect(screen.getByText("Hero H1")).toBeTruthy();
    await emit({ ...pick("H2"), seq: 4 });
    expect(commands("begin_hero_pick_layout", "end_hero_pick_layout")).toEqual(["begin_hero_pick_layout", "end_hero_pick_layout"]);
  });

  test("restored into the lobby, it asks for the lobby once and reports the whole match at its end", async () => {
    bridge.answers.set(
      "get_game_history",
      history(start, { type: "anomaly", dbf_id: 7 }, offer("H1", "H2"), pick("H2"), shop("A", "B"), shop("C")),
    );
    await mount();
    await advance(lobbyFetchDelayMs);
    expect(gets("/api/v1/lobby").map((r) => r.query)).toEqual([{ cards: "A,B,C", hero_card: "H2", anomaly_dbf: "7" }]);
    // The picks name the hero at the match end, as on a page that saw the offer.
    expect(gets("/api/v1/hero_picks").map((r) => r.query.cards)).toEqual(["H1,H2"]);
    expect(commands("begin_hero_pick_layout", "end_hero_pick_layout")).toEqual([]);
    await emit({ ...shop("D"), seq: 7 }, { type: "game_over", place: 2, seq: 8 });
    await advance(0);
    expect(service.to("/api/v1/matches").map((r) => r.body)).toEqual([
      { placement: 2, game_mode: "solo", hero_card: "H2", comp_slug: null, anomaly_dbf: 7, cards: ["A", "B", "C", "D"] },
    ]);
  });

  test("restored after the game ended, it does not report the match again", async () => {
    bridge.answers.set("get_game_history", history(start, pick("H1"), shop("A"), { type: "game_over", place: 6 }));
    await mount();
    await advance(1000);
    expect(screen.getByText("Match end")).toBeTruthy();
    expect(service.to("/api/v1/matches")).toEqual([]);
  });
});

describe("view choice", () => {
  test("the compact pill and the settings view survive phase changes; settings come first", async () => {
    await mount();
    await emit(start, pick("H1"));
    fireEvent.click(screen.getByLabelText("Compact"));
    expect(text()).toContain("Lobby");
    await emit({ type: "game_over", place: 5 });
    expect(screen.getByText("Match end")).toBeTruthy();
    expect(screen.queryByText("Placement")).toBeNull();
    fireEvent.click(screen.getByText("Match end"));
    expect(screen.getByText("Placement")).toBeTruthy();

    fireEvent.click(screen.getByLabelText("Settings"));
    await emit(start, offer("H1"));
    await advance(0);
    expect(screen.getByText("Appearance")).toBeTruthy();
    fireEvent.click(screen.getByText("Back"));
    expect(screen.getByText("Hero H1")).toBeTruthy();
  });

  test("the idle pill's dot is green only while the game's log is followed", async () => {
    const logState = (kind: string) => ({ kind, logs_dir: "/g/Logs", power_log: kind === "following" ? "/g/Logs/s/Power.log" : null });
    bridge.answers.set("get_log_state", logState("no_game_folder"));
    await mount();
    const dot = () => document.querySelector("[data-dot]")?.getAttribute("data-dot");
    expect(text()).toContain("Idle · not in match");
    expect(dot()).toBe("trouble");
    for (const [kind, shown] of [["no_log_yet", "waiting"], ["following", "ok"], ["stopped", "trouble"]]) {
      await act(async () => void bridge.emit("qlm://log-state", logState(kind)));
      expect(dot()).toBe(shown);
    }
  });

  test("a log.config the program switched on is told in a notice the user can dismiss", async () => {
    bridge.answers.set("get_log_state", {
      kind: "no_log_yet", logs_dir: "/g/Logs", power_log: null, log_config: "switched_on", log_config_file: "/g/log.config",
    });
    await mount();
    const notice = () => document.querySelector("[data-notice=log-config]");
    expect(notice()?.textContent).toContain("Switched on the game's log in /g/log.config. Restart the game to start it.");
    fireEvent.click(within(notice() as HTMLElement).getByLabelText("Dismiss"));
    expect(notice()).toBeNull();
  });

  test("quit invokes quit_app; its failure is ignored", async () => {
    bridge.answers.set("quit_app", () => Promise.reject("no"));
    await mount();
    await emit(start, pick("H1"));
    fireEvent.click(screen.getByLabelText("Quit"));
    await advance(0);
    expect(commands("quit_app")).toEqual(["quit_app"]);
  });

  test.each([
    [510, 1.5], // the view takes the window's width / 340 whatever the setting
    [1000, 2.64], // at most 2.2 × the setting
  ])("at width %d with the setting 1.2 the wrapper's zoom is %d, and its opacity the setting", async (width, zoom) => {
    vi.stubGlobal("innerWidth", width);
    bridge.answers.set("get_settings", { opacity: 0.8, font_scale: 1.2 });
    await mount();
    const wrapper = document.querySelector<HTMLElement>("[data-view=main]")!;
    expect(Number(wrapper.style.zoom)).toBeCloseTo(zoom, 10);
    expect(wrapper.style.opacity).toBe("0.8");
  });
});

describe("a view that fails to draw", () => {
  const drawingFailures = (spy: { mock: { calls: unknown[][] } }) =>
    spy.mock.calls.filter(([message]) => String(message).startsWith("main overlay: drawing failed")).length;

  test("is drawn again without the replies it showed, and the game goes on to its report", async () => {
    const consoleError = vi.spyOn(console, "error").mockImplementation(() => {});
    broken.panels.add("hero picks");
    await mount();
    await emit(start, { type: "anomaly", dbf_id: 90001 }, offer("H1", "H2"));
    await advance(0);
    // The hero picks are dropped as if their request had failed.
    expect(text()).toContain("Loading stats…");
    expect(drawingFailures(consoleError)).toBe(1);
    await emit(pick("H2"), shop("A"));
    await advance(lobbyFetchDelayMs);
    // Events folded in before the failure are still known.
    expect(gets("/api/v1/lobby").map((r) => r.rawQuery)).toEqual(["cards=A&hero_card=H2&anomaly_dbf=90001"]);
    expect(text()).toContain("Viable comps");
    await emit({ type: "game_over", place: 3 });
    await advance(0);
    expect(text()).toContain("#3");
    expect(service.to("/api/v1/matches").map((r) => r.body)).toEqual([
      { placement: 3, game_mode: "solo", hero_card: "H2", comp_slug: null, anomaly_dbf: 90001, cards: ["A"] },
    ]);
  });

  test("one that throws again at once shows its failure state until its inputs change", async () => {
    const consoleError = vi.spyOn(console, "error").mockImplementation(() => {});
    broken.panels.add("lobby");
    await mount();
    await emit(start, pick("H1"), shop("A"));
    expect(text()).toContain("Loading stats…");
    const before = drawingFailures(consoleError);
    // The lobby data arrives: drawn with it, drawn again without it, and then left alone.
    await advance(lobbyFetchDelayMs);
    expect(gets("/api/v1/lobby")).toHaveLength(1);
    expect(drawingFailures(consoleError)).toBe(before + 2);
    await advance(5000);
    expect(drawingFailures(consoleError)).toBe(before + 2);
    expect(text()).toContain("Loading stats…");
    expect(text()).not.toContain("Tribes in lobby");
    broken.panels.clear();
    await emit(shop("B"));
    expect(text()).toContain("Tribes in lobby");
    await advance(lobbyFetchDelayMs);
    expect(text()).toContain("Viable comps");
  });
});

describe("what the desktop lacks", () => {
  const missing = [
    { piece: "tray", reason: "no-host" },
    { piece: "keyring", reason: "no-service" },
  ];

  test("a notice over the idle pill until dismissed, and a line per piece in the settings", async () => {
    bridge.answers.set("get_desktop_report", { missing });
    await mount();
    const notice = () => document.querySelector('[data-notice="desktop"]');
    expect(notice()?.textContent).toContain("Not on this desktop: tray icon, keyring.");
    expect(text()).toContain("Idle");
    fireEvent.click(screen.getByLabelText("Dismiss"));
    expect(notice()).toBeNull();

    await emit(start, pick("H1"));
    fireEvent.click(screen.getByLabelText("Settings"));
    const lines = [...document.querySelectorAll("[data-missing]")].map((li) => li.getAttribute("data-missing"));
    expect(lines).toEqual(["tray", "keyring"]);
    expect(text()).toContain("No tray icon: no tray host is running.");
    expect(text()).toContain("the token is kept in settings.json");
  });

  test("nothing missing: no notice and no lines; a tray host that comes later takes its line away", async () => {
    bridge.answers.set("get_desktop_report", { missing: [] });
    await mount();
    expect(document.querySelector("[data-notice]")).toBeNull();
    await act(async () => void bridge.emit("qlm://desktop", { missing: [missing[0]] }));
    expect(document.querySelector('[data-notice="desktop"]')).not.toBeNull();
    await emit(start, pick("H1"));
    fireEvent.click(screen.getByLabelText("Settings"));
    expect(document.querySelectorAll("[data-missing]")).toHaveLength(1);
    await act(async () => void bridge.emit("qlm://desktop", { missing: [] }));
    expect(document.querySelector("[data-desktop-report]")).toBeNull();
  });
});
