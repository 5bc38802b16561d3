// Web sync: with sync on and a token stored, pushes the live lobby state (debounced) and reports
// finished matches to the user's account on the service.
import { useCallback, useEffect, useRef, useState } from "react";
import type { LastMatch, UiGameState } from "./game-state";
import {
  postLobbyState,
  postMatch,
  TokenRejectedError,
  type MatchReport,
} from "./service-client";
import { getSyncConfig, setSyncEnabled } from "./commands";
import { listenWhileMounted } from "./shell";
import { uiTexts } from "./texts";

/** Quiet time after the last relevant change before the lobby state is pushed. */
export const lobbyStatePushDelayMs = 500;

export interface WebSyncState {
  enabled: boolean;
  connected: boolean;
  needsReconnect: boolean;
  lastSyncOk: boolean;
  setEnabled(on: boolean): void;
  /** Reports a finished game once, and only one whose end the core read live. */
  reportMatch(report: MatchReport, game: ReportedGame): void;
}

/** How the game's end reached the page: `live` and `seq` of its game_over event. */
export type ReportedGame = Pick<LastMatch, "live" | "seq">;

// The games reported by this page, kept in the session's storage so that a reload of the page
// (which may see a game's end again) does not report it twice. The newest few are enough.
const reportedStorageKey = "quillmoor.reportedMatches";
const reportedKept = 50;
let reportedInMemory: string[] = [];

// Once the storage refused a write, this page's own memory is the one that knows every report.
let storageRefused = false;

function readReported(): string[] {
  if (storageRefused) return reportedInMemory;
  try {
    const stored: unknown = JSON.parse(window.sessionStorage.getItem(reportedStorageKey) ?? "[]");
    return Array.isArray(stored) ? stored.filter((k): k is string => typeof k === "string") : [];
  } catch {
    return reportedInMemory;
  }
}

function writeReported(keys: string[]): void {
  reportedInMemory = keys;
  try {
    window.sessionStorage.setItem(reportedStorageKey, JSON.stringify(keys));
  } catch {
    // Storage refused (full, or none): this page still remembers.
    storageRefused = true;
  }
}

/**
 * The identity of a finished game: the core's number of its end, or, unnumbered, what the report
 * says of the game itself (not the comp, which the page may show differently after a reload).
 */
export function reportedGameKey(report: MatchReport, game: ReportedGame): string {
  if (game.seq !== null) return `seq:${game.seq}`;
  const { placement, heroCard, anomalyDbf, cards } = report;
  return `game:${JSON.stringify([placement, heroCard, anomalyDbf, cards])}`;
}

/** Whether the game is to be reported now; true once per game, and only for a game read live. */
export function claimMatchReport(report: MatchReport, game: ReportedGame): boolean {
  if (!game.live) return false;
  const key = reportedGameKey(report, game);
  const reported = readReported();
  if (reported.includes(key)) return false;
  writeReported([...reported, key].slice(-reportedKept));
  return true;
}

export interface SyncStatus {
  label: string;
  color: string;
}

const hasToken = (token: string | null): token is string =>
  typeof token === "string" && token !== "";

export function useWebSync(game: UiGameState): WebSyncState {
  const [token, setToken] = useState<string | null>(null);
  const [enabled, setEnabledState] = useState(false);
  const [needsReconnect, setNeedsReconnect] = useState(false);
  const [lastSyncOk, setLastSyncOk] = useState(false);

  // reportMatch reads the values of the moment it is called.
  const current = useRef({ token, enabled });
  current.current = { token, enabled };

  useEffect(() => {
    let mounted = true;
    // Only the answer to the latest request counts: an older one may predate a new connection.
    let latest = 0;
    const readConfig = () => {
      const request = ++latest;
      getSyncConfig().then(
        (config) => {
          if (!mounted || request !== latest) return;
          const stored = config?.token ?? null;
          setToken(stored);
          setEnabledState(Boolean(config?.enabled));
          if (hasToken(stored)) setNeedsReconnect(false);
        },
        () => {},
      );
    };
    readConfig();
    const stopListening = listenWhileMounted("qlm://connected", readConfig);
    return () => {
      mounted = false;
      stopListening();
    };
  }, []);

  const setEnabled = useCallback((on: boolean) => {
    setEnabledState(on);
    current.current = { ...current.current, enabled: on };
    setSyncEnabled({ enabled: on }).catch(() => {});
  }, []);

  // The push under way, if any: the next one supersedes it, as only the latest state matters and a
  // stalled push must not hold a connection.
  const pushing = useRef<AbortController | null>(null);

  const { phase, shopSeen, picked, anomalyDbf } = game;
  useEffect(() => {
    if (!enabled || !hasToken(token) || (phase !== "pick" && phase !== "lobby")) return;
    const timer = setTimeout(() => {
      pushing.current?.abort();
      const push = new AbortController();
      pushing.current = push;
      // A push is ended only by the next push; its outcome lands whenever it arrives.
      postLobbyState(token, { cards: shopSeen, hero_card: picked ?? "", anomaly_dbf: anomalyDbf }, push.signal).then(
        () => {
          setLastSyncOk(true);
          setNeedsReconnect(false);
        },
        (error: unknown) => {
          // A superseded push says nothing about the service: the newer one will.
          if (push.signal.aborted) return;
          setLastSyncOk(false);
          if (error instanceof TokenRejectedError) setNeedsReconnect(true);
        },
      );
    }, lobbyStatePushDelayMs);
    return () => clearTimeout(timer);
  }, [enabled, token, phase, shopSeen, picked, anomalyDbf]);

  const reportMatch = useCallback((report: MatchReport, game: ReportedGame) => {
    const { enabled: on, token: stored } = current.current;
    if (!on || !hasToken(stored)) return;
    if (!claimMatchReport(report, game)) return;
    postMatch(stored, report).catch((error: unknown) => {
      if (error instanceof TokenRejectedError) setNeedsReconnect(true);
    });
  }, []);

  return { enabled, connected: token !== null, needsReconnect, lastSyncOk, setEnabled, reportMatch };
}

/** The settings view's status line for the sync state. */
export function syncStatus(sync: Pick<WebSyncState, "needsReconnect" | "connected" | "enabled" | "lastSyncOk">): SyncStatus {
  if (sync.needsReconnect) return { label: uiTexts.syncReconnect, color: "var(--color-rank-bad)" };
  if (sync.connected && sync.enabled && sync.lastSyncOk) {
    return { label: uiTexts.syncLive, color: "var(--color-rank-good)" };
  }
  if (sync.connected) return { label: uiTexts.syncConnected, color: "var(--color-text-main)" };
  return { label: uiTexts.syncDisconnected, color: "var(--color-text-dim)" };
}
