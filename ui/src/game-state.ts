// The main overlay's own model of the running game, folded from the core's "qlm://event" stream.
//
// Consumers follow single fields by identity (effect dependencies), so the reducer builds a new
// list or record only where an event assigns one, keeps `shopSeen` when a shop brings nothing new,
// and returns the very same state when an event changes nothing.
import { useEffect, useState } from "react";
import { getGameHistory, type GameHistoryReply } from "./commands";
import { listenWhileMounted } from "./shell";

export type Phase = "idle" | "pick" | "lobby" | "end";

export type CounterKind =
  | "beetles"
  | "elemental_shop_buff"
  | "multi_race_shop_buff"
  | "shop_buff"
  | "blood_gem"
  | "undead_attack";

/** One game event as the core emits it, tagged by `type`. */
export type GameEvent =
  | { type: "game_start"; seed: number | null }
  | { type: "anomaly"; dbf_id: number }
  | { type: "heroes_offered"; card_ids: string[] }
  | { type: "hero_picked"; card_id: string }
  | { type: "choices_offered"; kind: string; card_ids: string[] }
  | { type: "choices_closed"; kind: string }
  | { type: "tech_level"; level: number }
  | { type: "shop_changed"; card_ids: string[] }
  | { type: "owned_changed"; card_ids: string[] }
  | { type: "counter_changed"; kind: string; attack: number; health: number | null }
  | { type: "game_over"; place: number | null };

export interface CounterValue {
  attack: number;
  health: number | null;
}

export interface LastMatch {
  placement: number | null;
  heroCard: string | null;
  shopSeen: string[];
  anomalyDbf: number | null;
  /** Whether the core read the game's end live, not while catching up with an old log. */
  live: boolean;
  /** The core's number of the game's end event; null when the event came unnumbered. */
  seq: number | null;
}

export interface UiGameState {
  /** Counts the game starts seen: what was asked in one game is never shown in another. */
  game: number;
  phase: Phase;
  offered: string[];
  picked: string | null;
  trinketsOffered: string[];
  anomalyDbf: number | null;
  techLevel: number;
  shop: string[];
  shopSeen: string[];
  owned: string[];
  counters: Record<string, CounterValue>;
  finalPlace: number | null;
  lastMatch: LastMatch | null;
}

function freshState(phase: Phase, game: number): UiGameState {
  return {
    game,
    phase,
    offered: [],
    picked: null,
    trinketsOffered: [],
    anomalyDbf: null,
    techLevel: 0,
    shop: [],
    shopSeen: [],
    owned: [],
    counters: {},
    finalPlace: null,
    lastMatch: null,
  };
}

export const initialGameState: UiGameState = Object.freeze(freshState("idle", 0));

// The reducer checks only the card-id lists: a missing value reads as null, and a missing list or
// number (where the model has no null) as its empty form, so the model keeps its shape.
type Payload = Record<string, unknown>;
const nullable = <T>(v: unknown): T | null => (v === undefined ? null : (v as T | null));
const count = (v: unknown): number => (v === undefined || v === null ? 0 : (v as number));

/** A list of card ids as the core sends it (in an event or the snapshot): a new array of its strings. */
export function cardIdList(value: unknown): string[] {
  return Array.isArray(value) ? value.filter((v): v is string => typeof v === "string") : [];
}

/** The shop as a view follows it: the cards on offer now, and every card offered this game. */
export interface ShopCards {
  shop: string[];
  /** In the order first seen, each once. */
  shopSeen: string[];
}

/**
 * The shop after a `shop_changed` event with these card ids: `shop` replaced, the unseen ids
 * appended to `shopSeen`, which stays the very same array when the shop brings nothing new.
 */
export function foldShop<S extends ShopCards>(state: S, cardIds: unknown): S {
  const shop = cardIdList(cardIds);
  const seen = new Set(state.shopSeen);
  const added: string[] = [];
  for (const id of shop) {
    if (!seen.has(id)) {
      seen.add(id);
      added.push(id);
    }
  }
  const shopSeen = added.length === 0 ? state.shopSeen : [...state.shopSeen, ...added];
  return { ...state, shop, shopSeen };
}

/** The next state after one event; the same object when the event changes nothing. */
export function reduceGameEvent(state: UiGameState, event: unknown): UiGameState {
  if (event === null || typeof event !== "object") return state;
  const e = event as Payload;
  switch (e.type) {
    case "game_start":
      return freshState("pick", state.game + 1);
    case "anomaly": {
      const anomalyDbf = nullable<number>(e.dbf_id);
      return anomalyDbf === state.anomalyDbf ? state : { ...state, anomalyDbf };
    }
    case "heroes_offered":
      return { ...state, phase: "pick", offered: cardIdList(e.card_ids) };
    case "hero_picked": {
      const picked = nullable<string>(e.card_id);
      return state.phase === "lobby" && picked === state.picked ? state : { ...state, phase: "lobby", picked };
    }
    case "choices_offered":
      return e.kind === "trinket" ? { ...state, trinketsOffered: cardIdList(e.card_ids) } : state;
    case "choices_closed":
      return e.kind === "trinket" ? { ...state, trinketsOffered: [] } : state;
    case "tech_level": {
      const techLevel = count(e.level);
      return techLevel === state.techLevel ? state : { ...state, techLevel };
    }
    case "shop_changed":
      return foldShop(state, e.card_ids);
    case "owned_changed":
      return { ...state, owned: cardIdList(e.card_ids) };
    case "counter_changed": {
      const kind = String(e.kind);
      const value: CounterValue = { attack: count(e.attack), health: nullable<number>(e.health) };
      return { ...state, counters: { ...state.counters, [kind]: value } };
    }
    case "game_over": {
      const place = nullable<number>(e.place);
      // The match end still shows the hero and the offers; the game's count is never reset.
      const { game, offered, picked, trinketsOffered } = state;
      return {
        ...freshState("end", game),
        offered,
        picked,
        trinketsOffered,
        finalPlace: place,
        lastMatch: {
          placement: place,
          heroCard: picked,
          shopSeen: state.shopSeen,
          anomalyDbf: state.anomalyDbf,
          // A missing flag is a core that does not tell: the event counts as live.
          live: e.live !== false,
          seq: typeof e.seq === "number" ? e.seq : null,
        },
      };
    }
    default:
      return state;
  }
}

/** The number the core gave an event ("seq"), or null for an unnumbered one. */
export function eventSeq(event: unknown): number | null {
  if (event === null || typeof event !== "object") return null;
  const seq = (event as Payload).seq;
  return typeof seq === "number" && Number.isFinite(seq) ? seq : null;
}

/** The state after `events`, folded one by one in order as if they had come live. */
export function foldGameEvents(state: UiGameState, events: readonly unknown[]): UiGameState {
  return events.reduce<UiGameState>(reduceGameEvent, state);
}

/**
 * Where a page that loads in the middle of a game stands: the core's history folded, then the
 * events heard meanwhile that the history does not hold (numbered after it, or unnumbered).
 * Returns the state and the number of the last event it holds.
 */
export function restoreGameState(
  state: UiGameState,
  history: GameHistoryReply | null | undefined,
  heard: readonly unknown[],
): { state: UiGameState; lastSeq: number; fromHistory: UiGameState } {
  const events = Array.isArray(history?.events) ? history.events : [];
  let lastSeq = typeof history?.last_seq === "number" ? history.last_seq : 0;
  const fromHistory = foldGameEvents(state, events);
  let next = fromHistory;
  for (const event of heard) {
    const seq = eventSeq(event);
    if (seq !== null && seq <= lastSeq) continue;
    next = reduceGameEvent(next, event);
    if (seq !== null) lastSeq = seq;
  }
  return { state: next, lastSeq, fromHistory };
}

// Matches that a restore brought back: the page before this one reported them already.
const restoredMatches = new WeakSet<LastMatch>();

/** True for a match summary that came from the core's history rather than from a game's end seen here. */
export function isRestoredMatch(match: LastMatch): boolean {
  return restoredMatches.has(match);
}

/**
 * The main overlay's game state, fed by every "qlm://event" while the view is mounted. Once its
 * listener is in place it asks the core for the running game's history and takes it in as one
 * change (so what a phase asks for is asked once); events heard meanwhile wait for it, and events
 * the history already held are dropped.
 */
export function useGameState(): UiGameState {
  const [state, setState] = useState<UiGameState>(initialGameState);
  useEffect(() => {
    let heard: unknown[] | null = [];
    let lastSeq = 0;
    let stopped = false;
    const live = (payload: unknown) => {
      const seq = eventSeq(payload);
      if (seq !== null && seq <= lastSeq) return;
      if (seq !== null) lastSeq = seq;
      setState((current) => reduceGameEvent(current, payload));
    };
    const restore = (history: GameHistoryReply | null) => {
      if (stopped || heard === null) return;
      const waiting = heard;
      heard = null;
      const restored = restoreGameState(initialGameState, history, waiting);
      lastSeq = restored.lastSeq;
      if (restored.fromHistory.lastMatch !== null) restoredMatches.add(restored.fromHistory.lastMatch);
      // Nothing changed the state before: every event heard so far waited for this.
      setState(restored.state);
    };
    const stop = listenWhileMounted(
      "qlm://event",
      (payload) => {
        if (heard !== null) heard.push(payload);
        else live(payload);
      },
      () => {
        getGameHistory().then(restore, () => restore(null));
      },
    );
    return () => {
      stopped = true;
      stop();
    };
  }, []);
  return state;
}
