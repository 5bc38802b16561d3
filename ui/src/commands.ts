// The core's commands as the pages call them: each named once, with what it takes and what it
// answers. Every call rejects with the core's error text, or at once outside the shell. The reply
// types are what the core sends; the callers still read the replies defensively.
import { invoke } from "./shell";

/** The stored settings as `get_settings` answers them; the page reads only the appearance. */
export interface StoredSettings {
  opacity?: unknown;
  font_scale?: unknown;
}

/** The core's answer to `get_sync_config`. */
export interface SyncConfig {
  token: string | null;
  enabled: boolean;
}

/** The core's answer to `get_game_snapshot`: the running game as the pool window needs it. */
export interface GameSnapshot {
  shop_seen?: string[] | null;
  active_comp?: string | null;
  shop?: string[] | null;
}

/** A piece of the desktop the program could not have, as `get_desktop_report` names it. */
export interface MissingPiece {
  piece: string;
  reason: string;
}

/** The core's answer to `get_desktop_report`, and the payload of "qlm://desktop". */
export interface DesktopReport {
  missing: MissingPiece[];
}

/** The core's answer to `get_game_history`: the running game's events as the pages got them. */
export interface GameHistoryReply {
  /** The number of the last event sent before this answer; 0 before the first. */
  last_seq?: number | null;
  events?: unknown[] | null;
}

// ---- settings and sync ----

export const getSettings = () => invoke<StoredSettings | null>("get_settings");
export const setSettings = (args: { opacity: number; fontScale: number }) => invoke<null>("set_settings", args);
export const resetFrame = () => invoke<null>("reset_frame");
export const getSyncConfig = () => invoke<SyncConfig | null>("get_sync_config");
export const setSyncEnabled = (args: { enabled: boolean }) => invoke<null>("set_sync_enabled", args);
export const setOverlayToken = (args: { token: string }) => invoke<null>("set_overlay_token", args);
/** The question a connect link left open in the core: "replace", "invalid", or null for none. */
export const getLinkPrompt = () => invoke<unknown>("get_link_prompt");
/** What the core knows of the game's log; read with readLogState. */
export const getLogState = () => invoke<unknown>("get_log_state");
export const answerLinkPrompt = (args: { connect: boolean }) => invoke<null>("answer_link_prompt", args);
export const openAccount = () => invoke<null>("open_account");
export const openLiveLobby = () => invoke<null>("open_live_lobby");

// ---- windows ----

export const openCompWindow = (args: { slug: string }) => invoke<null>("open_comp_window", args);
export const openPoolWindow = () => invoke<null>("open_pool_window");
export const closeOverlayWindow = () => invoke<null>("close_overlay_window");
export const beginHeroPickLayout = () => invoke<null>("begin_hero_pick_layout");
export const endHeroPickLayout = () => invoke<null>("end_hero_pick_layout");
export const quitApp = () => invoke<null>("quit_app");
export const getDesktopReport = () => invoke<DesktopReport | null>("get_desktop_report");

// ---- game and card art ----

export const getGameSnapshot = () => invoke<GameSnapshot | null>("get_game_snapshot");
export const getGameHistory = () => invoke<GameHistoryReply | null>("get_game_history");
/** The path of the card's picture in the core's cache, downloaded first when it is not there. */
export const cardArtPath = (args: { cardId: string; dbfId: number; proxyUrl: string }) =>
  invoke<string>("card_art_path", args);
