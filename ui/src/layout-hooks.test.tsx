import { act, renderHook } from "@testing-library/react";
import { afterEach, beforeEach, describe, expect, test, vi } from "vitest";
import { createFakeBridge, type FakeBridge } from "./test/fake-bridge";

vi.hoisted(() => {
  (window as unknown as { __QLM_SHELL__: unknown }).__QLM_SHELL__ = {};
});

import {
  computeUiScale,
  drawnRects,
  fittedHeight,
  hairlineWidth,
  frameResetEvent,
  monitorChangedEvent,
  repaintAfterChanges,
  repaintQuietMs,
  screenHeight,
  useAutoHeight,
  useInputRegion,
  useScreenHeight,
  useUiScale,
  viewMaxHeight,
} from "./layout-hooks";
import { startWindowResize } from "./shell";

const setWidth = (w: number) => vi.stubGlobal("innerWidth", w);
afterEach(() => {
  vi.useRealTimers();
  vi.unstubAllGlobals();
});

describe("UI scale", () => {
  test.each([
    [340, 1],
    [170, 0.7], // 0.5 clamped
    [1000, 2.2], // 2.94 clamped
    [510, 1.5],
    [238, 0.7],
    [748, 2.2],
  ])("inner width %d gives %d", (width, scale) => {
    setWidth(width);
    expect(computeUiScale()).toBeCloseTo(scale, 10);
  });

  // With a setting f the scale is measured against 340 × f, so the zoom (scale × f) is the width / 340
  // and the 316 px of a panel with its spacing fit any window; 0.7 stays the smallest zoom.
  test.each([
    [442, 1.3, 1],
    [510, 1.2, 1.25],
    [306, 0.9, 1],
    [240, 1.3, 240 / 442],
    [170, 1.3, 0.7 / 1.3],
    [2000, 1.3, 2.2],
  ])("inner width %d with the setting %d gives %d", (width, setting, scale) => {
    setWidth(width);
    expect(computeUiScale(setting)).toBeCloseTo(scale, 10);
    expect(316 * computeUiScale(setting) * setting).toBeLessThanOrEqual(Math.max(width, 0.7 * 316));
  });

  test("follows resizes, is 1 while fixed, and has the current value the moment it is released", () => {
    setWidth(340);
    const { result, rerender, unmount } = renderHook(({ fixed }) => useUiScale(fixed), { initialProps: { fixed: false } });
    expect(result.current).toBe(1);
    setWidth(680);
    act(() => void window.dispatchEvent(new Event("resize")));
    expect(result.current).toBe(2);
    rerender({ fixed: true });
    expect(result.current).toBe(1);
    setWidth(510);
    act(() => void window.dispatchEvent(new Event("resize")));
    expect(result.current).toBe(1);
    rerender({ fixed: false });
    expect(result.current).toBe(1.5);

    const removed = vi.spyOn(window, "removeEventListener");
    unmount();
    expect(removed).toHaveBeenCalledWith("resize", expect.any(Function));
  });
});

describe("height cap", () => {
  test.each([
    ["content that fits", 500, 1040, 500],
    ["content taller than the screen keeps 40 px free", 1200, 1040, 1000],
    ["a small screen still allows 200", 500, 230, 200],
    ["content under the floor on a small screen", 150, 230, 150],
    ["a screen that reports no height", 180, 0, 180],
  ])("%s", (_name, content, available, height) => {
    expect(fittedHeight(content, available)).toBe(height);
  });
});

describe("the view's room in the window", () => {
  test.each([
    // 728 of a 768 px screen, less the 2 × 8 px of spacing, in the view's own px
    ["at zoom 1", 1, 768, 712],
    ["at zoom 1.3", 1.3, 768, 544],
    ["at zoom 0.9", 0.9, 1024, 1077],
    ["a small screen still allows 200", 1, 230, 184],
    ["a screen that reports no height", 1, 0, null],
  ])("%s", (_name, zoom, available, room) => {
    expect(viewMaxHeight(zoom, available)).toBe(room);
  });
});

describe("hairlines", () => {
  test.each([
    ["1 px at zoom 1", 1, 1, 1],
    ["1 px above it", 1.3, 1, 1],
    ["one device pixel at zoom 0.9", 0.9, 1, 72 / 64],
    ["one device pixel at zoom 0.7", 0.7, 1, 92 / 64],
    ["1 px at zoom 0.9 on a screen with 2 device pixels to a px", 0.9, 2, 1],
    ["an unusable pixel ratio counts as 1", 0.9, 0, 72 / 64],
  ])("%s", (_name, zoom, ratio, width) => {
    const hairline = hairlineWidth(zoom, ratio);
    expect(hairline).toBe(width);
    expect(hairline * zoom * (ratio || 1)).toBeGreaterThanOrEqual(1);
  });
});

describe("useAutoHeight", () => {
  let bridge: FakeBridge;
  let observers: Array<{ callback: () => void; observed: Element[]; disconnected: boolean }>;

  beforeEach(() => {
    vi.useFakeTimers();
    bridge = createFakeBridge("main");
    bridge.window.scaleFactor = vi.fn(async () => 1.25);
    bridge.window.innerSize = vi.fn(async () => ({ width: 425, height: 950 }));
    window.__QLM_SHELL__ = bridge;
    observers = [];
    vi.stubGlobal(
      "ResizeObserver",
      class {
        entry = { callback: () => {}, observed: [] as Element[], disconnected: false };
        constructor(callback: () => void) {
          this.entry.callback = callback;
          observers.push(this.entry);
        }
        observe(el: Element) {
          this.entry.observed.push(el);
        }
        disconnect() {
          this.entry.disconnected = true;
        }
      },
    );
    vi.stubGlobal("screen", { availHeight: 1040 });
  });

  function mountWith(height: { value: number }, on = true) {
    const el = document.createElement("div");
    el.getBoundingClientRect = () => ({ height: height.value }) as DOMRect;
    return renderHook(({ switchedOn }) => useAutoHeight(el, switchedOn), { initialProps: { switchedOn: on } });
  }
  const frame = () => act(() => vi.advanceTimersByTimeAsync(16));
  const sizes = () => vi.mocked(bridge.window.setSize).mock.calls.map(([s]) => s);

  test("runs once at start and then once per frame however many size changes came in", async () => {
    const height = { value: 499.2 };
    mountWith(height);
    await frame();
    expect(sizes()).toEqual([{ width: 340, height: 500 }]);

    height.value = 1200;
    act(() => {
      for (let i = 0; i < 5; i++) observers[0].callback();
    });
    await frame();
    expect(sizes()).toEqual([
      { width: 340, height: 500 },
      { width: 340, height: 1000 },
    ]);
    await frame();
    expect(sizes()).toHaveLength(2);
  });

  // Reset Window Position gives the window the default frame's height without a change of the page.
  test("the core's frame reset fits again while the fitting is in place, and not after", async () => {
    const { rerender, unmount } = mountWith({ value: 300 });
    await frame();
    expect(sizes()).toEqual([{ width: 340, height: 300 }]);
    act(() => void bridge.emit(frameResetEvent, null));
    await frame();
    expect(sizes()).toEqual([
      { width: 340, height: 300 },
      { width: 340, height: 300 },
    ]);
    rerender({ switchedOn: false });
    act(() => void bridge.emit(frameResetEvent, null));
    await frame();
    unmount();
    expect(bridge.handlerCount(frameResetEvent)).toBe(0);
    expect(sizes()).toHaveLength(2);
  });

  test("switched off: stops observing and drops the pending frame; off from the start: nothing", async () => {
    const { rerender } = mountWith({ value: 300 });
    rerender({ switchedOn: false });
    await frame();
    expect(sizes()).toEqual([]);
    expect(observers[0].disconnected).toBe(true);

    rerender({ switchedOn: true });
    await frame();
    expect(sizes()).toEqual([{ width: 340, height: 300 }]);

    mountWith({ value: 100 }, false);
    await frame();
    expect(sizes()).toHaveLength(1);
  });

  test("a resize whose window reads finish after it was switched off is not sent", async () => {
    let release: (v: number) => void = () => {};
    bridge.window.scaleFactor = vi.fn(() => new Promise<number>((r) => (release = r)));
    const { rerender } = mountWith({ value: 300 });
    await frame();
    rerender({ switchedOn: false });
    await act(async () => release(1));
    expect(sizes()).toEqual([]);
  });

  // The drag changes the window's width with every motion; a width read meanwhile and set after
  // the last motion would shrink the window back.
  test("a fitting that comes due during a resize drag reads the window only after the drag ended", async () => {
    const height = { value: 300 };
    mountWith(height);
    await frame();
    let endDrag: () => void = () => {};
    bridge.window.startResizeDragging = vi.fn(() => new Promise<void>((r) => (endDrag = r)));
    startWindowResize();
    height.value = 420;
    act(() => observers[0].callback());
    await frame();
    expect(sizes()).toEqual([{ width: 340, height: 300 }]);
    expect(bridge.window.innerSize).toHaveBeenCalledTimes(1);

    bridge.window.innerSize = vi.fn(async () => ({ width: 600, height: 375 }));
    await act(async () => endDrag());
    expect(sizes()).toEqual([
      { width: 340, height: 300 },
      { width: 480, height: 420 },
    ]);
  });

  test("a refused resize drag holds nothing up", async () => {
    bridge.window.startResizeDragging = vi.fn(() => Promise.reject(new Error("refused")));
    startWindowResize();
    mountWith({ value: 300 });
    await frame();
    expect(sizes()).toEqual([{ width: 340, height: 300 }]);
  });

  test("failing window calls are ignored", async () => {
    bridge.window.innerSize = vi.fn(() => Promise.reject("no window"));
    const { unmount } = mountWith({ value: 300 });
    await frame();
    expect(sizes()).toEqual([]);
    unmount();
  });

  // Last in this block: what the core told stays known for the rest of the page's life.
  test("after a move onto another monitor the height limit follows that monitor's height", async () => {
    const content = { value: 1200 };
    const screen = renderHook(() => useScreenHeight());
    mountWith(content);
    await frame();
    expect(screen.result.current).toBe(1040);
    expect(sizes()).toEqual([{ width: 340, height: 1000 }]);

    act(() => void bridge.emit(monitorChangedEvent, { height: 1440 }));
    await frame();
    expect(screen.result.current).toBe(1440);
    expect(screenHeight()).toBe(1440);
    expect(sizes().at(-1)).toEqual({ width: 340, height: 1200 });

    act(() => void bridge.emit(monitorChangedEvent, { height: 768 }));
    await frame();
    expect(screen.result.current).toBe(768);
    expect(sizes().at(-1)).toEqual({ width: 340, height: 728 });

    for (const payload of [null, { height: "900" }, { height: -5 }, { height: Number.NaN }]) {
      act(() => void bridge.emit(monitorChangedEvent, payload));
    }
    await frame();
    expect(screen.result.current).toBe(768);
    expect(sizes().at(-1)).toEqual({ width: 340, height: 728 });
  });
});

describe("the page's drawn area", () => {
  // A box at (left, top) of width x height, as getBoundingClientRect gives it.
  const boxed = <T extends Element>(el: T, left: number, top: number, width: number, height: number): T => {
    el.getBoundingClientRect = () => ({ left, top, width, height, x: left, y: top, right: left + width, bottom: top + height }) as DOMRect;
    return el;
  };
  // The unzoomed box around a view zoomed by 1.3 and padded by 8 of its px, holding a pill of
  // 200 x 30 px and, in the second view, a card of 100 x 50 below it, as an engine that gives
  // zoomed boxes in the zoomed element's own px (`own`) or in the window's gives them.
  function view(own: boolean, withCard = false) {
    const k = own ? 1 : 1.3;
    const fitBox = boxed(document.createElement("div"), 0, 0, 442, (8 + 30 + (withCard ? 50 : 0) + 8) * 1.3);
    const zoomed = boxed(document.createElement("div"), 0, 0, 442 / (own ? 1.3 : 1), (8 + 30 + (withCard ? 50 : 0) + 8) * k);
    fitBox.append(zoomed);
    zoomed.append(boxed(document.createElement("button"), 8 * k, 8 * k, 200 * k, 30 * k));
    if (withCard) zoomed.append(boxed(document.createElement("div"), 8 * k, 38 * k, 100 * k, 50 * k));
    zoomed.append(boxed(document.createElement("span"), 0, 0, 0, 0)); // draws nothing
    return { fitBox, zoomed };
  }
  const pill = { x: 8 * 1.3, y: 8 * 1.3, width: 200 * 1.3, height: 30 * 1.3 };

  test.each([true, false])("in window px whatever units the engine uses for zoomed boxes (own units: %s)", (own) => {
    const one = view(own);
    const rects = drawnRects(one.fitBox, one.zoomed)!;
    expect(rects).toHaveLength(1);
    for (const key of ["x", "y", "width", "height"] as const) expect(rects[0][key]).toBeCloseTo(pill[key], 9);
    const two = view(own, true);
    const both = drawnRects(two.fitBox, two.zoomed)!;
    expect(both).toHaveLength(2);
    expect(both[1].y).toBeCloseTo(38 * 1.3, 9);
    expect(both[1].height).toBeCloseTo(50 * 1.3, 9);
  });

  test("nothing laid out yet: none", () => {
    const fitBox = boxed(document.createElement("div"), 0, 0, 0, 0);
    const zoomed = boxed(document.createElement("div"), 0, 0, 0, 0);
    fitBox.append(zoomed);
    expect(drawnRects(fitBox, zoomed)).toBeNull();
  });

  test("told at start, again only when the drawn area changed, and the whole window once it stops", async () => {
    vi.useFakeTimers();
    window.__QLM_SHELL__ = createFakeBridge("main");
    const { fitBox, zoomed } = view(false);
    const tell = vi.fn();
    const { unmount } = renderHook(() => useInputRegion(fitBox, tell));
    await act(() => vi.advanceTimersByTimeAsync(16));
    expect(tell).toHaveBeenCalledTimes(1);
    expect(tell.mock.calls[0][0][0].width).toBeCloseTo(260, 9);

    window.dispatchEvent(new Event("resize")); // the same boxes: nothing told
    await act(() => vi.advanceTimersByTimeAsync(16));
    expect(tell).toHaveBeenCalledTimes(1);

    // The pill turns into a taller view: a new node, a new area.
    zoomed.append(boxed(document.createElement("div"), 8 * 1.3, 38 * 1.3, 300 * 1.3, 400 * 1.3));
    await act(() => vi.advanceTimersByTimeAsync(16));
    expect(tell).toHaveBeenCalledTimes(2);
    expect(tell.mock.calls[1][0]).toHaveLength(2);

    unmount();
    expect(tell).toHaveBeenLastCalledWith(null);
  });
});

describe("fresh paints after page changes", () => {
  let root: HTMLElement;
  let repaint: ReturnType<typeof vi.fn<() => void>>;
  let stop: () => void;
  beforeEach(() => {
    vi.useFakeTimers();
    root = document.createElement("div");
    root.innerHTML = `<p class="pill">IDLE · NOT IN MATCH</p>`;
    document.body.appendChild(root);
    repaint = vi.fn<() => void>();
    stop = repaintAfterChanges(root, repaint, true);
  });
  afterEach(() => {
    stop();
    root.remove();
  });
  const wait = (ms: number) => vi.advanceTimersByTimeAsync(ms);
  const text = () => root.querySelector("p")!.firstChild as Text;

  // The frame comes within 16 ms of the change, and the quiet time after it.
  test.each<[string, (root: HTMLElement) => void]>([
    ["a text", () => (text().data = "LOADING STATS…")],
    ["a node added", (r) => r.appendChild(document.createElement("span"))],
    ["a node removed", (r) => r.querySelector("p")!.remove()],
    ["an attribute", (r) => r.querySelector("p")!.setAttribute("style", "opacity: 0.5")],
    ["a deep node's attribute", (r) => r.querySelector("p")!.appendChild(document.createElement("b")).setAttribute("class", "x")],
    // The styles of :hover and :focus, and a transition's last step, change no node.
    ["the pointer's place", (r) => r.querySelector("p")!.dispatchEvent(new MouseEvent("mouseout", { bubbles: true }))],
    ["the pointer's place into a node", (r) => r.querySelector("p")!.dispatchEvent(new MouseEvent("mouseover", { bubbles: true }))],
    ["the focus", (r) => r.querySelector("p")!.dispatchEvent(new FocusEvent("focusout", { bubbles: true }))],
    ["the focus into a node", (r) => r.querySelector("p")!.dispatchEvent(new FocusEvent("focusin", { bubbles: true }))],
    ["a transition's end", (r) => r.querySelector("p")!.dispatchEvent(new Event("transitionend", { bubbles: true }))],
    // A scroll event does not bubble: only a listener in its capture phase sees a box's scroll.
    ["a box's scroll", (r) => r.querySelector("p")!.dispatchEvent(new Event("scroll"))],
  ])("a change of %s asks for one fresh paint, a frame and the quiet time after it", async (_what, change) => {
    change(root);
    await wait(repaintQuietMs - 1);
    expect(repaint).not.toHaveBeenCalled();
    await wait(17);
    expect(repaint).toHaveBeenCalledTimes(1);
    await wait(1000);
    expect(repaint).toHaveBeenCalledTimes(1);
  });

  test("a burst of changes asks once, after its last change; a later burst asks again", async () => {
    for (const label of ["LOADING", "LOADING STATS", "LOADING STATS…"]) {
      text().data = label;
      await wait(repaintQuietMs - 20);
    }
    expect(repaint).not.toHaveBeenCalled();
    await wait(40);
    expect(repaint).toHaveBeenCalledTimes(1);
    root.querySelector("p")!.className = "strip";
    await wait(repaintQuietMs + 17);
    expect(repaint).toHaveBeenCalledTimes(2);
  });

  test("a scroll that the window's resize brings (a fresh paint's clamp) asks for nothing; a later one does", async () => {
    window.dispatchEvent(new Event("resize"));
    await wait(10);
    root.querySelector("p")!.dispatchEvent(new Event("scroll"));
    await wait(1000);
    expect(repaint).not.toHaveBeenCalled();
    root.querySelector("p")!.dispatchEvent(new Event("scroll"));
    await wait(repaintQuietMs + 17);
    expect(repaint).toHaveBeenCalledTimes(1);
  });

  test("nothing changed, an animation, outside the shell, or stopped: no fresh paint is asked for", async () => {
    root.querySelector("p")!.dispatchEvent(new Event("animationiteration", { bubbles: true }));
    await wait(1000);
    const outside = vi.fn();
    const stopOutside = repaintAfterChanges(root, outside, false);
    text().data = "LOADING";
    stop();
    text().data = "LOADING STATS";
    root.dispatchEvent(new MouseEvent("mouseover", { bubbles: true }));
    await wait(1000);
    expect(repaint).not.toHaveBeenCalled();
    expect(outside).not.toHaveBeenCalled();
    stopOutside();
  });
});
