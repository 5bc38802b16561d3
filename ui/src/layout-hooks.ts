// The main window's two layout helpers: the UI scale that follows the window's width, and the
// window height that follows the content.
import { useEffect, useState } from "react";
import { inShell, setWindowSize, windowScaleAndInnerSize } from "./shell";

/** Inner window width, in CSS pixels, at which the UI scale is 1. */
export const uiScaleBaseWidth = 340;
export const uiScaleMin = 0.7;
export const uiScaleMax = 2.2;

/** The window never gets a height cap below this, however small the screen. */
export const minHeightCap = 200;
/** Kept free below the content on the screen. */
export const screenMargin = 40;

export function computeUiScale(): number {
  return Math.min(uiScaleMax, Math.max(uiScaleMin, window.innerWidth / uiScaleBaseWidth));
}

/**
 * The UI scale for a component: 1 while `fixed`, else the window-width scale. It is recomputed at
 * every resize even while fixed, so the right value is there the moment `fixed` turns false.
 */
export function useUiScale(fixed = false): number {
  const [scale, setScale] = useState(computeUiScale);
  useEffect(() => {
    const follow = () => setScale(computeUiScale());
    window.addEventListener("resize", follow);
    follow();
    return () => window.removeEventListener("resize", follow);
  }, []);
  return fixed ? 1 : scale;
}

/** The window height for a content height: the content, capped to what the screen can show. */
export function fittedHeight(content: number, availableHeight: number | null | undefined): number {
  const available = availableHeight ? availableHeight : content;
  return Math.min(content, Math.max(minHeightCap, available - screenMargin));
}

/**
 * Keeps the window's height at the rendered height of `element` while `switchedOn`, inside the
 * shell only. Size changes are gathered into one window resize per animation frame; the width is
 * left as it is.
 */
export function useAutoHeight(element: HTMLElement | null, switchedOn = true): void {
  useEffect(() => {
    if (!inShell || !switchedOn || !element) return;
    let live = true;
    let frame: number | null = null;

    const resize = async () => {
      frame = null;
      const content = Math.ceil(element.getBoundingClientRect().height);
      const height = fittedHeight(content, window.screen?.availHeight);
      try {
        const inner = await windowScaleAndInnerSize();
        // The view may have switched the fitting off meanwhile (the hero-pick strip, say).
        if (!live) return;
        const scale = Number.isFinite(inner.scale) && inner.scale > 0 ? inner.scale : 1;
        await setWindowSize({ width: inner.width / scale, height });
      } catch {
        // the window keeps its size
      }
    };
    const schedule = () => {
      if (frame !== null) cancelAnimationFrame(frame);
      frame = requestAnimationFrame(() => void resize());
    };

    const observer = typeof ResizeObserver === "undefined" ? null : new ResizeObserver(schedule);
    observer?.observe(element);
    schedule();
    return () => {
      live = false;
      observer?.disconnect();
      if (frame !== null) cancelAnimationFrame(frame);
    };
  }, [element, switchedOn]);
}
