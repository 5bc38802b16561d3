// The main overlay at the edges of what its window can show, judged by the window's pixels: the
// hairlines of the look stay drawn at every zoom, and a view taller than the window's height cap
// scrolls inside its panel, with the drawn scrollbar, while the page itself never scrolls.
import { describe, expect, test } from "vitest";
import { useEngine } from "./engines";
import { pngPixels } from "./window-frame";
import { openWindowOverlay, type WindowOverlay } from "./window-overlay";

const engine = useEngine();
const lane = () => engine().name;

const toLobby = [
  { type: "game_start", seed: null },
  { type: "hero_picked", card_id: "BG_HERO_102" },
  { type: "tech_level", level: 6 },
  { type: "shop_changed", card_ids: ["BG24_110", "BG25_111", "BG26_120"] },
];
const settingsWith = (fontScale: number) => ({ get_settings: { value: { opacity: 1, font_scale: fontScale } } });

interface Box {
  left: number;
  top: number;
  right: number;
  bottom: number;
}

/**
 * Boxes of elements in window pixels, `null` for a selector that matches nothing. Inside the zoomed
 * view WebKitGTK gives an element's box in the element's own px and Chromium in window pixels:
 * the unzoomed box around the view, against the view's own box, tells which.
 */
function boxes(o: WindowOverlay, selectors: Record<string, string>): Promise<Record<string, Box | null>> {
  return o.frame.evaluate((all) => {
    const view = document.querySelector("[data-view=main]") as HTMLElement;
    const perPx = view.parentElement!.getBoundingClientRect().height / view.getBoundingClientRect().height;
    const out: Record<string, Box | null> = {};
    for (const [name, selector] of Object.entries(all)) {
      const el = document.querySelector(selector);
      const r = el?.getBoundingClientRect();
      out[name] = r ? { left: r.left * perPx, top: r.top * perPx, right: r.right * perPx, bottom: r.bottom * perPx } : null;
    }
    return out;
  }, selectors);
}

/** The pixels of a screenshot inside `box` (window pixels, whole ones only) that `keep` accepts. */
function pixelsWhere(png: Buffer, box: Box, keep: (rgb: [number, number, number]) => boolean): number {
  const { width, height, rgba } = pngPixels(png);
  let n = 0;
  for (let y = Math.max(0, Math.ceil(box.top)); y < Math.min(height, Math.floor(box.bottom)); y++) {
    for (let x = Math.max(0, Math.ceil(box.left)); x < Math.min(width, Math.floor(box.right)); x++) {
      const i = (y * width + x) * 4;
      if (keep([rgba[i], rgba[i + 1], rgba[i + 2]])) n++;
    }
  }
  return n;
}

const near = (a: [number, number, number], b: [number, number, number], by = 4) => a.every((v, i) => Math.abs(v - b[i]) <= by);
const borderSubtle: [number, number, number] = [0x2d, 0x31, 0x39];

describe("hairlines", () => {
  // The header's separator, between the brand and "LOBBY", is 1 px wide and 12 px high.
  test.each([
    [0.9, 306],
    [1, 240],
    [1, 340],
    [1.3, 442],
  ])("at the setting %s in a window %i px wide the header's separator is drawn", async (fontScale, width) => {
    const o = await openWindowOverlay(engine(), { size: { width, height: 500 }, answers: settingsWith(fontScale) });
    await o.emit(...toLobby);
    await o.waitFor("[data-action=open-pool]");
    const zoom = (await o.measure()).zoom;
    const b = await boxes(o, {
      header: "[data-header]",
      brand: "[data-header] > :nth-child(2)",
      state: "[data-header] [data-state]",
    });
    const png = await o.shot(`${lane()}-hairline-${fontScale}-${width}`);
    // Between the brand and the state text, above the header's own bottom border.
    const between = { left: b.brand!.right, right: b.state!.left, top: b.header!.top, bottom: b.header!.bottom - 2 };
    const drawn = pixelsWhere(png, between, (rgb) => near(rgb, borderSubtle));
    // 12 px at the zoom, less a pixel at each end for antialiasing
    expect(drawn, `zoom ${zoom}: pixels of the separator in ${JSON.stringify(between)}`).toBeGreaterThanOrEqual(Math.floor(12 * zoom) - 2);
    await o.close();
  });
});

describe("a view taller than the window can be", () => {
  test("at 130 % on a 600 px screen the lobby scrolls inside its panel, to its footer and grip", async () => {
    const o = await openWindowOverlay(engine(), { size: { width: 442, height: 500 }, availHeight: 600, answers: settingsWith(1.3) });
    await o.emit(...toLobby);
    await o.waitFor("[data-action=open-pool]");
    const m = await o.measure();
    // The window takes the height cap, the screen less 40 px (less the pixel the view's room is
    // rounded down by).
    expect([m.width, m.zoom]).toEqual([442, 1.3]);
    expect(m.height).toBeLessThanOrEqual(560);
    expect(m.height).toBeGreaterThanOrEqual(558);
    const scroll = () =>
      o.frame.evaluate(() => {
        const panel = document.querySelector("[data-panel=lobby]")!.parentElement!;
        const page = document.scrollingElement!;
        return {
          page: { scrollHeight: page.scrollHeight, clientHeight: page.clientHeight },
          panel: { scrollHeight: panel.scrollHeight, clientHeight: panel.clientHeight, scrollTop: panel.scrollTop },
        };
      });
    const before = await scroll();
    // The page itself has nothing to scroll, so the engine's own scrollbar has nothing to show;
    // the panel holds more than it shows.
    expect(before.page.scrollHeight, JSON.stringify(before)).toBeLessThanOrEqual(before.page.clientHeight);
    expect(before.panel.scrollHeight, JSON.stringify(before)).toBeGreaterThan(before.panel.clientHeight + 50);

    await o.frame.evaluate(() => {
      const panel = document.querySelector("[data-panel=lobby]")!.parentElement!;
      panel.scrollTop = panel.scrollHeight;
    });
    await o.fitted();
    const after = await scroll();
    expect(after.panel.scrollTop + after.panel.clientHeight, JSON.stringify(after)).toBeGreaterThanOrEqual(after.panel.scrollHeight - 1);
    expect(after.page, "the window's height stays").toEqual(before.page);

    const b = await boxes(o, { panel: ":has(> [data-panel=lobby])", grip: "[aria-label='Resize handle']" });
    const panel = b.panel!;
    // The footer's grip is in the window, inside the panel's box, at its bottom.
    expect(b.grip!.bottom, JSON.stringify(b)).toBeLessThanOrEqual(panel.bottom + 0.5);
    expect(b.grip!.top, JSON.stringify(b)).toBeGreaterThanOrEqual(panel.bottom - 30);
    expect(panel.bottom, JSON.stringify(panel)).toBeLessThanOrEqual(m.height);

    const png = await o.shot(`${lane()}-lobby-1.3-scrolled-to-its-end`);
    // The drawn scrollbar's thumb lies inside the panel, along its right edge (4 px at the zoom,
    // inside the 1 px border); headless Chromium draws no scrollbars. Nothing right of the panel
    // is lighter than the page's ground.
    if (lane() === "webkitgtk") {
      const thumb = { left: panel.right - 1.3 - 4 * 1.3, right: panel.right - 1.3, top: panel.top, bottom: panel.bottom };
      expect(pixelsWhere(png, thumb, (rgb) => near(rgb, borderSubtle, 6)), "the thumb's pixels").toBeGreaterThan(50);
    }
    const groundLight = 0x50; // the lightest channel of the test page's ground, #3a4350
    const beside = { left: panel.right + 1, right: m.width, top: 0, bottom: m.height };
    expect(pixelsWhere(png, beside, (rgb) => Math.max(...rgb) > groundLight + 8), "light pixels right of the panel").toBe(0);
    await o.close();
  });
});
