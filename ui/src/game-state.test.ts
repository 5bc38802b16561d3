import { act, renderHook } from "@testing-library/react";
import { readFileSync } from "node:fs";
import { resolve } from "node:path";
import { StrictMode } from "react";
import { describe, expect, test } from "vitest";
import {
  eventSeq,
  initialGameState,
  isRestoredMatch,
  reduceGameEvent,
  restoreGameState,
  useGameState,
  type UiGameState,
} from "./game-state";
import { installFakeBridge } from "./test/fake-bridge";

const fold = (events: unknown[], from: UiGameState = initialGameState) =>
  events.reduce<UiGameState>((s, e) => reduceGameEvent(s, e), from);

// A state in the middle of a game, with every field set.
const midGame = fold([
  { type: "game_start", seed: 7 },
  { type: "heroes_offered", card_ids: ["H1", "H2"] },
  { type: "hero_picked", card_id: "H2" },
  { type: "anomaly", dbf_id: 555 },
  { type: "tech_level", level: 3 },
  { type: "shop_changed", card_ids: ["A", "B"] },
  { type: "owned_changed", card_ids: ["A"] },
  { type: "choices_offered", kind: "trinket", card_ids: ["T1", "T2"] },
  { type: "counter_changed", kind: "beetles", attack: 3, health: 4 },
]);

describe("reduceGameEvent", () => {
  test.each<[string, unknown, Partial<UiGameState>]>([
    ["game_start resets everything to a fresh pick of the next game", { type: "game_start", seed: null }, { ...initialGameState, phase: "pick", game: 2 }],
    ["anomaly sets the dbf id", { type: "anomaly", dbf_id: 777 }, { anomalyDbf: 777 }],
    ["heroes_offered goes back to pick and keeps the picked hero", { type: "heroes_offered", card_ids: ["H3"] }, { phase: "pick", offered: ["H3"], picked: "H2" }],
    ["hero_picked moves to the lobby", { type: "hero_picked", card_id: "H1" }, { phase: "lobby", picked: "H1" }],
    ["a trinket offer replaces the offer", { type: "choices_offered", kind: "trinket", card_ids: ["T9"] }, { trinketsOffered: ["T9"] }],
    ["a trinket offer closing empties it", { type: "choices_closed", kind: "trinket" }, { trinketsOffered: [] }],
    ["tech_level sets the tier", { type: "tech_level", level: 5 }, { techLevel: 5 }],
    ["shop_changed appends only unseen ids", { type: "shop_changed", card_ids: ["C", "A"] }, { shop: ["C", "A"], shopSeen: ["A", "B", "C"] }],
    ["owned_changed replaces the minions", { type: "owned_changed", card_ids: [] }, { owned: [] }],
    ["counter_changed keeps the other kinds", { type: "counter_changed", kind: "undead_attack", attack: 4, health: null }, { counters: { beetles: { attack: 3, health: 4 }, undead_attack: { attack: 4, health: null } } }],
    [
      "game_over summarises the match and empties the game's lists",
      { type: "game_over", place: 3 },
      {
        phase: "end",
        finalPlace: 3,
        lastMatch: { placement: 3, heroCard: "H2", shopSeen: ["A", "B"], anomalyDbf: 555, live: true, seq: null },
        anomalyDbf: null,
        techLevel: 0,
        shop: [],
        shopSeen: [],
        owned: [],
        counters: {},
        offered: ["H1", "H2"],
        picked: "H2",
        trinketsOffered: ["T1", "T2"],
      },
    ],
  ])("%s", (_name, event, expected) => {
    const next = reduceGameEvent(midGame, event);
    expect(next).toEqual({ ...midGame, ...expected });
    expect(midGame.shopSeen).toEqual(["A", "B"]); // never edited in place
  });

  test.each<[string, unknown]>([
    ["a choice offer of another kind", { type: "choices_offered", kind: "discover", card_ids: ["X"] }],
    ["a choice close of another kind", { type: "choices_closed", kind: "discover" }],
    ["an unknown type", { type: "entity_moved", id: 4 }],
    ["a payload without a type", { card_ids: ["X"] }],
    ["a payload that is not an object", "game_start"],
    ["the same anomaly again", { type: "anomaly", dbf_id: 555 }],
    ["the same hero picked again", { type: "hero_picked", card_id: "H2" }],
  ])("%s leaves the whole state unchanged", (_name, event) => {
    expect(reduceGameEvent(midGame, event)).toBe(midGame);
  });

  test.each<[string, unknown, Partial<UiGameState>]>([
    ["a shop", { type: "shop_changed", card_ids: ["C", 5, null, "A", { id: "D" }] }, { shop: ["C", "A"], shopSeen: ["A", "B", "C"] }],
    ["a hero offer", { type: "heroes_offered", card_ids: [1, "H5"] }, { offered: ["H5"] }],
    ["a trinket offer", { type: "choices_offered", kind: "trinket", card_ids: [["T3"], "T4"] }, { trinketsOffered: ["T4"] }],
    ["the owned minions", { type: "owned_changed", card_ids: "A" }, { owned: [] }],
  ])("a card-id list keeps only its strings: %s", (_name, event, expected) => {
    expect(reduceGameEvent(midGame, event)).toMatchObject(expected);
  });

  test("shopSeen keeps its identity when a shop brings no new card, while shop is replaced", () => {
    const a = reduceGameEvent(initialGameState, { type: "shop_changed", card_ids: ["A", "B"] });
    const b = reduceGameEvent(a, { type: "shop_changed", card_ids: ["C", "A"] });
    const c = reduceGameEvent(b, { type: "shop_changed", card_ids: ["B"] });
    expect(b.shopSeen).toEqual(["A", "B", "C"]);
    expect(c.shopSeen).toBe(b.shopSeen);
    expect(c.shop).toEqual(["B"]);
    expect(c.shop).not.toBe(b.shop);
  });

  test("lists assigned by an event are new even with equal contents", () => {
    const offer = { type: "heroes_offered", card_ids: ["H1", "H2"] };
    const once = reduceGameEvent(midGame, offer);
    const twice = reduceGameEvent(once, offer);
    expect(twice.offered).toEqual(once.offered);
    expect(twice.offered).not.toBe(once.offered);
    const counter = { type: "counter_changed", kind: "beetles", attack: 3, health: 4 };
    expect(reduceGameEvent(midGame, counter).counters).not.toBe(midGame.counters);
  });

  test("a repeated game start still gives fresh lists (the push and lobby data follow it)", () => {
    const first = reduceGameEvent(initialGameState, { type: "game_start", seed: 1 });
    const second = reduceGameEvent(first, { type: "game_start", seed: 2 });
    expect(second.shopSeen).not.toBe(first.shopSeen);
    expect(first.shopSeen).not.toBe(initialGameState.shopSeen);
  });

  test("only a game start tells one game from the next, also with nothing else changing", () => {
    const games = (events: unknown[]) => {
      let state = initialGameState;
      return events.map((e) => (state = reduceGameEvent(state, e)).game);
    };
    const start = { type: "game_start", seed: null };
    const offer = { type: "heroes_offered", card_ids: ["H1", "H2"] };
    expect(initialGameState.game).toBe(0);
    // start and offer together, a reroll, a game over, and the next start with the same offer
    expect(games([start, offer, offer, { type: "hero_picked", card_id: "H1" }, { type: "game_over", place: 4 }, start, offer, start])).toEqual([
      1, 1, 1, 1, 1, 2, 2, 3,
    ]);
    // a page opened mid-game learns its game only at the next start
    expect(fold([offer, { type: "hero_picked", card_id: "H1" }]).game).toBe(0);
  });

  test("game_over without a pick or a place", () => {
    const s = fold([{ type: "game_start", seed: null }, { type: "game_over", place: null }]);
    expect(s.finalPlace).toBeNull();
    expect(s.lastMatch).toEqual({ placement: null, heroCard: null, shopSeen: [], anomalyDbf: null, live: true, seq: null });
  });

  test.each<[string, Record<string, unknown>, { live: boolean; seq: number | null }]>([
    ["read live and numbered", { live: true, seq: 41 }, { live: true, seq: 41 }],
    ["read while catching up", { live: false, seq: 7 }, { live: false, seq: 7 }],
    ["neither key: live and unnumbered", {}, { live: true, seq: null }],
    ["keys of other types", { live: "no", seq: "7" }, { live: true, seq: null }],
  ])("game_over keeps how its end was read: %s", (_name, keys, expected) => {
    const s = reduceGameEvent(midGame, { type: "game_over", place: 5, ...keys });
    expect(s.lastMatch).toMatchObject({ placement: 5, ...expected });
  });

  test("two game_over events build two summaries, the second from the emptied lists", () => {
    const first = reduceGameEvent(midGame, { type: "game_over", place: 2 });
    const second = reduceGameEvent(first, { type: "game_over", place: 2 });
    expect(second.lastMatch).not.toBe(first.lastMatch);
    expect(second.lastMatch).toEqual({ placement: 2, heroCard: "H2", shopSeen: [], anomalyDbf: null, live: true, seq: null });
  });

  test("a later counter of the same kind replaces the whole entry and keeps the kinds' order", () => {
    const s = fold(
      [
        { type: "counter_changed", kind: "shop_buff", attack: 2, health: 1 },
        { type: "counter_changed", kind: "undead_attack", attack: 1, health: null },
        { type: "counter_changed", kind: "shop_buff", attack: 5, health: null },
      ],
      initialGameState,
    );
    expect(s.counters.shop_buff).toEqual({ attack: 5, health: null });
    expect(Object.keys(s.counters)).toEqual(["shop_buff", "undead_attack"]);
  });

  test("events before the first game start apply to the idle state", () => {
    const s = reduceGameEvent(initialGameState, { type: "hero_picked", card_id: "H9" });
    expect(s).toMatchObject({ phase: "lobby", picked: "H9", offered: [] });
    const closed = reduceGameEvent(initialGameState, { type: "choices_closed", kind: "trinket" });
    expect(closed.trinketsOffered).toEqual([]);
  });

  test("missing fields read as null", () => {
    const s = fold([{ type: "hero_picked" }, { type: "game_over" }, { type: "counter_changed", kind: "blood_gem", attack: 1 }]);
    expect(s.picked).toBeNull();
    expect(s.finalPlace).toBeNull();
    expect(s.counters.blood_gem).toEqual({ attack: 1, health: null });
  });
});

describe("useGameState", () => {
  test("folds every qlm://event while mounted and stops listening after unmount", async () => {
    const bridge = installFakeBridge();
    const { result, unmount } = renderHook(() => useGameState());
    expect(result.current).toBe(initialGameState);
    await act(async () => {});
    act(() => {
      bridge.emit("qlm://event", { type: "game_start", seed: null });
      bridge.emit("qlm://event", { type: "hero_picked", card_id: "H1" });
    });
    expect(result.current).toMatchObject({ phase: "lobby", picked: "H1" });
    unmount();
    expect(bridge.handlerCount("qlm://event")).toBe(0);
  });

  test("under strict mode's mount, unmount and mount again, each event is applied once", async () => {
    const bridge = installFakeBridge();
    const { result } = renderHook(() => useGameState(), { wrapper: StrictMode });
    await act(async () => {});
    expect(bridge.handlerCount("qlm://event")).toBe(1);
    act(() => void bridge.emit("qlm://event", { type: "shop_changed", card_ids: ["A"] }));
    expect(result.current.shopSeen).toEqual(["A"]);
  });

  test("a registration still in flight at unmount is removed when it completes", async () => {
    const bridge = installFakeBridge();
    const release = bridge.holdListens();
    const { unmount } = renderHook(() => useGameState());
    unmount();
    await act(async () => release());
    expect(bridge.handlerCount("qlm://event")).toBe(0);
  });

  test("a refused registration or no shell at all leaves the idle state", async () => {
    const bridge = installFakeBridge();
    bridge.failListens = true;
    const inShell = renderHook(() => useGameState());
    await act(async () => {});
    expect(inShell.result.current).toBe(initialGameState);
    delete window.__QLM_SHELL__;
    const plain = renderHook(() => useGameState());
    await act(async () => {});
    expect(plain.result.current).toBe(initialGameState);
  });
});

// Two generated games as the core's parser reads them (made with
// `node tools/gen-power-log/gen.mjs --games 2 --seed restore | power_log_events -`), numbered as
// the core numbers what it sends.
const generated: Array<Record<string, unknown>> = readFileSync(
  resolve(import.meta.dirname, "test/two-games.events.jsonl"),
  "utf8",
)
  .split("\n")
  .filter((line) => line !== "")
  .map((line, i) => ({ ...JSON.parse(line), seq: i + 1 }));

// What the core answers after sending the first `sent` events: those from the last game start on.
function historyAfter(sent: number) {
  let from = 0;
  for (let i = 0; i < sent; i++) if (generated[i].type === "game_start") from = i;
  return { last_seq: sent, events: generated.slice(from, sent) };
}

// The game counter only tells one game from the next within a page: a page that starts afresh
// counts from its own first game.
const withoutCount = ({ game: _game, ...rest }: UiGameState) => rest;

describe("restoring from the core's history", () => {
  const cuts = Array.from({ length: generated.length + 1 }, (_, k) => k);
  // [events heard before the history was read, events heard after it before it arrived]
  const overlaps: Array<[number, number]> = [[0, 0], [2, 0], [0, 3], [2, 3]];

  test.each(overlaps)(
    "at every cut point of two generated games, %i events heard before and %i after the history, the state is that of every event folded live",
    (before, after) => {
      const phases = new Set<string>();
      for (const k of cuts) {
        const heard = generated.slice(Math.max(0, k - before), Math.min(generated.length, k + after));
        const live = fold(generated.slice(0, Math.min(generated.length, k + after)));
        const restored = restoreGameState(initialGameState, historyAfter(k), heard);
        expect(withoutCount(restored.state), `cut at ${k}`).toEqual(withoutCount(live));
        expect(restored.lastSeq).toBe(Math.min(generated.length, k + after));
        phases.add(restored.state.phase);
      }
      // The cuts pass through every phase a game has.
      expect(["pick", "lobby", "end"].filter((phase) => !phases.has(phase))).toEqual([]);
    },
  );

  test("the restored match report of a finished game is whole", () => {
    const gameOver = generated.findIndex((e) => e.type === "game_over");
    const { state } = restoreGameState(initialGameState, historyAfter(gameOver + 1), []);
    const picked = generated.slice(0, gameOver).filter((e) => e.type === "hero_picked").at(-1)!.card_id;
    expect(state.lastMatch).toMatchObject({ heroCard: picked, placement: generated[gameOver].place });
    expect(state.lastMatch?.anomalyDbf).toBe(generated.find((e) => e.type === "anomaly")!.dbf_id);
    expect(state.lastMatch?.shopSeen).toEqual(fold(generated.slice(0, gameOver)).shopSeen);
    expect(state.lastMatch?.shopSeen.length).toBeGreaterThan(0);
  });

  test.each<[string, unknown, number | null]>([
    ["a numbered event", { type: "anomaly", seq: 12 }, 12],
    ["an unnumbered event", { type: "anomaly" }, null],
    ["a number that is not one", { type: "anomaly", seq: "12" }, null],
    ["not an event", null, null],
  ])("eventSeq: %s", (_name, event, expected) => {
    expect(eventSeq(event)).toBe(expected);
  });

  test("a missing or malformed history restores nothing and keeps what was heard", () => {
    const heard = [{ type: "game_start", seed: null, seq: 4 }, { type: "hero_picked", card_id: "H1" }];
    for (const history of [null, undefined, {}, { last_seq: null, events: null }]) {
      const restored = restoreGameState(initialGameState, history, heard);
      expect(restored.state).toMatchObject({ phase: "lobby", picked: "H1" });
      expect(restored.lastSeq).toBe(4);
    }
  });
});

describe("useGameState restores the game", () => {
  function deferred<T>() {
    let settle!: (value: T) => void;
    const promise = new Promise<T>((r) => (settle = r));
    return { promise, settle };
  }

  test("it listens first, then asks for the history once, and takes it in as one change", async () => {
    const bridge = installFakeBridge();
    const release = bridge.holdListens();
    const reply = deferred<unknown>();
    bridge.answers.set("get_game_history", () => reply.promise);
    const seen: UiGameState[] = [];
    const { result } = renderHook(() => {
      const state = useGameState();
      if (seen.at(-1) !== state) seen.push(state);
      return state;
    });
    await act(async () => {});
    expect(bridge.calls).toEqual([]); // not before the listener is in place
    await act(async () => release());
    expect(bridge.calls).toEqual([{ cmd: "get_game_history" }]);

    const history = {
      last_seq: 5,
      events: [
        { type: "game_start", seed: 1, seq: 2 },
        { type: "hero_picked", card_id: "H1", seq: 3 },
        { type: "shop_changed", card_ids: ["A", "B"], seq: 4 },
        { type: "game_over", place: 2, seq: 5 },
      ],
    };
    // Heard while the history is on its way: one it holds (a second game over would empty the
    // report) and one after it.
    act(() => {
      bridge.emit("qlm://event", { type: "game_over", place: 2, seq: 5 });
      bridge.emit("qlm://event", { type: "game_start", seed: 2, seq: 6 });
    });
    expect(result.current).toBe(initialGameState);
    await act(async () => reply.settle(history));
    expect(seen).toHaveLength(2);
    expect(result.current).toMatchObject({ phase: "pick", lastMatch: null });

    // Live: numbered events up to the last one applied are dropped; unnumbered ones count.
    act(() => {
      bridge.emit("qlm://event", { type: "hero_picked", card_id: "H9", seq: 6 });
      bridge.emit("qlm://event", { type: "hero_picked", card_id: "H2", seq: 7 });
      bridge.emit("qlm://event", { type: "hero_picked", card_id: "H7", seq: 7 });
      bridge.emit("qlm://event", { type: "anomaly", dbf_id: 31 });
    });
    expect(result.current).toMatchObject({ phase: "lobby", picked: "H2", anomalyDbf: 31 });
    expect(bridge.calls).toHaveLength(1);
  });

  test("a match the history brings back is marked as restored; one that ends here is not", async () => {
    const bridge = installFakeBridge();
    bridge.answers.set("get_game_history", {
      last_seq: 3,
      events: [
        { type: "game_start", seed: 1, seq: 1 },
        { type: "hero_picked", card_id: "H1", seq: 2 },
        { type: "game_over", place: 5, seq: 3 },
      ],
    });
    const { result } = renderHook(() => useGameState());
    await act(async () => {});
    expect(result.current.lastMatch).toMatchObject({ heroCard: "H1", placement: 5 });
    expect(isRestoredMatch(result.current.lastMatch!)).toBe(true);
    act(() => void bridge.emit("qlm://event", { type: "game_over", place: 4, seq: 4 }));
    expect(result.current.lastMatch).toMatchObject({ placement: 4 });
    expect(isRestoredMatch(result.current.lastMatch!)).toBe(false);
  });

  test("when the history cannot be had, the events heard meanwhile are applied in order", async () => {
    const bridge = installFakeBridge();
    const reply = deferred<unknown>();
    bridge.answers.set("get_game_history", () => reply.promise.then(() => Promise.reject("refused")));
    const { result } = renderHook(() => useGameState());
    await act(async () => {});
    act(() => {
      bridge.emit("qlm://event", { type: "game_start", seed: 1, seq: 8 });
      bridge.emit("qlm://event", { type: "hero_picked", card_id: "H3", seq: 9 });
    });
    expect(result.current).toBe(initialGameState);
    await act(async () => reply.settle(null));
    expect(result.current).toMatchObject({ phase: "lobby", picked: "H3" });
  });
});
