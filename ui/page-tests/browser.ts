// Shared pieces of the browser tests: Debian's Chromium, a fake shell bridge installed before the
// page's scripts run, and the fixture service's test controls.
import { mkdir } from "node:fs/promises";
import { join } from "node:path";
import { chromium, type Browser, type Page, type Request } from "playwright-core";
import { afterAll, beforeAll, beforeEach, inject } from "vitest";
import type { RecordedRequest } from "../../tools/fixture-service/server.mjs";

export const chromiumFlags = [
  "--headless",
  "--no-sandbox",
  "--disable-gpu",
  "--disable-quic",
  "--no-first-run",
  "--disable-background-networking",
  "--disable-component-update",
  "--disable-sync",
];

export function launchChromium(): Promise<Browser> {
  return chromium.launch({ executablePath: "/usr/bin/chromium", headless: true, args: chromiumFlags });
}

/** How the fake bridge answers one command. */
export type FakeAnswer =
  | { value: unknown; delayMs?: number }
  | { error: string; delayMs?: number }
  // card_art_path: the cache path of the asked card, "{cardId}" replaced
  | { pathTemplate: string; delayMs?: number };

export interface FakeBridgeOptions {
  /** The window label; null publishes no window metadata at all. */
  label?: string | null;
  /** Reading the label throws. */
  labelThrows?: boolean;
  answers?: Record<string, FakeAnswer>;
  /** The shell refuses window drags and resizes. */
  refuseWindow?: boolean;
}

export interface BridgeLog {
  calls: Array<{ cmd: string; args: Record<string, unknown> | null }>;
  window: string[];
  /** Fresh paints the page asked for (apart from `window`: every change of the page asks for one). */
  repaints: number;
  inputRegions: unknown[];
}

/** Runs in the page before its scripts: defines window.__QLM_SHELL__ with the bridge's shape. */
export function fakeBridge(opts: FakeBridgeOptions & { localArtBase: string }) {
  const log: BridgeLog = { calls: [], window: [], repaints: 0, inputRegions: [] };
  const handlers: Record<string, Array<(payload: unknown) => void>> = {};
  const w = window as unknown as Record<string, unknown>;
  w.__bridgeLog = log;
  w.__emit = (event: string, payload: unknown) => (handlers[event] ?? []).forEach((h) => h(payload));
  const later = <T,>(ms: number | undefined, f: () => T) => new Promise<T>((r) => setTimeout(() => r(f()), ms ?? 0));
  const windowOp = (name: string) => {
    log.window.push(name);
    return opts.refuseWindow ? Promise.reject("window operation refused") : Promise.resolve();
  };
  const win = {
    startDragging: () => windowOp("startDragging"),
    startResizeDragging: (direction: string) => windowOp(`startResizeDragging:${direction}`),
    scaleFactor: () => Promise.resolve(1),
    innerSize: () => Promise.resolve({ width: window.innerWidth, height: window.innerHeight }),
    setSize: () => Promise.resolve(),
    repaint: () => {
      log.repaints++;
      return Promise.resolve();
    },
    setInputRegion: (rects: unknown) => {
      log.inputRegions.push(rects);
      return Promise.resolve();
    },
    label: opts.label ?? "",
  };
  if (opts.labelThrows) {
    Object.defineProperty(win, "label", {
      get() {
        throw new Error("label unavailable");
      },
    });
  }
  w.__QLM_SHELL__ = {
    invoke(cmd: string, args?: Record<string, unknown>) {
      log.calls.push({ cmd, args: args ?? null });
      const a = opts.answers?.[cmd];
      if (!a) return Promise.reject(`unknown command ${cmd}`);
      if ("error" in a) return later(a.delayMs, () => Promise.reject(a.error));
      if ("pathTemplate" in a) return later(a.delayMs, () => a.pathTemplate.replace("{cardId}", String(args?.cardId)));
      return later(a.delayMs, () => a.value);
    },
    listen(event: string, handler: (payload: unknown) => void) {
      (handlers[event] ??= []).push(handler);
      return Promise.resolve(() => {
        handlers[event] = (handlers[event] ?? []).filter((h) => h !== handler);
      });
    },
    window: opts.label === null ? undefined : win,
    // The real shell answers asset://localhost/<path>; a plain browser cannot load that, so the
    // fake points at the fixture service's stand-in pictures of cached files.
    convertFileSrc(path: string) {
      return `${opts.localArtBase}/${encodeURIComponent(path.split("/").pop() ?? "")}`;
    },
    // The real shell answers remote-image://localhost/<address>, which a plain browser cannot
    // load: the fake keeps the address, so the fixture service still sees each picture's request.
    remoteImageSrc(url: string) {
      return url;
    },
  };
}

/** What the fake bridge answers to the page's commands unless a test says otherwise. */
export const defaultAnswers = (): Record<string, FakeAnswer> => ({
  get_settings: { value: { frame: null, opacity: null, font_scale: null, overlay_token: null, sync_enabled: false } },
  get_sync_config: { value: { token: null, enabled: false } },
  set_settings: { value: null },
  set_sync_enabled: { value: null },
  begin_hero_pick_layout: { value: null },
  end_hero_pick_layout: { value: null },
  quit_app: { value: null },
  reset_frame: { value: null },
  open_account: { value: null },
  open_live_lobby: { value: null },
  open_comp_window: { value: null },
  open_pool_window: { value: null },
  card_art_path: { pathTemplate: "/cache/com.quillmoor.overlay/card-art/{cardId}.png" },
});

/** Lets the page run its queued tasks: renders, effects and the timers they arm. Runs in the page. */
export const settlePage = () =>
  new Promise<void>((done) => {
    const channel = new MessageChannel();
    let hops = 0;
    channel.port1.onmessage = () => (++hops < 10 ? channel.port2.postMessage(0) : done());
    channel.port2.postMessage(0);
  });

export interface OpenedPage {
  page: Page;
  /** Uncaught errors and unhandled rejections of the page. */
  errors: string[];
}

export async function openPage(
  browser: Browser,
  url: string,
  bridge?: FakeBridgeOptions,
  viewport = { width: 360, height: 640 },
): Promise<OpenedPage> {
  const context = await browser.newContext({ viewport });
  const page = await context.newPage();
  const errors: string[] = [];
  page.on("pageerror", (e) => errors.push(e.message));
  if (bridge) {
    await page.addInitScript(fakeBridge, { ...bridge, localArtBase: `${inject("fixtureUrl")}/__fixture/local-art` });
  }
  await page.goto(url);
  return { page, errors };
}

export const bridgeLog = (page: Page) => page.evaluate(() => (window as unknown as { __bridgeLog: BridgeLog }).__bridgeLog);

/** Saves a full-page screenshot into the test output, and returns it as PNG bytes. */
export async function screenshot(page: Page, name: string): Promise<Buffer> {
  const dir = inject("outputDir");
  await mkdir(dir, { recursive: true });
  return page.screenshot({ path: join(dir, `${name}.png`), fullPage: true, omitBackground: false });
}

/**
 * Resolves once the page's next request to `pathname` has ended: "answered" when its reply came
 * whole, "abandoned" when the page gave it up (or it failed) first.
 */
export function requestEnded(page: Page, pathname: string): Promise<"answered" | "abandoned"> {
  const isIt = (r: Request) => new URL(r.url()).pathname === pathname;
  const answered = page.waitForEvent("requestfinished", { predicate: isIt, timeout: 0 }).then(() => "answered" as const);
  const abandoned = page.waitForEvent("requestfailed", { predicate: isIt, timeout: 0 }).then(() => "abandoned" as const);
  // The waiter that loses fails when the page closes.
  answered.catch(() => {});
  abandoned.catch(() => {});
  return Promise.race([answered, abandoned]);
}

// ---- fixture service controls ----

async function control(path: string, init?: RequestInit) {
  const res = await fetch(`${inject("fixtureUrl")}${path}`, init);
  if (!res.ok) throw new Error(`fixture control ${path} → ${res.status}`);
  return res.json();
}

export const fixtureReset = () => control("/__fixture/reset", { method: "POST" });

/** Every answer to `path` waits until `fixtureRelease(path)` (or a reset): an answer that a test needs late. */
export const fixtureHold = (path: string) => control("/__fixture/hold", { method: "POST", body: JSON.stringify({ path }) });
export const fixtureRelease = (path: string) => control("/__fixture/release", { method: "POST", body: JSON.stringify({ path }) });

export const fixtureRequests = (pathPrefix?: string): Promise<RecordedRequest[]> =>
  control(`/__fixture/requests${pathPrefix ? `?path=${encodeURIComponent(pathPrefix)}` : ""}`);

export const fixtureOverride = (o: {
  path: string;
  prefix?: boolean;
  method?: string;
  status?: number;
  delayMs?: number;
  body?: unknown;
  times?: number;
  /** A mode of tools/fixture-service/malformed.mjs in which the statistics at `path` come broken. */
  malformed?: string;
}) => control("/__fixture/override", { method: "POST", body: JSON.stringify(o) });

/**
 * One Chromium for the calling test file, started before its first test and closed after its last;
 * unless `resetFixture` is false, the fixture service's recorded requests and overrides are cleared
 * before each test. Returns the running browser.
 */
export function useChromium(opts: { resetFixture?: boolean } = {}): () => Browser {
  let browser: Browser | undefined;
  beforeAll(async () => {
    browser = await launchChromium();
  });
  afterAll(async () => browser?.close());
  if (opts.resetFixture ?? true) {
    beforeEach(async () => {
      await fixtureReset();
    });
  }
  return () => {
    if (!browser) throw new Error("Chromium is not running");
    return browser;
  };
}
