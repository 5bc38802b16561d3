// Every window loads this same page; the window's label or the page's query decides, once, which
// view it shows.
import { useState } from "react";
import { currentWindowLabel } from "./shell";
import { MainOverlay, MainOverlayFailure } from "./main-overlay";
import { CompWindow, CompWindowFailure } from "./comp-window";
import { PoolWindow, PoolWindowFailure } from "./pool-window";
import { ViewBoundary } from "./view-boundary";

export type ViewChoice =
  | { view: "comp"; initialSlug: string | null }
  | { view: "pool" }
  | { view: "main" };

/** The view for a query string ("?comp=x", "?pool=1", ...) and a window label. */
export function chooseView(search: string, label: string): ViewChoice {
  const query = new URLSearchParams(search);
  if (label === "comp" || query.has("comp")) return { view: "comp", initialSlug: query.get("comp") };
  if (query.has("pool") || label === "pool") return { view: "pool" };
  return { view: "main" };
}

/**
 * The chosen view. A view that fails to draw starts afresh once; one that fails again at once shows
 * its failure state.
 */
export function AppRoot() {
  const [choice] = useState(() => chooseView(window.location.search, currentWindowLabel()));
  switch (choice.view) {
    case "comp":
      return (
        <ViewBoundary view="comp window" fallback={<CompWindowFailure slug={choice.initialSlug} />}>
          <CompWindow initialSlug={choice.initialSlug} />
        </ViewBoundary>
      );
    case "pool":
      return (
        <ViewBoundary view="minion pool" fallback={<PoolWindowFailure />}>
          <PoolWindow />
        </ViewBoundary>
      );
    default:
      return (
        <ViewBoundary view="main overlay" fallback={<MainOverlayFailure />}>
          <MainOverlay />
        </ViewBoundary>
      );
  }
}
