// The page's client for the service's web API: statistics are read without authentication; the
// lobby-state push and the match report carry the user's overlay token.
import { serviceBaseUrl } from "./config";

export { serviceBaseUrl };

// ---- reply records (snake_case, as the service writes them) ----

export interface CardInfo {
  card_id: string;
  dbf_id: number;
  name: string;
  tribes: string[];
  tech_level?: number | null;
}

export interface ViableComp {
  slug: string;
  name: string;
  required_tribes: string[];
  power_level?: string | null;
  avg_placement: number | null;
  first_place_rate: number | null;
  top4_rate: number | null;
  hero?: { avg_placement: number | null } | null;
}

export interface AnomalyInfo {
  name: string;
  text?: string | null;
}

export interface LobbyData {
  tribes: string[];
  pool: Record<string, CardInfo[]>;
  comps: { viable: ViableComp[] };
  anomaly?: AnomalyInfo | null;
  hero?: { name: string } | null;
}

export interface BestComp {
  slug: string;
  name: string;
  avg_placement: number | null;
}

export interface HeroPick {
  card_id: string;
  name: string;
  stats?: { avg_placement: number | null; top1_rate: number | null; top4_rate: number | null } | null;
  best_comps: BestComp[];
}

export interface HeroPicks {
  heroes: HeroPick[];
}

export interface TrinketPick {
  card_id: string;
  name: string;
  stats?: { avg_placement: number | null; pick_rate: number | null; data_points: number | null } | null;
}

export interface TrinketPicks {
  trinkets: TrinketPick[];
}

export interface CompTip {
  when_to_commit?: string | null;
  tip: string;
  author?: string | null;
}

export interface CompDetail {
  name: string;
  power_level?: string | null;
  stats?: {
    avg_placement: number | null;
    first_place_rate: number | null;
    top4_rate: number | null;
  } | null;
  core_cards: CardInfo[];
  addon_cards?: CardInfo[] | null;
  tips: CompTip[];
}

export interface CardStats {
  stats?: { avg_placement: number | null; data_points: number | null } | null;
}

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
 * GETs `serviceBaseUrl` + path with the non-empty fields as a form-encoded query (the "?" is always
 * there) and gives the parsed JSON. A status outside 2xx fails with "<path> → <status>".
 */
export async function serviceGet<T = unknown>(
  path: string,
  fields: ReadonlyArray<readonly [string, string]> = [],
): Promise<T> {
  const query = new URLSearchParams();
  for (const [name, value] of fields) {
    if (value !== "") query.append(name, value);
  }
  const response = await fetch(`${serviceBaseUrl}${path}?${query.toString()}`);
  if (!response.ok) throw failedStatus(path, response.status);
  return (await response.json()) as T;
}

export function fetchLobby(q: LobbyQuery): Promise<LobbyData> {
  return serviceGet<LobbyData>("/api/v1/lobby", [
    ["cards", q.cards.join(",")],
    ["hero_card", q.heroCard ?? ""],
    ["anomaly_dbf", q.anomalyDbf == null ? "" : String(q.anomalyDbf)],
  ]);
}

export function fetchHeroPicks(cardIds: string[]): Promise<HeroPicks> {
  return serviceGet<HeroPicks>("/api/v1/hero_picks", [["cards", cardIds.join(",")]]);
}

export function fetchTrinketPicks(cardIds: string[]): Promise<TrinketPicks> {
  return serviceGet<TrinketPicks>("/api/v1/trinket_picks", [["cards", cardIds.join(",")]]);
}

export function fetchComp(slug: string): Promise<CompDetail> {
  return serviceGet<CompDetail>(`/api/v1/comps/${encodeURIComponent(slug)}`);
}

export function fetchCardStats(dbfId: number): Promise<CardStats> {
  return serviceGet<CardStats>(`/api/v1/cards/${dbfId}/stats`);
}

async function postWithToken(path: string, token: string, body: string): Promise<void> {
  const response = await fetch(`${serviceBaseUrl}${path}`, {
    method: "POST",
    headers: { "Content-Type": "application/json", Authorization: `Bearer ${token}` },
    body,
  });
  if (response.status === 401) throw new TokenRejectedError();
  if (!response.ok) throw failedStatus(path, response.status);
}

export function postLobbyState(token: string, update: LobbyStateUpdate): Promise<void> {
  const body = JSON.stringify({
    cards: update.cards,
    hero_card: update.hero_card,
    anomaly_dbf: update.anomaly_dbf,
  });
  return postWithToken("/api/v1/lobby/state", token, body);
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

/** The service's picture of a card; the card id goes in as it is. */
export function cardArtProxyUrl(cardId: string): string {
  return `${serviceBaseUrl}/api/v1/card_art/${cardId}`;
}
