// What the core knows of the game's log, for a user who never sees a terminal: whether a
// Power.log is followed (and which, and when it last grew), whether the game has yet to write one,
// whether there is a game where the program looks, and what it did to the game's log.config.
import { getLogState } from "./commands";
import { useAnnounced } from "./announced";
import { uiTexts } from "./texts";
import { SectionTitle, type PillDot } from "./widgets";

export interface LogStateInfo {
  kind: "following" | "no_log_yet" | "no_game_folder" | "stopped";
  logsDir: string;
  powerLog: string | null;
  grewAt: number | null;
  logConfig: "switched_on" | "left_alone" | null;
  logConfigFile: string | null;
  logConfigReason: string | null;
  error: string | null;
}

const kinds = new Set(["following", "no_log_yet", "no_game_folder", "stopped"]);
const text = (value: unknown) => (typeof value === "string" ? value : null);

/** The core's record read strictly; anything malformed reads as nothing known. */
export function readLogState(payload: unknown): LogStateInfo | null {
  if (typeof payload !== "object" || payload === null) return null;
  const p = payload as Record<string, unknown>;
  if (typeof p.kind !== "string" || !kinds.has(p.kind) || typeof p.logs_dir !== "string") return null;
  const config = p.log_config === "switched_on" || p.log_config === "left_alone" ? p.log_config : null;
  return {
    kind: p.kind as LogStateInfo["kind"],
    logsDir: p.logs_dir,
    powerLog: text(p.power_log),
    grewAt: typeof p.grew_at === "number" && Number.isFinite(p.grew_at) ? p.grew_at : null,
    logConfig: config,
    logConfigFile: text(p.log_config_file),
    logConfigReason: text(p.log_config_reason),
    error: text(p.error),
  };
}

/** The log's state now: asked once, then followed through "qlm://log-state". */
export function useLogState(): LogStateInfo | null {
  return useAnnounced(getLogState, "qlm://log-state", readLogState, null);
}

/** The idle pill's dot: green only while a log is followed (or before anything is known). */
export function logDot(state: LogStateInfo | null): PillDot {
  if (state === null || state.kind === "following") return "ok";
  return state.kind === "no_log_yet" ? "waiting" : "trouble";
}

/** What the settings view says of the log. */
export function logStateLine(state: LogStateInfo, at: (ms: number) => string = clockTime): string {
  switch (state.kind) {
    case "following":
      return [`${uiTexts.logFollowing} ${state.powerLog ?? ""}`, state.grewAt === null ? null : `${uiTexts.logLastWritten} ${at(state.grewAt)}`]
        .filter((part) => part !== null)
        .join(" · ");
    case "no_log_yet":
      return uiTexts.logNoLogYet;
    case "no_game_folder":
      return `${uiTexts.logNoGameFolder} ${state.logsDir}. ${uiTexts.logPointAtGame}`;
    case "stopped":
      return `${uiTexts.logStopped} ${state.error ?? ""}. ${uiTexts.logRestartProgram}`;
  }
}

/** What the program did to the game's log.config, when there is something to say. */
export function logConfigNotice(state: LogStateInfo | null): string | null {
  if (state?.logConfig === "switched_on") return `${uiTexts.logSwitchedOn} ${state.logConfigFile ?? ""}. ${uiTexts.logRestartGame}`;
  if (state?.logConfig === "left_alone") return `${uiTexts.logLeftAlone} (${state.logConfigReason ?? ""}): ${state.logConfigFile ?? ""}`;
  return null;
}

const clockTime = (ms: number) => new Date(ms).toLocaleTimeString();

/** The settings view's section on the game's log. */
export function LogStateSection({ state }: { state: LogStateInfo | null }) {
  if (state === null) return null;
  const config = logConfigNotice(state);
  return (
    <div data-log-state={state.kind} className="mt-2 border-t border-border-subtle pt-2">
      <SectionTitle>{uiTexts.logTitle}</SectionTitle>
      <p className="mt-1 text-[11px] leading-snug break-all text-text-dim">{logStateLine(state)}</p>
      {config !== null && <p className="mt-1 text-[11px] leading-snug break-all text-text-dim">{config}</p>}
    </div>
  );
}
