// Stand-ins for the main overlay, comp window and minion-pool window until those views exist.
// They show only shared texts and widgets; the routing tests find them by `data-view`.
import { uiTexts } from "./texts";
import { DragHandle, PanelBox, SiteFooter, StatusPill } from "./widgets";

export function MainOverlayPlaceholder() {
  return (
    <div data-view="main" className="p-2">
      <StatusPill status={uiTexts.idle} />
    </div>
  );
}

export function CompWindowPlaceholder({ initialSlug }: { initialSlug: string | null }) {
  return (
    <PanelBox className="flex h-screen w-full flex-col overflow-hidden">
      <div data-view="comp" data-slug={initialSlug ?? undefined} className="flex flex-1 flex-col">
        <div className="flex items-center gap-2 border-b border-[#2d3139] px-2 py-1.5">
          <DragHandle />
          <span className="flex-1 truncate text-[13px] font-semibold">{uiTexts.loading}</span>
        </div>
        <div className="flex-1" />
        <SiteFooter />
      </div>
    </PanelBox>
  );
}

export function PoolWindowPlaceholder() {
  return (
    <PanelBox className="flex h-screen w-full flex-col overflow-hidden">
      <div data-view="pool" className="flex flex-1 flex-col">
        <div className="flex items-center gap-2 border-b border-[#2d3139] px-2 py-1.5">
          <DragHandle />
          <span className="text-[11px] font-bold tracking-brand text-accent-gold uppercase">{uiTexts.brand}</span>
          <span className="mx-1 h-3 w-px bg-border-subtle" />
          <span className="flex-1 text-[11px] tracking-wider text-text-dim uppercase">{uiTexts.minionPoolTitle}</span>
        </div>
        <div className="flex flex-1 items-center justify-center text-[12px] text-text-dim">{uiTexts.detecting}</div>
        <SiteFooter />
      </div>
    </PanelBox>
  );
}
