// Every window loads this same page; the window's label or the page's query decides, once, which
// view it shows.
import { useState } from "react";
import { currentWindowLabel } from "./shell";
import { MainOverlay } from "./main-overlay";
import { CompWindow } from "./comp-window";
import { PoolWindow } from "./pool-window";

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

export function AppRoot() {
  const [choice] = useState(() => chooseView(window.location.search, currentWindowLabel()));
  switch (choice.view) {
    case "comp":
      return <CompWindow initialSlug={choice.initialSlug} />;
    case "pool":
      return <PoolWindow />;
    default:
      return <MainOverlay />;
  }
}
