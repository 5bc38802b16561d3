// The comp window: one comp of the service in detail. It follows the active comp, so opening
// another comp switches this same window over to it.
import { useCallback, useEffect, useRef, useState, type ReactNode } from "react";
import { createPortal } from "react-dom";
import { startRetriedRequest } from "./abandonable";
import { CardImage } from "./card-image";
import { dimColor, formatPercent, placementColor, tierTextColor } from "./palette";
import { fetchComp, type CardInfo, type CompDetail, type CompTip } from "./service-client";
import { listenWhileMounted } from "./shell";
import { uiTexts } from "./texts";
import { ViewBoundary } from "./view-boundary";
import { CloseButton, CompTierBadge, DragHandle, PanelBox, SectionTitle, SiteFooter } from "./widgets";

/** The cards by tier, lowest first; cards without a tier count as 0 and equal tiers keep their order. */
export function sortByTier(cards: readonly CardInfo[]): CardInfo[] {
  return [...cards].sort((a, b) => (a.tech_level ?? 0) - (b.tech_level ?? 0));
}

/**
 * The followed slug; `epoch` counts its changes, so a return to an earlier slug loads it afresh.
 * `closed`: the active comp was cleared, which the core does when it hides this window.
 */
type Followed = { slug: string | null; epoch: number; closed: boolean };

/** Where the load of one followed slug stands; a record of another epoch is stale. */
type Loaded = { epoch: number; state: "failed" } | { epoch: number; state: "shown"; comp: CompDetail };

const isSlug = (payload: unknown): payload is string => typeof payload === "string" && payload !== "";

/**
 * Follows the active comp and loads it, retrying a failed load until it arrives or the slug changes.
 * While the window is closed the retries rest; shown again for a comp, a failed one is asked at once.
 */
function useFollowedComp(initialSlug: string | null) {
  const [followed, setFollowed] = useState<Followed>({ slug: initialSlug, epoch: 0, closed: false });
  const [loaded, setLoaded] = useState<Loaded | null>(null);
  const { slug, epoch, closed } = followed;
  const loadedNow = useRef(loaded);
  loadedNow.current = loaded;

  useEffect(
    () =>
      listenWhileMounted("qlm://active-comp", (payload) => {
        // A cleared comp (the window was closed) keeps the one on show; the same slug again changes
        // nothing while the window is open.
        if (!isSlug(payload)) setFollowed((f) => (f.closed ? f : { ...f, closed: true }));
        else
          setFollowed((f) =>
            f.slug === payload ? (f.closed ? { ...f, closed: false } : f) : { slug: payload, epoch: f.epoch + 1, closed: false },
          );
      }),
    [],
  );

  useEffect(() => {
    if (!slug || closed) return;
    const before = loadedNow.current;
    if (before?.epoch === epoch && before.state === "shown") return; // reopened on a comp already shown
    // Another comp, the window closing or the view going away abandons the request in flight and
    // its retries.
    return startRetriedRequest(
      (signal) => fetchComp(slug, signal),
      (comp) => setLoaded({ epoch, state: "shown", comp }),
      () => setLoaded({ epoch, state: "failed" }),
    );
  }, [slug, epoch, closed]);

  // Marks the comp on show as failed, without a new attempt: the same reply would fail again.
  const dropComp = useCallback(() => setLoaded((l) => (l?.epoch === epoch ? { epoch, state: "failed" } : l)), [epoch]);

  const mine = loaded !== null && loaded.epoch === epoch ? loaded : null;
  return {
    slug,
    epoch,
    comp: mine?.state === "shown" ? mine.comp : null,
    failed: mine?.state === "failed",
    dropComp,
  };
}

/** The window around a comp: the header with its title, whatever is shown under it, the footer. */
function CompFrame(props: { slug: string | null; comp?: CompDetail | null; title: string; children?: ReactNode }) {
  const { slug, comp } = props;
  return (
    <PanelBox className="flex h-screen w-full flex-col overflow-hidden">
      <div data-view="comp" data-slug={slug ?? undefined} className="flex min-h-0 flex-1 flex-col">
        <div className="flex items-center gap-2 border-b border-border-subtle px-2 py-1.5">
          <DragHandle />
          {comp && <CompTierBadge tier={comp.power_level ?? ""} />}
          <h1 className="min-w-0 flex-1 truncate text-[13px] font-semibold">{props.title}</h1>
          <CloseButton />
        </div>
        {props.children ?? <div className="flex-1" />}
        <SiteFooter />
      </div>
    </PanelBox>
  );
}

/** The comp window when its comp cannot be shown. */
export function CompWindowFailure({ slug = null }: { slug?: string | null }) {
  return <CompFrame slug={slug} title={uiTexts.offline} />;
}

export function CompWindow({ initialSlug }: { initialSlug: string | null }) {
  const { slug, epoch, comp, failed, dropComp } = useFollowedComp(initialSlug);
  // The hovered card belongs to the comp it was hovered in; another slug drops it.
  const [hover, setHover] = useState<{ epoch: number; card: CardInfo } | null>(null);
  const hovered = comp && hover?.epoch === epoch ? hover.card : null;

  const title = comp ? comp.name : failed ? uiTexts.offline : uiTexts.loading;
  const onEnter = (card: CardInfo) => setHover({ epoch, card });
  const onLeave = (card: CardInfo) => setHover((h) => (h?.card === card ? null : h));

  // A comp that fails to draw counts as one that failed to load.
  return (
    <ViewBoundary view="comp window" inputs={[slug, epoch, comp]} onError={dropComp} fallback={<CompWindowFailure slug={slug} />}>
      <CompFrame slug={slug} comp={comp} title={title}>
        {comp && (
          <>
            {/* The outer box is what the column count measures: the whole body, scroll bar included. */}
            <div className="@container min-h-0 flex-1">
              <div className="scroll-thin h-full overflow-y-auto">
                <CompBody comp={comp} onEnter={onEnter} onLeave={onLeave} />
              </div>
            </div>
            {hovered && <CardPreview card={hovered} />}
          </>
        )}
      </CompFrame>
    </ViewBoundary>
  );
}

type HoverHandlers = { onEnter: (card: CardInfo) => void; onLeave: (card: CardInfo) => void };

function CompBody({ comp, ...hover }: { comp: CompDetail } & HoverHandlers) {
  const core = sortByTier(comp.core_cards ?? []);
  const addons = sortByTier(comp.addon_cards ?? []);
  const tips = comp.tips ?? [];
  return (
    <>
      <CompStats stats={comp.stats} />
      {core.length > 0 && (
        <CardSection title={uiTexts.coreCards}>
          <CardGrid cards={core} {...hover} />
        </CardSection>
      )}
      {addons.length > 0 && (
        <CardSection title={uiTexts.addOns}>
          <CardGrid cards={addons} {...hover} />
        </CardSection>
      )}
      {tips.length > 0 && (
        <CardSection title={uiTexts.howToPlay} last>
          <div className="flex flex-col gap-2.5">
            {tips.map((tip, i) => (
              <Tip key={i} tip={tip} />
            ))}
          </div>
        </CardSection>
      )}
    </>
  );
}

function CompStats({ stats }: { stats: CompDetail["stats"] }) {
  const avg = stats?.avg_placement ?? null;
  return (
    <div className="tabular flex items-center gap-3 border-b border-border-subtle px-3 py-2 text-[12px]">
      <span
        data-stat="avg"
        className="text-[18px] leading-none font-bold"
        style={{ color: avg === null ? dimColor : placementColor(avg) }}
      >
        {avg === null ? "—" : avg.toFixed(2)}
      </span>
      <Rate label={uiTexts.top1} value={formatPercent(stats?.first_place_rate)} />
      <Rate label={uiTexts.top4} value={formatPercent(stats?.top4_rate)} />
    </div>
  );
}

function Rate({ label, value }: { label: string; value: string }) {
  return (
    <span className="flex items-baseline gap-1">
      <span className="text-text-dim">{label}</span>
      <span className="font-bold text-text-main">{value}</span>
    </span>
  );
}

function CardSection(props: { title: string; last?: boolean; children: ReactNode }) {
  return (
    <section className={props.last ? "px-3 pt-2.5 pb-3" : "border-b border-border-subtle px-3 pt-2.5 pb-3"}>
      <SectionTitle>{props.title}</SectionTitle>
      {props.children}
    </section>
  );
}

function CardGrid({ cards, onEnter, onLeave }: { cards: CardInfo[] } & HoverHandlers) {
  return (
    <div className="grid grid-cols-2 gap-2 @sm:grid-cols-3">
      {cards.map((card, i) => (
        <div
          key={`${card.card_id}/${i}`}
          data-card={card.card_id}
          className="flex min-w-0 flex-col items-center"
          onMouseEnter={() => onEnter(card)}
          onMouseLeave={() => onLeave(card)}
        >
          <div className="aspect-[3/4] w-full">
            <CardImage
              card={card}
              className="size-full cursor-zoom-in object-contain transition-transform duration-150 ease-out hover:scale-105"
            />
          </div>
          <div className="mt-0.5 flex max-w-full min-w-0 items-center gap-1">
            {card.tech_level != null && (
              <span className="shrink-0 text-[10px] font-black" style={{ color: tierTextColor(card.tech_level) }}>
                T{card.tech_level}
              </span>
            )}
            <span className="min-w-0 truncate text-[11px] text-text-dim">{card.name}</span>
          </div>
        </div>
      ))}
    </div>
  );
}

function Tip({ tip }: { tip: CompTip }) {
  return (
    <div className="text-[13px] leading-relaxed text-text-dim">
      {tip.when_to_commit && (
        <div className="mb-0.5">
          <span className="text-[11px] font-bold tracking-wider text-accent-gold uppercase">{uiTexts.whenToCommit}</span>{" "}
          {tip.when_to_commit}
        </div>
      )}
      <div className="text-text-main/90">{tip.tip}</div>
      {tip.author && <div className="mt-0.5 text-[11px]">— {tip.author}</div>}
    </div>
  );
}

function CardPreview({ card }: { card: CardInfo }) {
  // On the page's body: the panel's backdrop blur would otherwise hold the fixed layer inside the panel.
  return createPortal(
    <div
      data-preview
      className="pointer-events-none fixed inset-0 z-40 flex flex-col items-center justify-center bg-[rgb(0_0_0/0.55)] p-4"
    >
      <CardImage card={card} className="max-h-[88vh] w-auto object-contain drop-shadow-lg" />
      <div className="mt-2 text-[13px] font-semibold text-text-main">{card.name}</div>
    </div>,
    document.body,
  );
}
