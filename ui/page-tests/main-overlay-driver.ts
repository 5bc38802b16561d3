// Drives the main overlay page in Chromium: the fake bridge of browser.ts plus a record of the
// page's fetches and window size calls, a settable screen height and scale factor, game events
// through "qlm://event", and screenshots on a desktop-like background.
import type { Browser, Locator, Page } from "playwright-core";
import { expect, inject } from "vitest";
import { tribeLabel } from "../src/palette";
import { counterLabels, uiTexts } from "../src/texts";
import { bridgeLog, defaultAnswers, openPage, screenshot, settlePage, type FakeAnswer, type FakeBridgeOptions } from "./browser";

export interface OverlayOptions {
  answers?: Record<string, FakeAnswer>;
  /** The shell's scale factor (inner sizes are reported in physical pixels). */
  scale?: number;
  /** screen.availHeight in CSS pixels; 0 for a screen that reports none. */
  availHeight?: number;
  /** navigator.platform as the page sees it. */
  platform?: string;
  /** The bridge shows up only after the page's script has decided it is outside the shell. */
  lateBridge?: boolean;
  /** Install a paused fake clock before the page loads. */
  clock?: boolean;
  viewport?: { width: number; height: number };
}

export interface OverlayLog {
  fetches: Array<{ url: string; method: string; at: number }>;
  sizes: Array<{ width: number; height: number }>;
}

/** Runs in the page after the fake bridge and before the page's scripts. */
function instrument(opts: { scale: number; availHeight: number | null; platform: string | null; lateBridge: boolean }) {
  const w = window as unknown as Record<string, unknown>;
  const log: OverlayLog = { fetches: [], sizes: [] };
  w.__overlayLog = log;
  const realFetch = window.fetch.bind(window);
  window.fetch = (input: RequestInfo | URL, init?: RequestInit) => {
    log.fetches.push({ url: String(input), method: init?.method ?? "GET", at: Date.now() });
    return realFetch(input, init);
  };
  if (opts.availHeight !== null) {
    Object.defineProperty(Screen.prototype, "availHeight", { configurable: true, get: () => opts.availHeight });
  }
  if (opts.platform !== null) {
    Object.defineProperty(Navigator.prototype, "platform", { configurable: true, get: () => opts.platform });
  }
  const bridge = w.__QLM_SHELL__ as { window?: Record<string, unknown> } | undefined;
  if (bridge?.window) {
    bridge.window.scaleFactor = () => Promise.resolve(opts.scale);
    bridge.window.innerSize = () =>
      Promise.resolve({ width: Math.round(innerWidth * opts.scale), height: Math.round(innerHeight * opts.scale) });
    bridge.window.setSize = (size: { width: number; height: number }) => {
      log.sizes.push(size);
      return Promise.resolve();
    };
  }
  if (opts.lateBridge && bridge) {
    // The page reads the bridge first when its script decides whether it runs in the shell.
    delete w.__QLM_SHELL__;
    let reads = 0;
    Object.defineProperty(window, "__QLM_SHELL__", { configurable: true, get: () => (reads++ === 0 ? undefined : bridge) });
  }
}

export interface Overlay {
  page: Page;
  errors: string[];
  /** Delivers game events, one "qlm://event" each, and lets the page settle. */
  emit(...events: object[]): Promise<void>;
  /** Delivers another event. */
  emitRaw(event: string, payload: unknown): Promise<void>;
  log(): Promise<OverlayLog>;
  /** Command names the page invoked, in order. */
  commands(...names: string[]): Promise<string[]>;
  commandArgs(name: string): Promise<Array<Record<string, unknown> | null>>;
  /** The box that carries zoom and opacity. */
  wrapper: Locator;
  close(): Promise<void>;
}

/** Lets the page run its queued tasks: renders, effects and the timers they arm. */
export const settle = (page: Page) => page.evaluate(settlePage);

export async function openOverlay(browser: Browser, opts: OverlayOptions = {}): Promise<Overlay> {
  const bridge: FakeBridgeOptions = { label: "main", answers: { ...defaultAnswers(), ...opts.answers } };
  const { page, errors } = await openPage(browser, "about:blank", bridge, opts.viewport ?? { width: 340, height: 760 });
  await page.addInitScript(instrument, {
    scale: opts.scale ?? 1,
    availHeight: opts.availHeight ?? null,
    platform: opts.platform ?? null,
    lateBridge: opts.lateBridge ?? false,
  });
  if (opts.clock) await page.clock.install({ time: 1_000_000 });
  await page.goto(inject("appUrl"));
  await page.locator("[data-view=main]").waitFor();
  if (opts.clock) await page.clock.pauseAt(1_002_000);
  await settle(page);

  const overlay: Overlay = {
    page,
    errors,
    async emit(...events) {
      for (const e of events) {
        await page.evaluate((payload) => (window as unknown as { __emit: (n: string, p: unknown) => void }).__emit("qlm://event", payload), e);
        await settle(page);
      }
    },
    async emitRaw(event, payload) {
      await page.evaluate(([n, p]) => (window as unknown as { __emit: (n: string, p: unknown) => void }).__emit(n as string, p), [event, payload]);
      await settle(page);
    },
    log: () => page.evaluate(() => (window as unknown as { __overlayLog: OverlayLog }).__overlayLog),
    async commands(...names) {
      const all = (await bridgeLog(page)).calls.map((c) => c.cmd);
      return names.length === 0 ? all : all.filter((c) => names.includes(c));
    },
    async commandArgs(name) {
      return (await bridgeLog(page)).calls.filter((c) => c.cmd === name).map((c) => c.args);
    },
    wrapper: page.locator("[data-view=main]"),
    close: () => page.context().close(),
  };
  return overlay;
}

/** Paths and queries the page fetched from the service, optionally under one path. */
export async function fetchedPaths(overlay: Overlay, prefix = "/api/v1/"): Promise<string[]> {
  const base = inject("fixtureUrl");
  return (await overlay.log()).fetches
    .filter((f) => f.url.startsWith(base + prefix))
    .map((f) => f.url.slice(base.length));
}

/** Makes the window the size the core would have given it, as the page asked or as a layout sets. */
export async function followWindowSize(overlay: Overlay, size?: { width: number; height: number }) {
  if (!size) {
    // the height fitting resizes in the next animation frame, after its window reads
    await overlay.page.evaluate(() => new Promise((r) => requestAnimationFrame(() => requestAnimationFrame(r))));
    await settle(overlay.page);
  }
  const target = size ?? (await overlay.log()).sizes.at(-1);
  if (target) await overlay.page.setViewportSize({ width: Math.round(target.width), height: Math.round(target.height) });
  await settle(overlay.page);
}

/** A screenshot of the window over a dark desktop-like background. */
export async function shot(overlay: Overlay, name: string) {
  const { page } = overlay;
  await page.evaluate(() => (document.documentElement.style.background = "#3a4350"));
  await screenshot(page, name);
  await page.evaluate(() => (document.documentElement.style.background = ""));
}

/** Every visible text of the page, one entry per text node, trimmed. */
export function pageTexts(page: Page): Promise<string[]> {
  return page.evaluate(() => {
    const out: string[] = [];
    const walker = document.createTreeWalker(document.body, NodeFilter.SHOW_TEXT);
    for (let n = walker.nextNode(); n; n = walker.nextNode()) {
      const t = n.textContent?.trim();
      if (t) out.push(t);
    }
    return out;
  });
}

interface Catalog {
  heroes: Array<{ card_id: string; name: string }>;
  trinkets: Array<{ name: string }>;
  anomalies: Array<{ name: string }>;
  pool: Array<{ name: string; card_id: string; dbf_id: number; tribes: string[] }>;
  comps: Array<{ slug: string; name: string; required_tribes: string[]; core_cards: Array<{ card_id: string; name: string }> }>;
  token: string;
}

export const fixtureCatalog = async (): Promise<Catalog> => (await fetch(`${inject("fixtureUrl")}/__fixture/catalog`)).json();

/**
 * Texts the page shows that are neither texts of uiTexts nor data (names of the fixture's cards,
 * heroes, comps, trinkets and anomalies, tribe labels, figures). Any such text is a stray word.
 */
export async function strayTexts(page: Page, extra: string[] = []): Promise<string[]> {
  const catalog = await fixtureCatalog();
  const known = new Set<string>([
    ...Object.entries(uiTexts).filter(([k]) => k !== "site").map(([, v]) => v),
    new URL(inject("fixtureUrl")).host,
    ...catalog.heroes.map((h) => h.name),
    ...catalog.trinkets.map((t) => t.name),
    ...catalog.anomalies.map((a) => a.name),
    ...catalog.pool.map((c) => c.name),
    ...catalog.comps.map((c) => c.name),
    ...["beast", "demon", "dragon", "elemental", "mech", "murloc", "naga", "pirate", "quilboar", "undead"].map(tribeLabel),
    ...Object.values(counterLabels),
    "·",
    ...extra,
  ]);
  const figure = new RegExp(`^(—|[A-Z?]|#\\d+|T\\d|[+]?\\d+(/[+]?\\d+)?|\\d+(\\.\\d+)?%?|[\\d,]+ ${uiTexts.games})$`);
  return (await pageTexts(page)).filter((t) => !known.has(t) && !figure.test(t));
}

/** Waits until the locator's element is in the page and visible. */
export const shown = async (l: Locator) => {
  await l.waitFor({ state: "visible" });
  expect(await l.isVisible()).toBe(true);
};
