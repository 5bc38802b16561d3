// The main window's two layout helpers: the UI scale that follows the window's width, and the
// window height that follows the content; and, for every window, the fresh paint that follows
// each change of the page.
import { useEffect, useState } from "react";
import {
  inShell,
  listenWhileMounted,
  repaintWindow,
  setInputRegion,
  setWindowSize,
  windowCallInTurn,
  windowScaleAndInnerSize,
  type WindowRect,
} from "./shell";

/** Inner window width, in CSS pixels, at which the UI scale is 1. */
export const uiScaleBaseWidth = 340;
export const uiScaleMin = 0.7;
export const uiScaleMax = 2.2;

/** The window never gets a height cap below this, however small the screen. */
export const minHeightCap = 200;
/** Kept free below the content on the screen. */
export const screenMargin = 40;

/**
 * The UI scale of the window's width measured against 340 × the user's UI-scale setting, at most
 * 2.2; the view's zoom is this × the setting, so the view takes the window's width / 340 and the
 * 316 px of a panel with its spacing always fit the window. The floor keeps that zoom at 0.7 or
 * more. The setting enlarges the view by widening the window (`scaleWindowWidth`).
 */
export function computeUiScale(fontScale = 1, width: number = window.innerWidth): number {
  const setting = Number.isFinite(fontScale) && fontScale > 0 ? fontScale : 1;
  return Math.min(uiScaleMax, Math.max(uiScaleMin / setting, width / (uiScaleBaseWidth * setting)));
}

/**
 * The UI scale for a component: 1 while `fixed`, else the window-width scale for the setting
 * `fontScale`. It is recomputed at every resize even while fixed, so the right value is there the
 * moment `fixed` turns false.
 */
export function useUiScale(fixed = false, fontScale = 1): number {
  const [width, setWidth] = useState(() => window.innerWidth);
  useEffect(() => {
    const follow = () => setWidth(window.innerWidth);
    window.addEventListener("resize", follow);
    follow();
    return () => window.removeEventListener("resize", follow);
  }, []);
  return fixed ? 1 : computeUiScale(fontScale, width);
}

async function logicalInnerSize(): Promise<{ width: number; height: number }> {
  const inner = await windowScaleAndInnerSize();
  const scale = Number.isFinite(inner.scale) && inner.scale > 0 ? inner.scale : 1;
  return { width: inner.width / scale, height: inner.height / scale };
}

// The width at setting 1 behind the last width asked for, and that width: while the window still
// has it, the next change starts from the same base, so moving the setting back restores the width.
let lastScaled: { base: number; width: number } | null = null;

/**
 * Widens or narrows the window in proportion to a change of the UI-scale setting from `from` to
 * `to`, which keeps the UI scale and so enlarges the view by to / from. Only a change made by the
 * user calls this: the window never resizes itself to a stored setting. Failures are ignored.
 */
export function scaleWindowWidth(from: number, to: number): Promise<void> {
  if (!inShell || from === to) return Promise.resolve();
  return windowCallInTurn(async () => {
    const inner = await logicalInnerSize();
    const base = lastScaled && Math.abs(lastScaled.width - inner.width) < 1 ? lastScaled.base : inner.width / from;
    const width = Math.round(base * to);
    lastScaled = { base, width };
    await setWindowSize({ width, height: inner.height });
  }).catch(() => {});
}

/** The window height for a content height: the content, capped to what the screen can show. */
export function fittedHeight(content: number, availableHeight: number | null | undefined): number {
  const available = availableHeight ? availableHeight : content;
  return Math.min(content, Math.max(minHeightCap, available - screenMargin));
}

/** The main view's spacing around its panel, in its own (zoomed) px, on each side. */
export const viewPadding = 8;

/**
 * The tallest a view may be, in its own px at `zoom`, for the window's fitted height to hold it
 * whole: the height cap less the view's spacing. Beyond it the view's panel scrolls inside itself.
 * None when the screen reports no height.
 */
export function viewMaxHeight(zoom: number, availableHeight: number | null | undefined): number | null {
  if (!availableHeight || !(zoom > 0)) return null;
  return Math.floor(Math.max(minHeightCap, availableHeight - screenMargin) / zoom - 2 * viewPadding);
}

/**
 * The width of a hairline (separators, borders) in the px of a view zoomed by `zoom` on a screen
 * with `pixelRatio` device pixels to a px: 1, or wider where 1 would come out thinner than one
 * device pixel, which WebKitGTK does not draw. Rounded up to WebKit's layout unit (1/64 px), so
 * that the layout does not round it back below the pixel.
 */
export function hairlineWidth(zoom: number, pixelRatio = 1): number {
  const devicePixels = zoom * (pixelRatio > 0 ? pixelRatio : 1);
  if (!(devicePixels > 0) || devicePixels >= 1) return 1;
  return Math.ceil(64 / devicePixels) / 64;
}

/**
 * The core's word that it gave window main its default frame (Reset Window Position, in the
 * settings view or the tray): the page is the same, so only this sets the height fitting off.
 */
export const frameResetEvent = "qlm://frame-reset";

/**
 * The core's word that window main now lies on another monitor, with that monitor's height in
 * CSS px (`{ height }`): the height limit follows the monitor the window is on, not the one the
 * page was loaded on.
 */
export const monitorChangedEvent = "qlm://monitor-changed";

// The height of the monitor window main was last seen on, once the core has told it.
let monitorHeight: number | null = null;

function readMonitorHeight(payload: unknown): number | null {
  const height = (payload as { height?: unknown } | null)?.height;
  return typeof height === "number" && Number.isFinite(height) && height > 0 ? height : null;
}

/** The height the window's limit follows: the monitor's the core last told, else the screen's. */
export function screenHeight(): number | undefined {
  return monitorHeight ?? window.screen?.availHeight;
}

/** screenHeight(), rendered again whenever the core tells of another monitor. */
export function useScreenHeight(): number | undefined {
  const [height, setHeight] = useState(screenHeight);
  useEffect(() => {
    if (!inShell) return;
    return listenWhileMounted(monitorChangedEvent, (payload) => {
      const told = readMonitorHeight(payload);
      if (told === null) return;
      monitorHeight = told;
      setHeight(told);
    });
  }, []);
  return height;
}

/**
 * Keeps the window's height at the rendered height of `element` while `switchedOn`, inside the
 * shell only. `element` must not carry a CSS zoom itself: WebKitGTK gives the size of a zoomed
 * element in its own unzoomed units, so the caller passes an unzoomed box around the zoomed one.
 * Size changes are gathered into one window resize per animation frame; the width is left as it is.
 */
export function useAutoHeight(element: HTMLElement | null, switchedOn = true): void {
  useEffect(() => {
    if (!inShell || !switchedOn || !element) return;
    let live = true;
    let frame: number | null = null;

    const resize = async () => {
      frame = null;
      const content = Math.ceil(element.getBoundingClientRect().height);
      const height = fittedHeight(content, screenHeight());
      try {
        await windowCallInTurn(async () => {
          const inner = await logicalInnerSize();
          // The view may have switched the fitting off meanwhile (the hero-pick strip, say).
          if (!live) return;
          await setWindowSize({ width: inner.width, height });
        });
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
    const stopListening = listenWhileMounted(frameResetEvent, schedule);
    const stopFollowing = listenWhileMounted(monitorChangedEvent, schedule);
    schedule();
    return () => {
      live = false;
      stopListening();
      stopFollowing();
      observer?.disconnect();
      if (frame !== null) cancelAnimationFrame(frame);
    };
  }, [element, switchedOn]);
}

/**
 * Where the page draws, in window px: the box of each element `zoomed` holds, measured against
 * `fitBox`, the unzoomed box around it, so that the answer is the same whether the engine gives a
 * zoomed element's boxes in its own units or in the window's. None while nothing is laid out.
 */
export function drawnRects(fitBox: HTMLElement, zoomed: HTMLElement): WindowRect[] | null {
  const outer = fitBox.getBoundingClientRect();
  const inner = zoomed.getBoundingClientRect();
  if (!(outer.height > 0) || !(inner.height > 0)) return null;
  const ratio = outer.height / inner.height;
  const rects: WindowRect[] = [];
  for (const child of Array.from(zoomed.children)) {
    const box = child.getBoundingClientRect();
    if (!(box.width > 0) || !(box.height > 0)) continue;
    rects.push({
      x: outer.left + (box.left - inner.left) * ratio,
      y: outer.top + (box.top - inner.top) * ratio,
      width: box.width * ratio,
      height: box.height * ratio,
    });
  }
  return rects;
}

const sameRects = (a: WindowRect[] | null, b: WindowRect[] | null) =>
  a !== null &&
  b !== null &&
  a.length === b.length &&
  a.every((r, i) => r.x === b[i].x && r.y === b[i].y && r.width === b[i].width && r.height === b[i].height);

/**
 * Keeps the window's input region at the page's drawn area (`drawnRects` of the view in `fitBox`,
 * its one child), so that where the page draws nothing (the window's lower part under a pill
 * shorter than the window's least height, say) the pointer goes to the window beneath, while
 * every control of the page keeps it. Told again once per animation frame after a change of the
 * boxes' sizes, the page's nodes or the window's size, and only when it changed; the whole window
 * takes the pointer again when it stops. Inside the shell only.
 */
export function useInputRegion(fitBox: HTMLElement | null, tell: (rects: WindowRect[] | null) => void = setInputRegion): void {
  useEffect(() => {
    if (!inShell || !fitBox) return;
    let frame: number | null = null;
    let told: WindowRect[] | null = null;
    const sizes = typeof ResizeObserver === "undefined" ? null : new ResizeObserver(() => schedule());
    // Observed once each: observing a box again reports its size again, which would measure again.
    const observed = new Set<Element>();
    const follow = (boxes: Element[]) => {
      if (!sizes) return;
      for (const box of observed) {
        if (!boxes.includes(box)) {
          sizes.unobserve(box);
          observed.delete(box);
        }
      }
      for (const box of boxes) {
        if (observed.has(box)) continue;
        sizes.observe(box);
        observed.add(box);
      }
    };
    const measure = () => {
      frame = null;
      const zoomed = fitBox.firstElementChild as HTMLElement | null;
      if (!zoomed) return;
      follow([fitBox, ...Array.from(zoomed.children)]);
      const rects = drawnRects(fitBox, zoomed);
      if (rects === null || sameRects(rects, told)) return;
      told = rects;
      tell(rects);
    };
    const schedule = () => {
      if (frame === null) frame = requestAnimationFrame(measure);
    };
    const nodes = typeof MutationObserver === "undefined" ? null : new MutationObserver(schedule);
    nodes?.observe(fitBox, { childList: true, subtree: true });
    window.addEventListener("resize", schedule);
    schedule();
    return () => {
      if (frame !== null) cancelAnimationFrame(frame);
      sizes?.disconnect();
      nodes?.disconnect();
      window.removeEventListener("resize", schedule);
      tell(null);
    };
  }, [fitBox, tell]);
}

/** Quiet time after the frame that follows a burst of page changes, before the fresh paint is asked for. */
export const repaintQuietMs = 100;

// How long after a resize of the window a scroll is taken for that resize's clamp of a scrolled box.
const resizeScrollEchoMs = 250;

// What restyles the page without changing it: the pointer entering or leaving an element (its
// :hover styles), the focus moving (:focus), and a transition coming to its end.
const restylingEvents = ["mouseover", "mouseout", "focusin", "focusout", "transitionend"] as const;

/**
 * Asks the shell for a fresh paint of the window after every burst of changes under `root`
 * (nodes, texts, attributes, a box's scroll) or of the styles the pointer and the focus give it: one animation
 * frame and `repaintQuietMs` after the burst's last change. The shell's transparent windows are
 * drawn in software without compositing, and there an update that leaves pixels transparent or
 * lays a translucent panel over them does not erase what was drawn before; only a fresh paint
 * does. Animations ask for nothing (the idle pill's dot pulses on its own), and the fresh paint
 * itself (the view a pixel shorter and back) must change nothing here, or it would ask for the
 * next one. Inside the shell only; returns the function that stops it.
 */
export function repaintAfterChanges(root: Node, repaint: () => void = repaintWindow, shell: boolean = inShell): () => void {
  if (!shell || typeof MutationObserver === "undefined") return () => {};
  let frame: number | null = null;
  let timer: ReturnType<typeof setTimeout> | null = null;
  const afterFrame = () => {
    frame = null;
    if (timer !== null) clearTimeout(timer);
    timer = setTimeout(() => {
      timer = null;
      repaint();
    }, repaintQuietMs);
  };
  const changed = () => {
    if (timer !== null) clearTimeout(timer);
    timer = null;
    if (frame === null) frame = requestAnimationFrame(afterFrame);
  };
  // A scrolled box shows other pixels without a change of node. The fresh paint's own resize can
  // clamp a box scrolled to its end by a pixel: a scroll right after the window's resize is that.
  let resizedAt = -Infinity;
  const resized = () => (resizedAt = performance.now());
  const scrolled = () => {
    if (performance.now() - resizedAt > resizeScrollEchoMs) changed();
  };
  const observer = new MutationObserver(changed);
  observer.observe(root, { childList: true, characterData: true, attributes: true, subtree: true });
  for (const type of restylingEvents) root.addEventListener(type, changed, { capture: true, passive: true });
  root.addEventListener("scroll", scrolled, { capture: true, passive: true });
  window.addEventListener("resize", resized);
  return () => {
    observer.disconnect();
    for (const type of restylingEvents) root.removeEventListener(type, changed, { capture: true });
    root.removeEventListener("scroll", scrolled, { capture: true });
    window.removeEventListener("resize", resized);
    if (frame !== null) cancelAnimationFrame(frame);
    if (timer !== null) clearTimeout(timer);
  };
}
