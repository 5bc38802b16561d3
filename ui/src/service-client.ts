// The page's client for the service's web API: statistics are read without authentication; the
// lobby-state push and the match report carry the user's overlay token.
import * as v from "valibot";
import { serviceBaseUrl } from "./config";
import {
  CardStatsSchema,
  CompDetailSchema,
  HeroPicksSchema,
  LobbyDataSchema,
  TrinketPicksSchema,
  type CardStats,
  type CompDetail,
  type HeroPicks,
  type LobbyData,
  type TrinketPicks,
} from "./service-replies";

export { serviceBaseUrl };

// ---- reply records: declared with their schemas ----

export type {
  AnomalyInfo,
  BestComp,
  CardInfo,
  CardStats,
  CompDetail,
  CompTip,
  HeroPick,
  HeroPicks,
  LobbyData,
  TrinketPick,
  TrinketPicks,
  ViableComp,
} from "./service-replies";

// ---- request records ----

export interface LobbyQuery {
  cards: string[];
  heroCard?: string | null;
  anomalyDbf?: number | null;
}

/** Body of the lobby-state push, keys in the order they are sent. */
export interface LobbyStateUpdate {
  cards: string[];
  hero_card: string;
  anomaly_dbf: number | null;
}

/** A finished match as the main overlay reports it. */
export interface MatchReport {
  placement: number | null;
  gameMode: "solo";
  heroCard: string | null;
  compSlug: string | null;
  anomalyDbf: number | null;
  cards: string[];
}

/** The service refused the overlay token of a writing call (HTTP 401). */
export class TokenRejectedError extends Error {
  constructor() {
    super("overlay token rejected");
    this.name = "TokenRejectedError";
  }
}

const failedStatus = (path: string, status: number) => new Error(`${path} → ${status}`);

/**
 * Where the page sends its service requests. On the application's own pages the core carries them
 * out (under "/service" of the page's origin), with its deadlines and a size limit on the decoded
 * body in the process that holds the bytes; elsewhere (a plain browser) the page asks the service
 * itself.
 */
export function serviceRequestBase(): string {
  if (typeof location !== "undefined" && location.protocol === "quillmoor:") {
    return new URL("/service", location.href).href;
  }
  return serviceBaseUrl;
}

/** Until the status and headers of a reply are in. */
export const replyHeadersDeadlineMs = 15_000;
/** The whole request, body included. */
export const replyDeadlineMs = 30_000;

/** Names a request the core carries out, so that the page can end it (`endInCore`). */
const callHeader = "Quillmoor-Call";
let calls = 0;

/**
 * One controller for every end of a request: the caller's abandon, an oversized body and the two
 * deadlines. `headersIn` stops the first deadline; `done` stops everything. `headers` names the
 * request when the core carries it out: the page's abort never reaches the core, so an abort then
 * also asks the core to end it.
 */
function guardRequest(signal: AbortSignal | undefined, url: string) {
  const request = new AbortController();
  const inCore = !url.startsWith(serviceBaseUrl);
  const name = `${Date.now().toString(36)}-${++calls}`;
  const headers: Record<string, string> = inCore ? { [callHeader]: name } : {};
  let finished = false;
  const endInCore = () => {
    if (inCore && !finished) fetch(url, { method: "DELETE", headers: { [callHeader]: name } }).catch(() => {});
  };
  request.signal.addEventListener("abort", endInCore, { once: true });
  const forward = () => request.abort(abandoned(signal));
  signal?.addEventListener("abort", forward, { once: true });
  const late = (what: string) => () => request.abort(new Error(`${what} took too long`));
  const headersTimer = setTimeout(late("the reply's headers"), replyHeadersDeadlineMs);
  const wholeTimer = setTimeout(late("the reply"), replyDeadlineMs);
  return {
    request,
    headers,
    headersIn: () => clearTimeout(headersTimer),
    done: () => {
      finished = true;
      clearTimeout(headersTimer);
      clearTimeout(wholeTimer);
      signal?.removeEventListener("abort", forward);
    },
  };
}

/**
 * The most a reply may weigh. The service's largest replies are a few kilobytes; a body that goes
 * on past this (one that never ends) is no reply, and the request fails instead of filling memory.
 */
export const maxReplyBytes = 8 * 1024 * 1024;

/** The body as text; past `maxReplyBytes` the request is aborted, which frees its connection. */
async function readBody(path: string, response: Response, request: AbortController): Promise<string> {
  const reader = response.body?.getReader();
  if (!reader) return "";
  const decoder = new TextDecoder();
  let body = "";
  let size = 0;
  for (;;) {
    const { done, value } = await reader.read();
    if (done) return body + decoder.decode();
    size += value.byteLength;
    if (size > maxReplyBytes) {
      request.abort();
      throw new Error(`${path}: reply larger than ${maxReplyBytes} bytes`);
    }
    body += decoder.decode(value, { stream: true });
  }
}

/**
 * GETs the service's `path` (through `serviceRequestBase`) with the non-empty fields as a
 * form-encoded query (the "?" is always there) and gives the parsed JSON reply once it fits
 * `schema`. Fails with "<path> → <status>" for a status outside 2xx, with the parser's error for a
 * body that is not JSON, with the path and the first mismatch for a reply that does not fit (also
 * written to the console, as the views show no error text), and once a deadline passes. Aborting
 * `signal` abandons the request, frees its connection and fails it with the abort.
 */
export async function serviceGet<const TSchema extends v.GenericSchema>(
  path: string,
  schema: TSchema,
  fields: ReadonlyArray<readonly [string, string]> = [],
  signal?: AbortSignal,
): Promise<v.InferOutput<TSchema>> {
  const query = new URLSearchParams();
  for (const [name, value] of fields) {
    if (value !== "") query.append(name, value);
  }
  if (signal?.aborted) throw abandoned(signal);
  const url = `${serviceRequestBase()}${path}?${query.toString()}`;
  const { request, headers, headersIn, done } = guardRequest(signal, url);
  try {
    const response = await fetch(url, inCoreHeaders(headers, { signal: request.signal }));
    headersIn();
    if (!response.ok) throw failedStatus(path, response.status);
    const reply: unknown = JSON.parse(await readBody(path, response, request));
    if (signal?.aborted) throw abandoned(signal);
    const checked = v.safeParse(schema, reply, { abortEarly: true });
    if (checked.success) return checked.output;
    const [issue] = checked.issues;
    const mismatch = `${path}: unexpected reply at ${v.getDotPath(issue) ?? "its top"}: ${issue.message}`;
    console.error(mismatch);
    throw new Error(mismatch);
  } finally {
    done();
  }
}

/** `init` with the core's naming header, when there is one; a plain GET carries no header. */
function inCoreHeaders(headers: Record<string, string>, init: RequestInit): RequestInit {
  return Object.keys(headers).length > 0 ? { ...init, headers } : init;
}

function abandoned(signal: AbortSignal | undefined): unknown {
  return signal?.reason ?? new DOMException("The request was abandoned.", "AbortError");
}

export function fetchLobby(q: LobbyQuery, signal?: AbortSignal): Promise<LobbyData> {
  return serviceGet(
    "/api/v1/lobby",
    LobbyDataSchema,
    [
      ["cards", q.cards.join(",")],
      ["hero_card", q.heroCard ?? ""],
      ["anomaly_dbf", q.anomalyDbf == null ? "" : String(q.anomalyDbf)],
    ],
    signal,
  );
}

export function fetchHeroPicks(cardIds: string[], signal?: AbortSignal): Promise<HeroPicks> {
  return serviceGet("/api/v1/hero_picks", HeroPicksSchema, [["cards", cardIds.join(",")]], signal);
}

export function fetchTrinketPicks(cardIds: string[], signal?: AbortSignal): Promise<TrinketPicks> {
  return serviceGet("/api/v1/trinket_picks", TrinketPicksSchema, [["cards", cardIds.join(",")]], signal);
}

export function fetchComp(slug: string, signal?: AbortSignal): Promise<CompDetail> {
  return serviceGet(`/api/v1/comps/${encodeURIComponent(slug)}`, CompDetailSchema, [], signal);
}

export function fetchCardStats(dbfId: number, signal?: AbortSignal): Promise<CardStats> {
  return serviceGet(`/api/v1/cards/${dbfId}/stats`, CardStatsSchema, [], signal);
}

/**
 * POSTs `body` as JSON with the bearer token and settles on the reply's status alone: 401 fails
 * with `TokenRejectedError`, another status outside 2xx with "<path> → <status>". A redirect is a
 * failure: a report is sent once or not at all. The reply's body is never read: it is cancelled at
 * once, so that a service that answers slowly, at length or without end holds neither the caller
 * nor the connection. Aborting `signal`, or a deadline passing, fails the call.
 */
async function postWithToken(path: string, token: string, body: string, signal?: AbortSignal): Promise<void> {
  if (signal?.aborted) throw abandoned(signal);
  const url = `${serviceRequestBase()}${path}`;
  const { request, headers, headersIn, done } = guardRequest(signal, url);
  try {
    const response = await fetch(url, {
      method: "POST",
      headers: { "Content-Type": "application/json", Authorization: `Bearer ${token}`, ...headers },
      body,
      redirect: "error",
      signal: request.signal,
    });
    headersIn();
    // Cancelling ends the request in both engines; nothing waits for the cancel to complete.
    response.body?.cancel().catch(() => {});
    if (response.status === 401) throw new TokenRejectedError();
    if (!response.ok) throw failedStatus(path, response.status);
  } finally {
    done();
  }
}

/** Aborting `signal` (a newer push supersedes this one) ends the push and fails it. */
export function postLobbyState(token: string, update: LobbyStateUpdate, signal?: AbortSignal): Promise<void> {
  const body = JSON.stringify({
    cards: update.cards,
    hero_card: update.hero_card,
    anomaly_dbf: update.anomaly_dbf,
  });
  return postWithToken("/api/v1/lobby/state", token, body, signal);
}

export function postMatch(token: string, report: MatchReport): Promise<void> {
  const body = JSON.stringify({
    placement: report.placement,
    game_mode: report.gameMode,
    hero_card: report.heroCard,
    comp_slug: report.compSlug,
    anomaly_dbf: report.anomalyDbf,
    cards: report.cards,
  });
  return postWithToken("/api/v1/matches", token, body);
}

/**
 * A card id has only ASCII letters, digits, "-" and "_" (at most 100 of them): in an address it is
 * one plain path segment. Any other text from a reply is no card id and names no picture.
 */
export function isCardId(cardId: string): boolean {
  return /^[A-Za-z0-9_-]{1,100}$/.test(cardId);
}

/** The path segment of a card id in a picture's address; null for a text that is no card id. */
export function cardIdSegment(cardId: string): string | null {
  return isCardId(cardId) ? encodeURIComponent(cardId) : null;
}

/** The service's picture of a card; null for a text that is no card id. */
export function cardArtProxyUrl(cardId: string): string | null {
  const segment = cardIdSegment(cardId);
  return segment === null ? null : `${serviceBaseUrl}/api/v1/card_art/${segment}`;
}
