// The main overlay in a window of its own (window-frame.ts), in either engine: the fake bridge whose
// window calls act on that window as the shell's do, game events through "qlm://event", and what a
// user sees measured in window pixels, not in the page's own (zoomed) units.
import { inject } from "vitest";
import { defaultAnswers, fakeBridge, settlePage, type FakeAnswer } from "./browser";
import { callScript, pngPixels, saveShot, type Engine, type WindowFrame, type WindowSize } from "./window-frame";

/** Runs in the page after the fake bridge: its window is the frame the page stands in. */
function shellWindow(opts: { availHeight: number }) {
  const w = window as unknown as Record<string, unknown>;
  const sizes: WindowSize[] = [];
  w.__sizes = sizes;
  Object.defineProperty(Screen.prototype, "availHeight", { configurable: true, get: () => opts.availHeight });
  const bridge = w.__QLM_SHELL__ as { window: Record<string, unknown> };
  const frame = window.frameElement as HTMLElement;
  const current = () => ({ width: frame.offsetWidth, height: frame.offsetHeight });
  // As the shell: setSize takes logical pixels, and the size last asked for is answered until
  // the window has it.
  let asked: WindowSize | null = null;
  bridge.window.scaleFactor = () => Promise.resolve(1);
  bridge.window.innerSize = () => Promise.resolve(asked ?? current());
  bridge.window.setSize = (size: WindowSize) => {
    sizes.push(size);
    asked = { width: Math.round(size.width), height: Math.round(size.height) };
    frame.style.width = `${asked.width}px`;
    frame.style.height = `${asked.height}px`;
    return Promise.resolve();
  };
  w.__resizeWindow = (size: WindowSize) => {
    asked = null;
    frame.style.width = `${size.width}px`;
    frame.style.height = `${size.height}px`;
  };
}

export interface WindowOverlay {
  frame: WindowFrame;
  emit(...events: object[]): Promise<void>;
  emitRaw(event: string, payload: unknown): Promise<void>;
  /** Resizes the window as the user does with the grip (or the core for the hero-pick strip). */
  resize(size: WindowSize): Promise<void>;
  /** Waits until the page has fitted the window: two animation frames and the tasks after them. */
  fitted(): Promise<void>;
  /** Waits until an element matches `selector`. */
  waitFor(selector: string): Promise<void>;
  /** Clicks the element matching `selector` (the n-th, default the first). */
  click(selector: string, n?: number): Promise<void>;
  measure(): Promise<WindowMeasure>;
  /** Sizes of the header bars in view, in their own units. */
  headers(): Promise<HeaderMeasure[]>;
  sizes(): Promise<WindowSize[]>;
  shot(name: string): Promise<Buffer>;
  close(): Promise<void>;
}

export interface WindowMeasure {
  width: number;
  height: number;
  /** Bottom of the page's content in window pixels, from an unzoomed box placed after it. */
  contentBottom: number;
  /** The document's width including anything that spills out to the right. */
  scrollWidth: number;
  zoom: number;
  view: string;
}

export interface HeaderMeasure {
  state: string;
  /** The state text is not cut. */
  stateWhole: boolean;
  turn: string | null;
  /** Width and height of each button. */
  buttons: Array<[number, number]>;
  /** Every item of the header lies within it. */
  itemsInside: boolean;
}

export async function openWindowOverlay(
  engine: Engine,
  opts: { size?: WindowSize; availHeight?: number; answers?: Record<string, FakeAnswer> } = {},
): Promise<WindowOverlay> {
  const init =
    callScript(fakeBridge, {
      label: "main",
      answers: { ...defaultAnswers(), ...opts.answers },
      localArtBase: `${inject("fixtureUrl")}/__fixture/local-art`,
    }) + callScript(shellWindow, { availHeight: opts.availHeight ?? 4000 });
  const frame = await engine.open("/index.html", init, opts.size ?? { width: 340, height: 760 });
  await frame.evaluate(async () => {
    // No bound of its own: on a busy machine the page may take long; the test's timeout ends a page that never comes.
    while (!document.querySelector("[data-view=main]")) await new Promise((r) => setTimeout(r, 25));
  });
  const emitRaw = async (event: string, payload: unknown) => {
    await frame.evaluate(
      ([n, p]) => (window as unknown as { __emit: (n: string, p: unknown) => void }).__emit(n as string, p),
      [event, payload] as const,
    );
    await frame.evaluate(settlePage);
  };
  // The page measures after a layout, resizes in the next animation frame and the window takes the
  // size after that: two rounds of two frames and the tasks that follow them.
  const fitted = async () => {
    for (let i = 0; i < 2; i++) {
      await frame.evaluate(async () => {
        await new Promise((r) => requestAnimationFrame(() => requestAnimationFrame(r)));
        await new Promise<void>((done) => {
          const channel = new MessageChannel();
          let hops = 0;
          channel.port1.onmessage = () => (++hops < 10 ? channel.port2.postMessage(0) : done());
          channel.port2.postMessage(0);
        });
      });
    }
  };
  const overlay: WindowOverlay = {
    frame,
    async emit(...events) {
      for (const e of events) await emitRaw("qlm://event", e);
    },
    emitRaw,
    async resize(size) {
      await frame.evaluate((s) => (window as unknown as { __resizeWindow: (s: WindowSize) => void }).__resizeWindow(s), size);
      await fitted();
    },
    fitted,
    async waitFor(selector) {
      // As long as the test lets it: how long a busy machine takes says nothing about the page.
      await frame.evaluate(async (s) => {
        while (!document.querySelector(s)) await new Promise((r) => setTimeout(r, 25));
      }, selector);
      await fitted();
    },
    async click(selector, n = 0) {
      await frame.evaluate(
        ([s, i]) => {
          const el = document.querySelectorAll(s as string)[i as number] as HTMLElement | undefined;
          if (!el) throw new Error(`nothing matches ${s}`);
          el.click();
        },
        [selector, n] as const,
      );
      await frame.evaluate(settlePage);
    },
    measure: () =>
      frame.evaluate(() => {
        const probe = document.createElement("div");
        document.body.appendChild(probe);
        const contentBottom = probe.getBoundingClientRect().top;
        probe.remove();
        const wrapper = document.querySelector("[data-view=main]")!;
        const panel = wrapper.querySelector("[data-panel]");
        return {
          width: innerWidth,
          height: innerHeight,
          contentBottom,
          scrollWidth: document.documentElement.scrollWidth,
          zoom: Number(getComputedStyle(wrapper).zoom),
          view: panel?.getAttribute("data-panel") ?? wrapper.textContent ?? "",
        };
      }),
    headers: () =>
      frame.evaluate(() =>
        [...document.querySelectorAll("[data-header]")].map((h) => {
          const state = h.querySelector("[data-state]") as HTMLElement;
          const turn = h.querySelector("[data-turn]");
          const box = h.getBoundingClientRect();
          const items = [...h.querySelectorAll(":scope > *, :scope > * > *")];
          return {
            state: state.textContent ?? "",
            // a cut text is wider than its box by far more than the 1 px of rounding
            stateWhole: state.scrollWidth <= state.clientWidth + 1,
            turn: turn?.textContent ?? null,
            buttons: [...h.querySelectorAll("button")].map((b) => [(b as HTMLElement).offsetWidth, (b as HTMLElement).offsetHeight] as [number, number]),
            itemsInside:
              h.scrollWidth <= h.clientWidth + 1 &&
              items.every((e) => {
                const r = e.getBoundingClientRect();
                return r.width === 0 || (r.left >= box.left - 0.01 && r.right <= box.right + 0.01);
              }),
          };
        }),
      ),
    sizes: () => frame.evaluate(() => (window as unknown as { __sizes: WindowSize[] }).__sizes),
    async shot(name) {
      const png = await frame.screenshot();
      await saveShot(png, name);
      return png;
    },
    close: () => frame.close(),
  };
  await fitted();
  return overlay;
}

/** The largest difference of any colour channel between two screenshots inside a rectangle. */
export function largestDifference(a: Buffer, b: Buffer, r: { x: number; y: number; width: number; height: number }): number {
  const pa = pngPixels(a);
  const pb = pngPixels(b);
  let most = 0;
  for (let y = r.y; y < r.y + r.height; y++) {
    for (let x = r.x; x < r.x + r.width; x++) {
      const i = (y * pa.width + x) * 4;
      const j = (y * pb.width + x) * 4;
      for (let c = 0; c < 3; c++) most = Math.max(most, Math.abs(pa.rgba[i + c] - pb.rgba[j + c]));
    }
  }
  return most;
}
