// The panels of the main overlay's game phases. They show what the overlay hands them; the lobby
// panel's tribe filter is their only state, and the side windows are their only requests.
import { useState, type ReactNode } from "react";
import { CardImage } from "./card-image";
import type { CounterValue } from "./game-state";
import { dimColor, formatPercent, placementColor, tribeLabel } from "./palette";
import type { CardInfo, HeroPick, LobbyData, TrinketPick, ViableComp } from "./service-client";
import { openCompWindow, openPoolWindow } from "./commands";
import { counterLabels, uiTexts } from "./texts";
import {
  CompTierBadge,
  cx,
  HeaderBar,
  PanelBox,
  SectionTitle,
  SiteFooter,
  TribeChip,
  TribeDot,
} from "./widgets";

// ---- numbers ----

/** An average placement with two decimals, or "—". */
export function formatAverage(avg: number | null | undefined): string {
  return avg == null ? "—" : avg.toFixed(2);
}

/** The colour of an average placement; the dim text colour when there is none. */
export function averageColor(avg: number | null | undefined): string {
  return avg == null ? dimColor : placementColor(avg);
}

/** A count of games with the locale's digit grouping. */
export function formatGames(count: number): string {
  return `${count.toLocaleString()} ${uiTexts.games}`;
}

/** The entry with the strictly lowest average placement; the first of equals; null without any. */
export function bestEntry<T extends { stats?: { avg_placement?: number | null } | null }>(entries: readonly T[]): T | null {
  let best: T | null = null;
  let bestAvg = Infinity;
  for (const entry of entries) {
    const avg = entry.stats?.avg_placement;
    if (avg != null && avg < bestAvg) {
      best = entry;
      bestAvg = avg;
    }
  }
  return best;
}

/** Width of a hero's bar, in percent: better averages fill more, within 10 to 95; 0 without one. */
export function heroBarWidth(avg: number | null | undefined): number {
  if (avg == null) return 0;
  return Math.max(10, Math.min(95, (5 - avg) * 45));
}

/** The value text of one counter: 5/7 for beetles, +2/+3 with a health number, +4 without. */
export function counterText(kind: string, value: CounterValue): string {
  if (kind === "beetles") return `${value.attack}/${value.health ?? 0}`;
  return value.health == null ? `+${value.attack}` : `+${value.attack}/+${value.health}`;
}

// ---- side windows ----

function openInBrowser(query: string) {
  try {
    window.open(query, "_blank");
  } catch {
    // nothing more to try
  }
}

/** Opens the comp window for a slug; outside the shell, this page's comp view in a new tab. */
export function requestCompWindow(slug: string): void {
  openCompWindow({ slug }).catch(() => openInBrowser(`?comp=${encodeURIComponent(slug)}`));
}

/** Opens the minion-pool window; outside the shell, this page's pool view in a new tab. */
export function requestPoolWindow(): void {
  openPoolWindow().catch(() => openInBrowser("?pool=1"));
}

// ---- small pieces ----

function BestMark() {
  return <span className="shrink-0 text-[10px] font-black text-accent-gold uppercase">{uiTexts.best}</span>;
}

/** "Top1 21%": a dim label and the figure in bold main text. */
function Figure({ label, value }: { label: string; value: ReactNode }) {
  return (
    <span className="whitespace-nowrap">
      {label} <b className="font-bold text-text-main">{value}</b>
    </span>
  );
}

/** A big average with the "Avg" label under it, right-aligned. */
function AverageColumn({ avg }: { avg: number | null | undefined }) {
  return (
    <div className="flex shrink-0 flex-col items-end">
      <span className="tabular text-[16px] leading-tight font-bold" style={{ color: averageColor(avg) }}>
        {formatAverage(avg)}
      </span>
      <span className="text-[10px] text-text-dim uppercase">{uiTexts.avg}</span>
    </div>
  );
}

/**
 * A section of the lobby panel: 12 px at the sides and a bottom border unless said otherwise; a
 * gold one is edged and washed in the accent.
 */
function Section(props: { children: ReactNode; className?: string; gold?: boolean; noBorder?: boolean }) {
  return (
    <div
      className={cx(
        "px-3 py-2",
        !props.noBorder && "border-b",
        props.gold ? "border-gold-edge bg-gold-wash" : "border-border-subtle",
        props.className,
      )}
    >
      {props.children}
    </div>
  );
}

function TitleRow({ title, children }: { title: string; children?: ReactNode }) {
  return (
    <div className="flex items-baseline justify-between gap-2">
      <div className="shrink-0 whitespace-nowrap">
        <SectionTitle>{title}</SectionTitle>
      </div>
      {children}
    </div>
  );
}

// ---- hero picks ----

export function HeroPicksPanel({ heroes, row = false }: { heroes: HeroPick[]; row?: boolean }) {
  const best = bestEntry(heroes);
  return (
    <div data-panel="hero-picks" className={cx("flex gap-2", row ? "flex-row items-stretch" : "w-full flex-col")}>
      {heroes.map((hero, i) => (
        <HeroCard key={`${hero.card_id}-${i}`} hero={hero} best={hero === best} row={row} />
      ))}
      {!row && (
        <PanelBox>
          <SiteFooter />
        </PanelBox>
      )}
    </div>
  );
}

function HeroCard({ hero, best, row }: { hero: HeroPick; best: boolean; row: boolean }) {
  const avg = hero.stats?.avg_placement;
  const color = averageColor(avg);
  return (
    <PanelBox
      className={cx("overflow-hidden", row && "min-w-0 flex-1")}
      style={best ? { boxShadow: "0 0 0 var(--hairline) var(--color-gold-ring), 0 8px 24px rgba(0,0,0,0.5)" } : undefined}
    >
      {/* The box's heading, so that a reader meets each hero by its name (and its best mark). */}
      <div
        data-hero={hero.card_id}
        role="heading"
        aria-level={2}
        className="flex items-center gap-2 border-b border-border-subtle px-2.5 py-1.5"
      >
        <span className="min-w-0 flex-1 truncate text-[12px] font-semibold">{hero.name}</span>
        {best && <BestMark />}
      </div>
      <div className="px-2.5 pt-1.5 pb-2">
        <div className="flex items-baseline justify-between">
          <span className="text-[11px] text-text-dim">{uiTexts.avg}</span>
          <span className="tabular text-[20px] leading-tight font-bold" style={{ color }}>
            {formatAverage(avg)}
          </span>
        </div>
        <div className="mt-1 h-[3px] rounded-full bg-white/[0.08]">
          <div data-bar className="h-full rounded-full" style={{ width: `${heroBarWidth(avg)}%`, background: color }} />
        </div>
        <div className="tabular mt-1.5 flex justify-between text-[11px] text-text-dim">
          <Figure label={uiTexts.top1} value={formatPercent(hero.stats?.top1_rate)} />
          <Figure label={uiTexts.top4} value={formatPercent(hero.stats?.top4_rate)} />
        </div>
        {!row && (hero.best_comps ?? []).length > 0 && (
          <div className="mt-2 flex flex-col gap-0.5 text-[11px]">
            {hero.best_comps!.map((comp) => (
              <div key={comp.slug} className="flex items-center justify-between gap-2">
                <span className="min-w-0 truncate text-text-dim">{comp.name}</span>
                <span
                  className="tabular shrink-0 font-semibold"
                  style={comp.avg_placement == null ? undefined : { color: placementColor(comp.avg_placement) }}
                >
                  {formatAverage(comp.avg_placement)}
                </span>
              </div>
            ))}
          </div>
        )}
      </div>
    </PanelBox>
  );
}

// ---- lobby ----

export interface PanelActions {
  onCompact: () => void;
  onSettings: () => void;
  onReload: () => void;
  onClose: () => void;
}

export interface LobbyPanelProps extends PanelActions {
  data: LobbyData | null;
  tribes: string[];
  techLevel: number;
  compCards?: CardInfo[];
  shopIds: string[];
  ownedIds: string[];
  counters: Record<string, CounterValue>;
  compName: string | null;
  /** The lobby's request failed and is being asked again. */
  unreachable?: boolean;
}

export function LobbyPanel(props: LobbyPanelProps) {
  const { data, tribes } = props;
  // Chosen among the lobby's tribes, applied to its comps.
  const [tribeFilter, setTribeFilter] = useState<string | null>(null);

  const poolCount = data ? Object.values(data.pool ?? {}).reduce((n, cards) => n + (cards?.length ?? 0), 0) : 0;
  const shop = new Set(props.shopIds);
  const owned = new Set(props.ownedIds);
  const buyNow = (props.compCards ?? []).filter((c) => shop.has(c.card_id) && !owned.has(c.card_id));
  const viable = data?.comps?.viable ?? [];

  return (
    <PanelBox className="panel-scroll scroll-thin w-[300px]">
      <div data-panel="lobby">
        <HeaderBar
          state={uiTexts.stateLobby}
          turnInfo={props.techLevel > 0 ? `T${props.techLevel}` : null}
          onCompact={props.onCompact}
          onSettings={props.onSettings}
          onReload={props.onReload}
          onClose={props.onClose}
        />
        {buyNow.length > 0 && <BuyNowSection cards={buyNow} compName={props.compName} />}
        <TribesSection
          tribes={tribes}
          anomaly={data?.anomaly}
          waiting={props.unreachable ? uiTexts.offline : uiTexts.detecting}
          filter={tribeFilter}
          onFilter={setTribeFilter}
        />
        {Object.keys(props.counters).length > 0 && <CountersSection counters={props.counters} />}
        {viable.length > 0 && <CompsSection comps={viable} filter={tribeFilter} onFilter={setTribeFilter} />}
        {poolCount > 0 && <OpenPoolSection poolCount={poolCount} />}
        <SiteFooter />
      </div>
    </PanelBox>
  );
}

/** The active comp's cards in the shop that the player does not own yet. */
function BuyNowSection({ cards, compName }: { cards: CardInfo[]; compName: string | null }) {
  return (
    <Section gold>
      <div data-section="buy-now">
        <TitleRow title={uiTexts.buyForComp}>
          {compName && <span className="max-w-[55%] min-w-0 truncate text-[10px] text-accent-gold uppercase">{compName}</span>}
        </TitleRow>
        <div className="flex flex-wrap gap-2">
          {cards.map((card) => (
            <div key={card.card_id} data-card={card.card_id} className="flex w-[52px] flex-col items-center gap-1">
              <div
                className="relative aspect-[3/4] w-full overflow-hidden rounded-[6px]"
                style={{ boxShadow: "0 0 0 2px var(--color-buy-ring), 0 0 10px 1px var(--color-buy-glow)" }}
              >
                <CardImage card={card} className="h-full w-full object-contain" />
                <span className="absolute top-0 right-0 rounded-bl-sm bg-accent-gold px-1 text-[8px] leading-[12px] font-black text-black">
                  {uiTexts.buy}
                </span>
              </div>
              <span className="line-clamp-2 text-center text-[9px] leading-tight">{card.name}</span>
            </div>
          ))}
        </div>
      </div>
    </Section>
  );
}

type TribeFilter = { filter: string | null; onFilter: (tribe: string | null) => void };

/** The lobby's tribes, each a toggle of the comps' filter, and the lobby's anomaly. */
function TribesSection(props: { tribes: string[]; anomaly: LobbyData["anomaly"]; waiting: string } & TribeFilter) {
  const { tribes, anomaly, filter } = props;
  return (
    <Section>
      <div data-section="tribes">
        <TitleRow title={uiTexts.tribesInLobby}>
          <span className="tabular text-[10px] text-text-dim">{tribes.length > 0 ? tribes.length : props.waiting}</span>
        </TitleRow>
        {tribes.length > 0 && (
          <div className="flex flex-wrap gap-1">
            {tribes.map((race) => {
              const active = filter === race;
              return (
                <button
                  key={race}
                  type="button"
                  data-tribe={race}
                  aria-pressed={active}
                  title={uiTexts.filterByTribe}
                  onClick={() => props.onFilter(active ? null : race)}
                  className="rounded-sm transition-opacity"
                  style={{
                    opacity: filter === null || active ? 1 : 0.35,
                    outline: active ? "var(--hairline) solid var(--color-accent-gold)" : "none",
                  }}
                >
                  <TribeChip race={race} />
                </button>
              );
            })}
          </div>
        )}
        {anomaly && (
          <div
            data-section="anomaly"
            title={anomaly.text || anomaly.name}
            className="mt-1.5 flex cursor-help items-center gap-2 rounded-sm border border-gold-edge bg-gold-wash px-2 py-1"
          >
            <span className="shrink-0 text-[10px] font-black text-accent-gold uppercase">{uiTexts.anomaly}</span>
            <span className="min-w-0 truncate text-[12px]">{anomaly.name}</span>
          </div>
        )}
      </div>
    </Section>
  );
}

function CountersSection({ counters }: { counters: Record<string, CounterValue> }) {
  return (
    <Section>
      <div data-section="counters">
        <SectionTitle>{uiTexts.counters}</SectionTitle>
        <div className="flex flex-wrap gap-1">
          {Object.keys(counters).map((kind) => (
            <span
              key={kind}
              data-counter={kind}
              className="inline-flex items-center gap-1.5 rounded-sm border border-border-subtle bg-surface-low/60 px-1.5 py-0.5 text-[11px]"
            >
              <span className="text-text-dim">{counterLabels[kind] ?? kind}</span>
              <span className="tabular font-bold">{counterText(kind, counters[kind])}</span>
            </span>
          ))}
        </div>
      </div>
    </Section>
  );
}

/** The lobby's viable comps, those of the filter's tribe when one is chosen. */
function CompsSection({ comps, filter, onFilter }: { comps: ViableComp[] } & TribeFilter) {
  const shown = filter === null ? comps : comps.filter((c) => (c.required_tribes ?? []).includes(filter));
  return (
    <Section>
      <div data-section="comps">
        <TitleRow title={uiTexts.viableComps}>
          {filter !== null ? (
            <button type="button" onClick={() => onFilter(null)} className="text-[10px] text-accent-gold uppercase hover:underline">
              {tribeLabel(filter)} · {uiTexts.clearFilter}
            </button>
          ) : (
            <span className="text-[10px] text-text-dim uppercase">{uiTexts.rankedThisLobby}</span>
          )}
        </TitleRow>
        <div className="scroll-thin flex max-h-[280px] flex-col gap-1 overflow-y-auto">
          {shown.length === 0 ? (
            <div className="text-[11px] text-text-dim">{uiTexts.noCompsForTribe}</div>
          ) : (
            shown.map((comp) => <CompRow key={comp.slug} comp={comp} />)
          )}
        </div>
      </div>
    </Section>
  );
}

function CompRow({ comp }: { comp: ViableComp }) {
  return (
    <button
      type="button"
      data-comp={comp.slug}
      onClick={() => requestCompWindow(comp.slug)}
      className="grid grid-cols-[18px_minmax(0,1fr)_auto] items-center gap-2 rounded-sm border border-border-subtle bg-surface-low/60 px-2 py-1.5 text-left transition-colors hover:bg-surface-high/60"
    >
      <CompTierBadge tier={comp.power_level ?? ""} />
      <div className="min-w-0">
        <div className="flex min-w-0 items-center gap-1">
          <span className="min-w-0 truncate text-[13px] font-semibold">{comp.name}</span>
          {(comp.required_tribes ?? []).map((race) => (
            <TribeDot key={race} race={race} />
          ))}
        </div>
        <div className="tabular flex flex-wrap gap-x-2 text-[11px] text-text-dim">
          <Figure label={uiTexts.top1} value={formatPercent(comp.first_place_rate)} />
          <Figure label={uiTexts.top4} value={formatPercent(comp.top4_rate)} />
          {comp.hero && (
            <span className="whitespace-nowrap">
              {uiTexts.hero}{" "}
              {comp.hero.avg_placement != null && (
                <span className="font-semibold" style={{ color: placementColor(comp.hero.avg_placement) }}>
                  {comp.hero.avg_placement.toFixed(2)}
                </span>
              )}
            </span>
          )}
        </div>
      </div>
      <AverageColumn avg={comp.avg_placement} />
    </button>
  );
}

function OpenPoolSection({ poolCount }: { poolCount: number }) {
  return (
    <Section noBorder>
      <button
        type="button"
        data-action="open-pool"
        onClick={() => requestPoolWindow()}
        className="flex w-full items-center justify-between rounded-sm border border-border-subtle px-2 py-1.5 transition-colors hover:bg-surface-high"
      >
        <span className="text-[12px] font-semibold">{uiTexts.openPool}</span>
        <span className="tabular text-[12px] font-bold text-text-dim">{poolCount}</span>
      </button>
    </Section>
  );
}

// ---- trinkets ----

export function TrinketPanel({ trinkets }: { trinkets: TrinketPick[] }) {
  const best = bestEntry(trinkets);
  // The layer covers the lobby panel: a backdrop blur that the engine does not draw (WebKitGTK
  // without compositing) must not let the lobby's text show through, so its ground is opaque.
  return (
    <PanelBox className="panel-scroll scroll-thin w-[300px]" style={{ background: "rgb(30, 32, 36)" }}>
      <div data-panel="trinkets" className="px-3 py-2">
        <SectionTitle>{uiTexts.trinketOffer}</SectionTitle>
        <div className="flex flex-col gap-1">
          {trinkets.map((trinket, i) => {
            const isBest = trinket === best;
            const points = trinket.stats?.data_points;
            return (
              <div
                key={`${trinket.card_id}-${i}`}
                data-trinket={trinket.card_id}
                className={cx(
                  "grid grid-cols-[minmax(0,1fr)_auto] items-center gap-2 rounded-sm border bg-surface-low/60 px-2 py-1.5",
                  isBest ? "border-gold-ring" : "border-border-subtle",
                )}
              >
                <div className="min-w-0">
                  <div className="flex min-w-0 items-center gap-2">
                    <span className="min-w-0 truncate text-[13px] font-semibold">{trinket.name}</span>
                    {isBest && <BestMark />}
                  </div>
                  <div className="tabular flex gap-2 text-[11px] text-text-dim">
                    <Figure label={uiTexts.pickRate} value={formatPercent(trinket.stats?.pick_rate)} />
                    <span className="whitespace-nowrap">{points == null ? "—" : formatGames(points)}</span>
                  </div>
                </div>
                <AverageColumn avg={trinket.stats?.avg_placement} />
              </div>
            );
          })}
        </div>
      </div>
    </PanelBox>
  );
}

// ---- match end ----

export interface MatchEndPanelProps extends PanelActions {
  place: number | null;
  heroName: string | null;
  tribes: string[];
}

export function MatchEndPanel(props: MatchEndPanelProps) {
  const { place } = props;
  const good = place != null && place <= 4;
  return (
    <PanelBox className="panel-scroll scroll-thin w-[300px]">
      <div data-panel="match-end">
        <HeaderBar
          state={uiTexts.stateEnd}
          onCompact={props.onCompact}
          onSettings={props.onSettings}
          onReload={props.onReload}
          onClose={props.onClose}
        />
        <Section className="flex items-center gap-3">
          <div className="shrink-0">
            <div className="text-[10px] text-text-dim uppercase">{uiTexts.placement}</div>
            <div
              data-placement
              className={cx("tabular text-[36px] leading-none font-black italic", good ? "text-rank-good" : "text-rank-bad")}
            >
              {place == null ? "—" : `#${place}`}
            </div>
          </div>
          {props.heroName && (
            <div className="min-w-0 flex-1">
              <div className="text-[10px] text-text-dim uppercase">{uiTexts.hero}</div>
              <div className="truncate text-[14px] font-semibold">{props.heroName}</div>
            </div>
          )}
        </Section>
        {props.tribes.length > 0 && (
          <Section noBorder>
            <SectionTitle>{uiTexts.finalBoardTribes}</SectionTitle>
            <div className="flex flex-wrap gap-1">
              {props.tribes.map((race) => (
                <TribeChip key={race} race={race} />
              ))}
            </div>
          </Section>
        )}
        <SiteFooter />
      </div>
    </PanelBox>
  );
}
