// The minion-pool window: the lobby's pool tier by tier, with tier and tribe filters, the active
// comp's cards marked, and a card's statistics in a large preview. It follows the game on its own,
// from the core's snapshot and events, independently of the main overlay.
import { useCallback, useEffect, useMemo, useRef, useState, type CSSProperties, type ReactNode } from "react";
import { createPortal } from "react-dom";
import { startRetriedRequest } from "./abandonable";
import { CardImage } from "./card-image";
import { dimColor, placementColor, tierBorderColor, tierTextColor, tribeLabel } from "./palette";
import {
  fetchCardStats,
  fetchComp,
  fetchLobby,
  type CardInfo,
  type CardStats,
} from "./service-client";
import { getGameSnapshot } from "./commands";
import { cardIdList, foldShop, type ShopCards } from "./game-state";
import { listenWhileMounted } from "./shell";
import { uiTexts } from "./texts";
import { ViewBoundary } from "./view-boundary";
import { CloseButton, DragHandle, PanelBox, SiteFooter, TierFilterButton, TribeFilterButton } from "./widgets";

/** Quiet time after the last change of the seen cards before the pool is asked for. */
export const poolFetchDelayMs = 300;
/** Filter tribe of the cards that have no tribe. */
export const neutralTribe = "neutral";
/** Tribe value of a card that belongs to every tribe. */
export const anyTribe = "all";

export type Pool = Record<string, CardInfo[]>;
type CardStatsRecord = NonNullable<CardStats["stats"]>;

// ---- card statistics, shared by every hover of the page ----

/** Pending or settled statistics requests by dbf id; a failed or abandoned request leaves no entry. */
export const cardStatsCache = new Map<number, Promise<CardStats>>();

/** The hovers still waiting for each pending request, and the way to abandon it. */
const pendingStats = new Map<Promise<CardStats>, { waiting: number; abandon: AbortController }>();

/**
 * The card's statistics, shared by every caller. A caller that passes `signal` gives up its interest
 * when it aborts; a pending request that no caller waits for any more is abandoned and forgotten, so
 * the next hover asks anew. A caller without a signal keeps the request wanted.
 */
export function cachedCardStats(dbfId: number, signal?: AbortSignal): Promise<CardStats> {
  let request = cardStatsCache.get(dbfId);
  if (!request) {
    const abandon = new AbortController();
    const sent = fetchCardStats(dbfId, abandon.signal);
    request = sent;
    cardStatsCache.set(dbfId, sent);
    pendingStats.set(sent, { waiting: 0, abandon });
    sent.then(
      () => pendingStats.delete(sent),
      () => {
        pendingStats.delete(sent);
        if (cardStatsCache.get(dbfId) === sent) cardStatsCache.delete(dbfId);
      },
    );
  }
  const pending = pendingStats.get(request);
  if (pending && !signal) pending.waiting = Infinity;
  else if (pending && signal) {
    pending.waiting += 1;
    const sent = request;
    const release = () => {
      pending.waiting -= 1;
      if (pending.waiting > 0 || !pendingStats.has(sent)) return;
      pendingStats.delete(sent);
      if (cardStatsCache.get(dbfId) === sent) cardStatsCache.delete(dbfId);
      pending.abandon.abort();
    };
    if (signal.aborted) release();
    else signal.addEventListener("abort", release, { once: true });
  }
  return request;
}

// ---- what the pool shows ----

/** The pool's tiers as (number, cards), lowest first; empty while there is no pool. */
export function poolTiers(pool: Pool | null): Array<[number, CardInfo[]]> {
  if (!pool) return [];
  return Object.entries(pool)
    .map(([tier, cards]): [number, CardInfo[]] => [Number(tier), Array.isArray(cards) ? cards : []])
    .filter(([tier]) => Number.isFinite(tier))
    .sort((a, b) => a[0] - b[0]);
}

/** The tribes a card is filed under: its own, or "neutral" when it has none; an every-tribe card has none. */
export function cardFilterTribes(card: Pick<CardInfo, "tribes">): string[] {
  const tribes = card.tribes ?? [];
  const own = tribes.filter((t) => t !== anyTribe);
  if (own.length > 0) return own;
  return tribes.length > 0 ? [] : [neutralTribe];
}

/** Every filter tribe of the pool once, by label, with "neutral" last. */
export function poolTribes(tiers: ReadonlyArray<readonly [number, readonly CardInfo[]]>): string[] {
  const found = new Set<string>();
  for (const [, cards] of tiers) for (const card of cards) for (const t of cardFilterTribes(card)) found.add(t);
  const neutralLast = (t: string) => (t === neutralTribe ? 1 : 0);
  return [...found].sort((a, b) => neutralLast(a) - neutralLast(b) || tribeLabel(a).localeCompare(tribeLabel(b)));
}

export function passesTribeFilter(card: CardInfo, tribeFilter: string | null): boolean {
  return (
    tribeFilter === null ||
    (card.tribes ?? []).includes(anyTribe) ||
    cardFilterTribes(card).includes(tribeFilter)
  );
}

// ---- the window ----

type HoverStats = "loading" | CardStatsRecord | null;

interface PoolHover {
  card: CardInfo;
  stats: HoverStats;
}

const noDbfIds: ReadonlySet<number> = new Set();
const noShop: ShopCards = { shop: [], shopSeen: [] };

/** Card ids of the `cards` query key, for a page opened in a plain browser. */
function cardsOfQuery(): string[] {
  const value = new URLSearchParams(window.location.search).get("cards");
  return value ? value.split(",").filter((id) => id !== "") : [];
}

/** The game as this window follows it: cards seen this game, the current shop and the active comp. */
function useFollowedGame() {
  const [shopCards, setShopCards] = useState<ShopCards>(noShop);
  const [activeSlug, setActiveSlug] = useState<string | null>(null);

  useEffect(() => {
    let mounted = true;
    getGameSnapshot().then(
      (snapshot) => {
        if (!mounted) return;
        setShopCards({ shop: cardIdList(snapshot?.shop), shopSeen: cardIdList(snapshot?.shop_seen) });
        setActiveSlug(typeof snapshot?.active_comp === "string" ? snapshot.active_comp : null);
      },
      () => {
        if (!mounted) return;
        const fromQuery = cardsOfQuery();
        if (fromQuery.length > 0) setShopCards((cards) => ({ ...cards, shopSeen: fromQuery }));
      },
    );
    const stopEvents = listenWhileMounted("qlm://event", (payload) => {
      const event = payload as { type?: unknown; card_ids?: unknown } | null;
      // The seen cards keep their identity when nothing changes: a new list asks for the pool again.
      if (event?.type === "game_start") setShopCards((cards) => ({ shop: [], shopSeen: cards.shopSeen.length === 0 ? cards.shopSeen : [] }));
      else if (event?.type === "shop_changed") setShopCards((cards) => foldShop(cards, event.card_ids));
    });
    const stopComp = listenWhileMounted("qlm://active-comp", (payload) => {
      setActiveSlug(typeof payload === "string" ? payload : null);
    });
    return () => {
      mounted = false;
      stopEvents();
      stopComp();
    };
  }, []);

  const { shop, shopSeen } = shopCards;
  const currentShop = useMemo<ReadonlySet<string>>(() => new Set(shop), [shop]);
  return { seenCards: shopSeen, currentShop, activeSlug };
}

/** Dbf ids of the active comp's core and add-on cards; empty without a comp or when it fails to load. */
function useCompDbfIds(activeSlug: string | null): ReadonlySet<number> {
  const [marks, setMarks] = useState<ReadonlySet<number>>(noDbfIds);
  useEffect(() => {
    if (!activeSlug) {
      setMarks(noDbfIds);
      return;
    }
    return startRetriedRequest(
      (signal) => fetchComp(activeSlug, signal),
      (comp) => setMarks(new Set([...(comp.core_cards ?? []), ...(comp.addon_cards ?? [])].map((c) => c.dbf_id))),
      () => setMarks(noDbfIds),
    );
  }, [activeSlug]);
  return marks;
}

/**
 * The pool of the lobby request sent once the seen cards have been quiet for `poolFetchDelayMs`,
 * and the way to drop it.
 */
function usePool(seenCards: string[]): [Pool | null, () => void, boolean] {
  const [pool, setPool] = useState<Pool | null>(null);
  // Set while the request has failed and is being asked again.
  const [failed, setFailed] = useState(false);
  const dropPool = useCallback(() => setPool(null), []);
  useEffect(() => {
    setFailed(false);
    if (seenCards.length === 0) {
      setPool(null);
      return;
    }
    let abandon = () => {};
    const timer = setTimeout(() => {
      abandon = startRetriedRequest(
        (signal) => fetchLobby({ cards: seenCards }, signal),
        (lobby) => {
          setFailed(false);
          if (lobby?.pool && typeof lobby.pool === "object") setPool(lobby.pool);
        },
        () => setFailed(true),
      );
    }, poolFetchDelayMs);
    return () => {
      clearTimeout(timer);
      abandon();
    };
  }, [seenCards]);
  return [pool, dropPool, failed];
}

/** The card in the preview with its statistics; an answer for a card no longer hovered is dropped. */
function useCardHover() {
  const [hover, setHover] = useState<PoolHover | null>(null);
  const hoverSeq = useRef(0);
  const shown = useRef<PoolHover | null>(null);
  const show = (next: PoolHover | null) => {
    shown.current = next;
    setHover(next);
  };

  // The statistics asked for the card on show; its hover ending gives up the request.
  const asked = useRef<AbortController | null>(null);
  const giveUp = () => {
    asked.current?.abort();
    asked.current = null;
  };
  useEffect(() => giveUp, []);

  const start = (card: CardInfo) => {
    const seq = ++hoverSeq.current;
    giveUp();
    const interest = new AbortController();
    asked.current = interest;
    show({ card, stats: "loading" });
    cachedCardStats(card.dbf_id, interest.signal).then(
      (reply) => {
        if (hoverSeq.current === seq) show({ card, stats: reply?.stats ?? null });
      },
      () => {
        if (hoverSeq.current === seq) show({ card, stats: null });
      },
    );
  };

  // Ending the hover of a card that is not the one on show leaves that one, and its pending
  // answer, alone.
  const end = (card?: CardInfo) => {
    if (card && shown.current?.card.card_id !== card.card_id) return;
    hoverSeq.current++;
    giveUp();
    show(null);
  };

  return { hover, start, end };
}

export function PoolWindow() {
  const { seenCards, currentShop, activeSlug } = useFollowedGame();
  const compDbfIds = useCompDbfIds(activeSlug);
  const [pool, dropPool, poolFailed] = usePool(seenCards);
  const hover = useCardHover();

  // A pool that fails to draw counts as one not loaded: the next change of the seen cards asks again.
  const dropShown = () => {
    dropPool();
    hover.end();
  };

  return (
    <ViewBoundary
      view="minion pool"
      inputs={[seenCards, pool, compDbfIds, currentShop, hover.hover]}
      onError={dropShown}
      fallback={<PoolWindowFailure />}
    >
      <PoolView
        seenCards={seenCards}
        pool={pool}
        unreachable={poolFailed}
        compDbfIds={compDbfIds}
        currentShop={currentShop}
        {...hover}
      />
    </ViewBoundary>
  );
}

function PoolView(props: {
  seenCards: string[];
  pool: Pool | null;
  /** The pool's request failed and is being asked again. */
  unreachable: boolean;
  compDbfIds: ReadonlySet<number>;
  currentShop: ReadonlySet<string>;
} & ReturnType<typeof useCardHover>) {
  const { seenCards, pool, compDbfIds, currentShop, hover, start, end } = props;
  const tiers = useMemo(() => poolTiers(pool), [pool]);
  const tribes = useMemo(() => poolTribes(tiers), [tiers]);
  const tierNumbers = useMemo(() => tiers.map(([tier]) => tier), [tiers]);

  const [tribeFilter, setTribeFilter] = useState<string | null>(null);
  const [tierFilter, setTierFilter] = useState<number | null>(null);
  // A filter whose tribe or tier the new pool lacks is dropped before anything is drawn with it.
  if (tribeFilter !== null && !tribes.includes(tribeFilter)) setTribeFilter(null);
  if (tierFilter !== null && !tierNumbers.includes(tierFilter)) setTierFilter(null);

  const sections = tiers
    .filter(([tier]) => tierFilter === null || tier === tierFilter)
    .map(([tier, cards]) => [tier, cards.filter((c) => passesTribeFilter(c, tribeFilter))] as const)
    .filter(([, cards]) => cards.length > 0);
  const shownCount = sections.reduce((n, [, cards]) => n + cards.length, 0);
  // A preview goes with its card: a new game, a new pool or a filter can take the card away while the
  // pointer rests, and then no leave event comes.
  const hoveredShown = hover !== null && sections.some(([, cards]) => cards.some((c) => c.card_id === hover.card.card_id));
  useEffect(() => {
    if (hover && !hoveredShown) end(hover.card);
  }, [hover, hoveredShown, end]);

  return (
    <PoolFrame shownCount={shownCount}>
      {tiers.length > 0 && (
        <FilterBar kind="tiers">
          <TribeFilterButton label={uiTexts.allTiers} active={tierFilter === null} onClick={() => setTierFilter(null)} />
          {tierNumbers.map((tier) => (
            <TierFilterButton
              key={tier}
              tier={tier}
              active={tier === tierFilter}
              onClick={() => setTierFilter(tier === tierFilter ? null : tier)}
            />
          ))}
        </FilterBar>
      )}
      {tribes.length > 0 && (
        <FilterBar kind="tribes">
          <TribeFilterButton label={uiTexts.allTribes} active={tribeFilter === null} onClick={() => setTribeFilter(null)} />
          {tribes.map((tribe) => (
            <TribeFilterButton
              key={tribe}
              race={tribe}
              label={tribeLabel(tribe)}
              active={tribe === tribeFilter}
              onClick={() => setTribeFilter(tribe === tribeFilter ? null : tribe)}
            />
          ))}
        </FilterBar>
      )}

      <div className="scroll-thin min-h-0 flex-1 overflow-y-auto" onMouseLeave={() => end()}>
        {tiers.length === 0 ? (
          <MessageLine text={seenCards.length === 0 ? uiTexts.detecting : props.unreachable ? uiTexts.offline : uiTexts.loading} />
        ) : (
          sections.map(([tier, cards]) => (
            <section key={tier} data-tier={tier} className="border-b border-border-subtle px-2 pt-2 pb-2.5">
              <div className="mb-1.5 flex items-center gap-2">
                <span
                  className="border-l-2 pl-1.5 text-[11px] leading-none font-black"
                  style={{ color: tierTextColor(tier), borderColor: tierBorderColor(tier) }}
                >
                  T{tier}
                </span>
                <span className="tabular text-[11px] leading-none text-text-dim">{cards.length}</span>
              </div>
              <div className="grid grid-cols-3 gap-1.5">
                {cards.map((card, i) => (
                  <PoolCard
                    key={`${card.card_id}/${i}`}
                    card={card}
                    compDbfIds={compDbfIds}
                    inShop={currentShop.has(card.card_id)}
                    onEnter={start}
                    onLeave={end}
                  />
                ))}
              </div>
            </section>
          ))
        )}
      </div>

      {hover && hoveredShown && <StatsPreview hover={hover} />}
    </PoolFrame>
  );
}

/** The window around the pool: the header, whatever is shown under it, the footer. */
function PoolFrame(props: { shownCount: number; children: ReactNode }) {
  return (
    <PanelBox className="flex h-screen w-full flex-col overflow-hidden">
      <div data-view="pool" className="flex min-h-0 flex-1 flex-col">
        <div className="flex items-center gap-2 border-b border-border-subtle px-2 py-1.5">
          <DragHandle />
          <span className="text-[11px] font-bold tracking-brand text-accent-gold uppercase">{uiTexts.brand}</span>
          <span className="mx-1 h-3 w-hairline bg-border-subtle" />
          <h1 className="min-w-0 flex-1 truncate text-[11px] tracking-wider text-text-dim uppercase">
            {uiTexts.minionPoolTitle}
          </h1>
          {props.shownCount > 0 && (
            <span data-shown-count className="tabular text-[12px] font-bold text-text-dim">
              {props.shownCount}
            </span>
          )}
          <CloseButton />
        </div>
        {props.children}
        <SiteFooter />
      </div>
    </PanelBox>
  );
}

/** One line in the middle of the body, in place of the pool. */
function MessageLine({ text }: { text: string }) {
  return <div className="flex h-full items-center justify-center text-[12px] text-text-dim">{text}</div>;
}

/** The pool window when its pool cannot be shown: as while the pool is asked for. */
export function PoolWindowFailure() {
  return (
    <PoolFrame shownCount={0}>
      <div className="scroll-thin min-h-0 flex-1 overflow-y-auto">
        <MessageLine text={uiTexts.loading} />
      </div>
    </PoolFrame>
  );
}

function FilterBar(props: { kind: string; children: ReactNode }) {
  return (
    <div data-filters={props.kind} className="flex flex-wrap gap-1 border-b border-border-subtle px-2 py-1.5">
      {props.children}
    </div>
  );
}

const compGlow = "0 0 0 2px var(--color-accent-gold), 0 0 10px 1px var(--color-gold-ring)";
const buyGlow = "0 0 0 2px var(--color-buy-ring), 0 0 14px 2px var(--color-buy-glow)";

function PoolCard(props: {
  card: CardInfo;
  compDbfIds: ReadonlySet<number>;
  inShop: boolean;
  onEnter: (card: CardInfo) => void;
  onLeave: (card: CardInfo) => void;
}) {
  const { card, compDbfIds } = props;
  const compCard = compDbfIds.has(card.dbf_id);
  const buy = compCard && props.inShop;
  const look: CSSProperties = {
    boxShadow: compCard ? (buy ? buyGlow : compGlow) : undefined,
    opacity: compDbfIds.size > 0 && !compCard ? 0.4 : 1,
  };
  return (
    <button
      type="button"
      data-card={card.card_id}
      className="relative aspect-[3/4] overflow-hidden rounded-md"
      style={look}
      onMouseEnter={() => props.onEnter(card)}
      onMouseLeave={() => props.onLeave(card)}
      onFocus={() => props.onEnter(card)}
      onBlur={() => props.onLeave(card)}
    >
      <CardImage
        card={card}
        className="size-full cursor-zoom-in object-contain transition-transform duration-150 hover:scale-[1.06]"
      />
      {buy && (
        <span className="absolute top-1 right-1 rounded-sm bg-accent-gold px-1 py-0.5 text-[8px] leading-none font-black text-black">
          {uiTexts.buy}
        </span>
      )}
    </button>
  );
}

function StatsPreview({ hover }: { hover: PoolHover }) {
  const { card, stats } = hover;
  // On the page's body: the panel's backdrop blur would otherwise hold the fixed layer inside the panel.
  return createPortal(
    <div
      data-preview
      className="pointer-events-none fixed inset-0 z-40 flex flex-col items-center justify-center bg-[rgb(0_0_0/0.6)] p-4"
    >
      <CardImage card={card} className="max-h-[76vh] w-auto object-contain drop-shadow-lg" />
      <div data-stats className="tabular mt-3 flex items-baseline gap-1.5 text-[12px] text-text-dim">
        {stats === "loading" ? (
          uiTexts.loading
        ) : stats === null ? (
          uiTexts.noData
        ) : (
          <>
            <span
              className="text-[15px] font-bold"
              style={{ color: stats.avg_placement == null ? dimColor : placementColor(stats.avg_placement) }}
            >
              {stats.avg_placement == null ? "—" : stats.avg_placement.toFixed(2)}
            </span>
            <span className="text-[10px] uppercase">{uiTexts.avg}</span>
            {stats.data_points != null && (
              <span>
                · {stats.data_points.toLocaleString()} {uiTexts.games}
              </span>
            )}
          </>
        )}
      </div>
    </div>,
    document.body,
  );
}
