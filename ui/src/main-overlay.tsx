// The controller of window "main": follows the game, asks the service for what the phase needs,
// picks the view, and sizes the window around it.
import { useCallback, useEffect, useRef, useState, type CSSProperties } from "react";
import { startRetriedRequest } from "./abandonable";
import { clampToRange, uiScaleRange, useAppearanceSettings, type UpdateAppearance } from "./appearance-settings";
import { isRestoredMatch, useGameState, type UiGameState } from "./game-state";
import {
  hairlineWidth,
  scaleWindowWidth,
  useAutoHeight,
  useInputRegion,
  useScreenHeight,
  useUiScale,
  viewMaxHeight,
  viewPadding,
} from "./layout-hooks";
import { HeroPicksPanel, LobbyPanel, MatchEndPanel, TrinketPanel } from "./overlay-panels";
import {
  fetchComp,
  fetchHeroPicks,
  fetchLobby,
  fetchTrinketPicks,
  type CardInfo,
  type HeroPicks,
  type LobbyData,
  type TrinketPicks,
} from "./service-client";
import { LinkPromptPanel, useLinkPrompt } from "./link-prompt";
import { SettingsView } from "./settings-view";
import { beginHeroPickLayout, endHeroPickLayout, quitApp } from "./commands";
import { inShell, listenWhileMounted } from "./shell";
import { uiTexts } from "./texts";
import { ViewBoundary } from "./view-boundary";
import { useWebSync } from "./web-sync";
import { desktopNoticeText, useDesktopReport } from "./desktop-report";
import { logConfigNotice, logDot, useLogState } from "./log-state";
import { Notice, StatusPill } from "./widgets";

/** Quiet time after the last change of the lobby inputs before the lobby data is asked for. */
export const lobbyFetchDelayMs = 400;
/** Time after the trinket-picks request at which the trinket picks are dropped. */
export const trinketPanelTimeoutMs = 60_000;

/** The comp announced by "qlm://active-comp", as the overlay keeps it. */
export interface ActiveCompInfo {
  slug: string;
  name: string;
  cards: CardInfo[];
}

export interface OverlayFlags {
  phase: UiGameState["phase"];
  heroPicks: HeroPicks | null;
  showSettings: boolean;
  compact: boolean;
}

/** The hero picks take the wide strip only inside the shell and only with nothing over them. */
export function isHeroPickLayout(f: OverlayFlags, shell: boolean = inShell): boolean {
  return shell && f.phase === "pick" && f.heroPicks !== null && !f.showSettings && !f.compact;
}

export function stateLabel(phase: UiGameState["phase"]): string {
  if (phase === "pick") return uiTexts.statePick;
  if (phase === "end") return uiTexts.stateEnd;
  return uiTexts.stateLobby;
}

/** The picked hero's name: from the lobby data, else from the hero picks, else none. */
export function heroName(lobbyData: LobbyData | null, heroPicks: HeroPicks | null, picked: string | null): string | null {
  if (lobbyData?.hero?.name) return lobbyData.hero.name;
  return heroPicks?.heroes.find((h) => h.card_id === picked)?.name ?? null;
}

const ignore = () => {};

/** A reply with the game it was asked in. */
interface OfGame<T> {
  game: number;
  reply: T;
}
const ofGame = <T,>(held: OfGame<T> | null, game: number): T | null => (held !== null && held.game === game ? held.reply : null);
const noTribes: string[] = [];

/** What window main shows when its view cannot be drawn: the pill it shows while stats are missing. */
const failurePill = <StatusPill status={uiTexts.loading} />;

/** Window main when the overlay itself cannot be drawn. */
export function MainOverlayFailure() {
  return (
    <div data-view="main" className="p-2">
      {failurePill}
    </div>
  );
}

export function MainOverlay() {
  const game = useGameState();
  const sync = useWebSync(game);
  const linkPrompt = useLinkPrompt();
  const [appearance, updateAppearance] = useAppearanceSettings();

  const logState = useLogState();
  const [showSettings, setShowSettings] = useState(false);
  const [compact, setCompact] = useState(false);
  const missing = useDesktopReport();
  const [noticeDismissed, setNoticeDismissed] = useState(false);
  const [logNoticeDismissed, setLogNoticeDismissed] = useState(false);
  // Replies are kept with the game they were asked in; one of another game is never shown.
  const thisGame = game.game;
  const [heroPicksOf, setHeroPicksOf] = useState<OfGame<HeroPicks> | null>(null);
  const [lobbyDataOf, setLobbyDataOf] = useState<OfGame<LobbyData> | null>(null);
  const [trinketPicksOf, setTrinketPicksOf] = useState<OfGame<TrinketPicks> | null>(null);
  const [tribesSeenOf, setTribesSeenOf] = useState<OfGame<string[]> | null>(null);
  // Set while the phase's request has failed and is being asked again.
  const [heroPicksFailed, setHeroPicksFailed] = useState(false);
  const [lobbyFailed, setLobbyFailed] = useState(false);
  const heroPicks = ofGame(heroPicksOf, thisGame);
  const lobbyData = ofGame(lobbyDataOf, thisGame);
  const trinketPicks = ofGame(trinketPicksOf, thisGame);
  const tribesSeen = ofGame(tribesSeenOf, thisGame) ?? noTribes;
  const [activeComp, setActiveComp] = useState<ActiveCompInfo | null>(null);
  const layoutRequested = useRef(false);

  const heroPickLayout = isHeroPickLayout({ phase: game.phase, heroPicks, showSettings, compact });
  const uiScale = useUiScale(heroPickLayout, appearance.fontScale);
  const screenHeight = useScreenHeight();
  // The window fits the unzoomed box around the zoomed wrapper: measured there, the size is in
  // window pixels in every engine.
  const [fitBox, setFitBox] = useState<HTMLDivElement | null>(null);
  useAutoHeight(fitBox, !heroPickLayout);
  useInputRegion(fitBox);
  // A change of the setting resizes the window's width with it, which is what enlarges the view.
  const changeAppearance = useCallback<UpdateAppearance>(
    (next) => {
      void scaleWindowWidth(appearance.fontScale, clampToRange(next.fontScale, uiScaleRange));
      updateAppearance(next);
    },
    [appearance.fontScale, updateAppearance],
  );

  const { offered, phase, shopSeen, picked, anomalyDbf, trinketsOffered, lastMatch } = game;

  // Each request below belongs to the game and the inputs it was made for: a change of them (or the
  // view going away) cancels its timer and abandons the request, whose reply then sets nothing.
  // The picks are shown in the pick phase and name the hero at the match end: a request still
  // unanswered when the game ends is given up, as the match report needs a free connection then.
  const gameEnded = phase === "end";
  // The picks are asked again after a failure only while they are the view.
  const inPick = useRef(phase === "pick");
  inPick.current = phase === "pick";
  useEffect(() => {
    setHeroPicksFailed(false);
    if (offered.length === 0) {
      setHeroPicksOf(null);
      return;
    }
    if (gameEnded) return;
    // Within a game the earlier picks stay until the new offer's reply: a reroll keeps the layout.
    // A failure is asked again while the offer stands.
    return startRetriedRequest(
      (signal) => fetchHeroPicks(offered, signal),
      (reply) => {
        setHeroPicksFailed(false);
        setHeroPicksOf({ game: thisGame, reply });
      },
      () => {
        setHeroPicksFailed(true);
        setHeroPicksOf(null);
      },
      () => inPick.current,
    );
  }, [thisGame, offered, gameEnded]);

  useEffect(() => {
    if (phase === "pick") setTribesSeenOf(null);
    if (phase !== "lobby") {
      setLobbyFailed(false);
      setLobbyDataOf(null);
      return;
    }
    let abandon = () => {};
    const timer = setTimeout(() => {
      abandon = startRetriedRequest(
        (signal) => fetchLobby({ cards: shopSeen, heroCard: picked, anomalyDbf }, signal),
        (reply) => {
          setLobbyFailed(false);
          setLobbyDataOf({ game: thisGame, reply });
          setTribesSeenOf({ game: thisGame, reply: reply?.tribes ?? [] });
        },
        () => {
          setLobbyFailed(true);
          setLobbyDataOf(null);
        },
      );
    }, lobbyFetchDelayMs);
    return () => {
      clearTimeout(timer);
      abandon();
    };
  }, [thisGame, phase, shopSeen, picked, anomalyDbf]);

  // The trinket panel shows only in the lobby, which a game does not come back to once it ended.
  useEffect(() => {
    if (trinketsOffered.length === 0 || gameEnded) {
      setTrinketPicksOf(null);
      return;
    }
    const abandon = startRetriedRequest(
      (signal) => fetchTrinketPicks(trinketsOffered, signal),
      (reply) => setTrinketPicksOf({ game: thisGame, reply }),
      () => setTrinketPicksOf(null),
    );
    // Past this the offer has no panel, and its failed request is not asked again.
    const timer = setTimeout(() => {
      abandon();
      setTrinketPicksOf(null);
    }, trinketPanelTimeoutMs);
    return () => {
      clearTimeout(timer);
      abandon();
    };
  }, [thisGame, trinketsOffered, gameEnded]);

  // Only the latest announced comp is asked for: a newer announcement abandons the older request.
  useEffect(() => {
    let abandon = () => {};
    const stop = listenWhileMounted("qlm://active-comp", (payload) => {
      abandon();
      abandon = () => {};
      if (typeof payload !== "string" || payload === "") {
        setActiveComp(null);
        return;
      }
      abandon = startRetriedRequest(
        (signal) => fetchComp(payload, signal),
        (comp) => setActiveComp({ slug: payload, name: comp.name, cards: [...(comp.core_cards ?? []), ...(comp.addon_cards ?? [])] }),
        () => setActiveComp(null),
      );
    });
    return () => {
      abandon();
      stop();
    };
  }, []);

  // The report names the comp loaded at the moment the game ended.
  const activeCompNow = useRef(activeComp);
  activeCompNow.current = activeComp;
  const { reportMatch } = sync;
  useEffect(() => {
    // A match brought back by a restore was reported by the page before this one.
    if (lastMatch === null || isRestoredMatch(lastMatch)) return;
    reportMatch(
      {
        placement: lastMatch.placement,
        gameMode: "solo",
        heroCard: lastMatch.heroCard,
        compSlug: activeCompNow.current?.slug ?? null,
        anomalyDbf: lastMatch.anomalyDbf,
        cards: lastMatch.shopSeen,
      },
      lastMatch,
    );
  }, [lastMatch, reportMatch]);

  useEffect(() => {
    if (!inShell) return;
    if (heroPickLayout) {
      beginHeroPickLayout().catch(ignore);
      layoutRequested.current = true;
    } else if (layoutRequested.current) {
      endHeroPickLayout().catch(ignore);
      layoutRequested.current = false;
    }
  }, [heroPickLayout]);

  // The one place the view's zoom is set, and with it what depends on it: the hairlines' width and,
  // while the window's height follows the view, the height beyond which its panel scrolls.
  const zoom = uiScale * appearance.fontScale;
  const maxHeight = inShell && !heroPickLayout ? viewMaxHeight(zoom, screenHeight) : null;
  const look = {
    zoom,
    opacity: appearance.opacity,
    padding: viewPadding,
    "--hairline": `${hairlineWidth(zoom, window.devicePixelRatio)}px`,
    ...(maxHeight === null ? {} : { "--view-max-height": `${maxHeight}px` }),
  } as CSSProperties;

  const actions = {
    onCompact: useCallback(() => setCompact(true), []),
    onSettings: useCallback(() => setShowSettings(true), []),
    onReload: useCallback(() => window.location.reload(), []),
    onClose: useCallback(() => void quitApp().catch(ignore), []),
  };

  // A view that fails to draw is drawn again without the replies it was showing, as if their
  // requests had failed; the game state stays.
  const dropShownReplies = () => {
    if (showSettings || compact) return;
    if (phase === "pick" || phase === "end") setHeroPicksOf(null);
    if (phase === "lobby") {
      setLobbyDataOf(null);
      setTrinketPicksOf(null);
      setActiveComp(null);
    }
  };

  let view;
  if (showSettings) {
    view = (
      <SettingsView
        settings={appearance}
        onChange={changeAppearance}
        sync={sync}
        onBack={() => setShowSettings(false)}
        missing={missing}
      />
    );
  } else if (phase === "idle") {
    view = <StatusPill status={uiTexts.idle} dot={logDot(logState)} />;
  } else if (compact) {
    view = <StatusPill status={stateLabel(phase)} onExpand={() => setCompact(false)} />;
  } else if (phase === "pick") {
    view = heroPicks ? (
      <HeroPicksPanel heroes={heroPicks.heroes ?? []} row={heroPickLayout} />
    ) : heroPicksFailed ? (
      <StatusPill status={uiTexts.offline} dot="trouble" />
    ) : (
      <StatusPill status={uiTexts.loading} />
    );
  } else if (phase === "lobby") {
    const trinkets = trinketPicks?.trinkets ?? [];
    // The trinket layer starts 36 px down: its panel has that much less room.
    const trinketRoom = maxHeight === null ? undefined : ({ "--view-max-height": `${maxHeight - 36}px` } as CSSProperties);
    // One grid cell holds both, so the trinket layer counts towards the height the window fits.
    view = (
      <div className="relative grid w-fit">
        <div className="[grid-area:1/1]">
          <LobbyPanel
            data={lobbyData}
            tribes={lobbyData?.tribes ?? []}
            techLevel={game.techLevel}
            compCards={activeComp?.cards}
            shopIds={game.shop}
            ownedIds={game.owned}
            counters={game.counters}
            compName={activeComp?.name ?? null}
            unreachable={lobbyFailed && lobbyData === null}
            {...actions}
          />
        </div>
        {trinkets.length > 0 && (
          <div data-layer="trinkets" className="z-10 mt-9 self-start [grid-area:1/1]" style={trinketRoom}>
            <TrinketPanel trinkets={trinkets} />
          </div>
        )}
      </div>
    );
  } else {
    view = (
      <MatchEndPanel place={game.finalPlace} heroName={heroName(lobbyData, heroPicks, picked)} tribes={tribesSeen} {...actions} />
    );
  }

  // What the desktop lacks and what was done to the game's log configuration, said once over
  // whatever shows; the strip of the hero pick has no room.
  const noticesShown = !showSettings && !heroPickLayout;
  const logNotice = logConfigNotice(logState);
  const notice = noticesShown ? (
    <>
      {missing.length > 0 && !noticeDismissed && (
        <Notice name="desktop" text={desktopNoticeText(missing)} onDismiss={() => setNoticeDismissed(true)} />
      )}
      {logNotice !== null && !logNoticeDismissed && (
        <Notice name="log-config" text={logNotice} onDismiss={() => setLogNoticeDismissed(true)} />
      )}
    </>
  ) : null;

  return (
    <div ref={setFitBox}>
      <div data-view="main" style={look}>
        {notice}
        <ViewBoundary
          view="main overlay"
          inputs={[game, heroPicks, lobbyData, trinketPicks, activeComp, showSettings, compact]}
          onError={dropShownReplies}
          fallback={failurePill}
        >
          {linkPrompt.prompt && <LinkPromptPanel prompt={linkPrompt.prompt} onAnswer={linkPrompt.answer} />}
          {view}
        </ViewBoundary>
      </div>
    </div>
  );
}
