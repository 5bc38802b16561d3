import type { Locator, Page } from "playwright-core";
import { beforeAll, describe, expect, inject, test } from "vitest";
import { compTierColor, tribeColor } from "../src/palette";
import { bridgeLog, openPage, screenshot, type OpenedPage, useChromium } from "./browser";
import { pngPixels } from "./window-frame";

const browser = useChromium({ resetFixture: false });
let shown: OpenedPage;
let page: Page;

const widgetsUrl = () => `${inject("harnessUrl")}?scene=widgets`;
const harnessLog = (p: Page = page) => p.evaluate(() => (window as unknown as { __harnessLog: string[] }).__harnessLog.slice());
const css = (l: Locator, ...props: string[]) =>
  l.evaluate((el, names) => {
    const s = getComputedStyle(el);
    return Object.fromEntries(names.map((n) => [n, s.getPropertyValue(n)]));
  }, props);
/** How the browser computes a CSS colour written another way. */
const resolveColor = (color: string) =>
  page.evaluate((c) => {
    const probe = document.createElement("span");
    probe.style.color = c;
    document.body.append(probe);
    const computed = getComputedStyle(probe).color;
    probe.remove();
    return computed;
  }, color);
const box = async (l: Locator) => (await l.boundingBox())!;
const byId = (id: string) => page.getByTestId(id);

// Colour and opacity changes ease over 0.15 s; measurements want the end state at once.
const withoutTransitions = (p: Page) => p.addStyleTag({ content: "*, *::before, *::after { transition: none !important; }" });

beforeAll(async () => {
  shown = await openPage(browser(), widgetsUrl(), { label: "main" }, { width: 480, height: 900 });
  page = shown.page;
  await byId("handles").waitFor();
});

test("buttons and handles ease their colour and opacity over 0.15 s", async () => {
  for (const l of [byId("handles").getByLabel("Drag handle"), byId("header-full").getByLabel("Compact"), byId("tribe-demon").getByRole("button")]) {
    expect(await css(l, "transition-duration", "transition-timing-function")).toEqual({
      "transition-duration": "0.15s",
      "transition-timing-function": "cubic-bezier(0.4, 0, 0.2, 1)",
    });
  }
  await withoutTransitions(page);
});

test("the painted widgets carry the theme's colours: hairlines, badge ground and ink, tribe dot, active filter edge", async () => {
  await page.evaluate(() => (document.body.style.background = "#3a4350"));
  const shot = pngPixels(await screenshot(page, "widgets"));
  await page.evaluate(() => (document.body.style.background = ""));
  const at = (x: number, y: number) => {
    const i = (Math.floor(y) * shot.width + Math.floor(x)) * 4;
    return hex(shot.rgba[i], shot.rgba[i + 1], shot.rgba[i + 2]);
  };
  /** The darkest pixel inside a box: a glyph's ink where it covers whole pixels. */
  const darkest = (b: { x: number; y: number; width: number; height: number }) => {
    let best: [number, number, number] = [255, 255, 255];
    for (let y = Math.ceil(b.y); y < Math.floor(b.y + b.height); y++) {
      for (let x = Math.ceil(b.x); x < Math.floor(b.x + b.width); x++) {
        const i = (y * shot.width + x) * 4;
        const rgb: [number, number, number] = [shot.rgba[i], shot.rgba[i + 1], shot.rgba[i + 2]];
        if (rgb[0] + rgb[1] + rgb[2] < best[0] + best[1] + best[2]) best = rgb;
      }
    }
    return hex(...best);
  };

  const footer = await box(byId("panel").locator("> div > div:last-child"));
  const panel = await box(byId("settings-rows").locator("> div"));
  const badge = await box(byId("badge-S").locator("span"));
  const dot = await box(byId("dot-pirate").locator("span"));
  const beast = await box(byId("tribe-beast").getByRole("button"));
  expect({
    footerEdge: at(footer.x + footer.width / 2, footer.y),
    panelEdge: at(panel.x + panel.width / 2, panel.y),
    badgeGround: at(badge.x + 2, badge.y + badge.height / 2),
    badgeInk: darkest(badge),
    dot: at(dot.x + dot.width / 2, dot.y + dot.height / 2),
    activeFilterEdge: at(beast.x + beast.width / 2, beast.y),
  }).toEqual({
    footerEdge: "#2d3139",
    panelEdge: "#2d3139",
    badgeGround: compTierColor("S"),
    badgeInk: "#111317",
    dot: tribeColor("pirate"),
    activeFilterEdge: tribeColor("beast"),
  });
});

const hex = (...rgb: number[]) => `#${rgb.map((v) => v.toString(16).padStart(2, "0")).join("")}`;

describe("the style sheet", () => {
  test("declares the theme tokens on the root element", async () => {
    const tokens = await page.evaluate(() => {
      const s = getComputedStyle(document.documentElement);
      const names = [
        "surface-high",
        "surface-low",
        "border-subtle",
        "text-main",
        "text-dim",
        "accent-gold",
        "accent-green",
        "rank-good",
        "rank-bad",
        "gold-ring",
        "gold-edge",
        "gold-wash",
        "buy-ring",
        "buy-glow",
        "input-error",
        "badge-ink",
      ];
      return {
        ...Object.fromEntries(names.map((n) => [n, s.getPropertyValue(`--color-${n}`).trim()])),
        radii: ["sm", "md", "lg"].map((r) => s.getPropertyValue(`--radius-${r}`).trim()),
        font: s.getPropertyValue("--font-sans").trim(),
      };
    });
    expect(tokens).toEqual({
      "surface-high": "#282a2e",
      "surface-low": "#1a1c20",
      "border-subtle": "#2d3139",
      "text-main": "#e2e2e8",
      "text-dim": "#d8c3ad",
      "accent-gold": "#ffc174",
      "accent-green": "#4edea3",
      "rank-good": "#4edea3",
      "rank-bad": "#ff938c",
      "gold-ring": "#ffc17466",
      "gold-edge": "#ffc17444",
      "gold-wash": "#ffc1741a",
      "buy-ring": "#ffe08a",
      "buy-glow": "#ffc174aa",
      "input-error": "#f43f5e",
      "badge-ink": "#111317",
      radii: ["4px", "6px", "8px"],
      font: '"Inter", ui-sans-serif, system-ui, sans-serif',
    });
  });

  test("the page rule: main text colour, transparent background, no margin, font features", async () => {
    for (const selector of ["html", "body", "#root"]) {
      const s = await css(page.locator(selector), "color", "background-color", "margin-top", "font-feature-settings", "text-rendering", "-webkit-font-smoothing");
      expect(s, selector).toEqual({
        color: "rgb(226, 226, 232)",
        "background-color": "rgba(0, 0, 0, 0)",
        "margin-top": "0px",
        "font-feature-settings": '"cv11", "ss01"',
        "text-rendering": "optimizelegibility",
        "-webkit-font-smoothing": "antialiased",
      });
    }
    expect(await css(byId("tabular"), "font-variant-numeric")).toEqual({ "font-variant-numeric": "tabular-nums" });
  });
});

describe("PanelBox and SectionTitle", () => {
  test("the panel's look, with the caller's style key winning", async () => {
    const panel = byId("panel").locator("> div");
    expect(await css(panel, "border-radius", "border-top", "background-color", "backdrop-filter", "box-shadow", "width")).toEqual({
      "border-radius": "6px",
      "border-top": "1px solid rgb(45, 49, 57)",
      "background-color": "rgba(30, 32, 36, 0.95)",
      "backdrop-filter": "blur(10px)",
      "box-shadow": "rgba(255, 193, 116, 0.4) 0px 0px 0px 1px",
      width: "300px",
    });
    expect(await css(byId("header-full").locator("> div"), "box-shadow")).toEqual({ "box-shadow": "rgba(0, 0, 0, 0.4) 0px 8px 24px 0px" });
  });

  test("the section title is small, bold, upper-case, spaced, dim at 80 %", async () => {
    const title = byId("panel").getByText("Tribes in lobby");
    expect(await css(title, "font-size", "font-weight", "text-transform", "letter-spacing", "color", "margin-bottom")).toEqual({
      "font-size": "10px",
      "font-weight": "700",
      "text-transform": "uppercase",
      "letter-spacing": "1.4px",
      color: await resolveColor("color-mix(in oklab, #d8c3ad 80%, transparent)"),
      "margin-bottom": "6px",
    });
  });
});

describe("HeaderBar", () => {
  test("with every handler: brand, state, turn, then reload, settings, compact and quit, each calling its own", async () => {
    const header = byId("header-full");
    const buttons = header.getByRole("button");
    expect(await buttons.evaluateAll((els) => els.map((e) => [e.getAttribute("aria-label"), e.getAttribute("title")]))).toEqual([
      ["Reload", "Reload overlay"],
      ["Settings", "Settings"],
      ["Compact", "Compact"],
      ["Quit", "Quit Quillmoor"],
    ]);
    const wide = byId("header-wide").getByRole("button");
    for (const b of await wide.all()) expect(await box(b)).toMatchObject({ width: 20, height: 20 });
    expect(await header.locator("span", { hasText: "T4" }).count()).toBe(1);
    const brand = header.getByText("Quillmoor", { exact: true });
    expect(await brand.innerText()).toBe("QUILLMOOR");
    expect(await css(brand, "color", "font-size", "font-weight", "letter-spacing")).toEqual({
      color: "rgb(255, 193, 116)",
      "font-size": "11px",
      "font-weight": "700",
      "letter-spacing": "1.1px",
    });
    const before = (await harnessLog()).length;
    for (const label of ["Reload", "Settings", "Compact", "Quit"]) await header.getByLabel(label, { exact: true }).click();
    expect((await harnessLog()).slice(before)).toEqual(["reload", "settings", "compact", "quit"]);
  });

  test("in the 300 px lobby panel every item stays inside the panel, buttons included", async () => {
    const panel = await box(byId("header-full").locator("> div"));
    const items = await byId("header-full")
      .locator("> div > div > *, button")
      .evaluateAll((els) => els.map((e) => [e.getBoundingClientRect().left, e.getBoundingClientRect().right]));
    expect(items.length).toBe(9);
    for (const [left, right] of items) {
      expect(left).toBeGreaterThanOrEqual(panel.x + 1);
      expect(right).toBeLessThanOrEqual(panel.x + panel.width - 1);
    }
    const texts = await byId("header-full").innerText();
    expect(texts.replace(/\s+/g, " ").trim()).toBe("QUILLMOOR LOBBY T4");
  });

  test("with only onCompact: the compact button alone, no turn text", async () => {
    const header = byId("header-compact-only");
    expect(await header.getByRole("button").evaluateAll((els) => els.map((e) => e.getAttribute("aria-label")))).toEqual(["Compact"]);
    expect(await header.innerText()).toMatch(/^QUILLMOOR\s*MATCH END$/);
  });

  test("the quit button turns rose under the pointer", async () => {
    const quit = byId("header-full").getByLabel("Quit", { exact: true });
    await quit.hover();
    expect((await css(quit, "color")).color).toBe(await resolveColor("oklch(81% .117 11.638)"));
    expect((await css(quit, "background-color"))["background-color"]).toBe(
      await resolveColor("color-mix(in oklab, oklch(64.5% .246 16.439) 25%, transparent)"),
    );
    await page.mouse.move(0, 0);
  });
});

describe("StatusPill", () => {
  test("without onExpand a click does nothing; with it the click expands", async () => {
    const before = (await harnessLog()).length;
    await byId("pill-idle").getByRole("button").click();
    expect((await harnessLog()).slice(before)).toEqual([]);
    await byId("pill-expand").getByRole("button").click({ position: { x: 60, y: 10 } });
    expect((await harnessLog()).slice(before)).toEqual(["expand"]);
  });

  test("a pill with a pulsing green dot and upper-case status", async () => {
    const pill = byId("pill-idle").getByRole("button");
    expect((await pill.innerText()).replace(/\s+/g, " ")).toBe("QUILLMOOR IDLE · NOT IN MATCH");
    expect(await css(pill, "border-radius", "padding-left", "padding-right", "padding-top", "background-color")).toEqual({
      "border-radius": "3.35544e+07px",
      "padding-left": "8px",
      "padding-right": "12px",
      "padding-top": "6px",
      "background-color": "rgba(30, 32, 36, 0.92)",
    });
    const dot = pill.locator(".animate-pulse");
    expect(await css(dot, "width", "background-color", "animation-name", "animation-duration", "animation-timing-function")).toEqual({
      width: "6px",
      "background-color": "rgb(78, 222, 163)",
      "animation-name": "pulse",
      "animation-duration": "4s",
      // stepped, so that a page drawn in software does not repaint it at the frame rate
      "animation-timing-function": "steps(1)",
    });
  });
});

describe("tribes, tiers and badges", () => {
  test.each([
    ["beast", "Beast", "rgb(34, 197, 94)"],
    ["mechanical", "Mech", "rgb(100, 116, 139)"],
    ["mech", "Mech", "rgb(100, 116, 139)"],
    ["kobold", "Kobold", "rgb(216, 195, 173)"],
  ])("chip %s reads %s in its colour with tinted border and background", async (race, label, color) => {
    const chip = byId(`chip-${race}`).locator("> span");
    expect(await chip.innerText()).toBe(label);
    const [r, g, b] = color.match(/\d+/g)!;
    expect(await css(chip, "border-top-color", "background-color", "padding-top", "padding-left", "border-radius")).toEqual({
      "border-top-color": `rgba(${r}, ${g}, ${b}, 0.333)`,
      "background-color": `rgba(${r}, ${g}, ${b}, 0.094)`,
      "padding-top": "3px",
      "padding-left": "6px",
      "border-radius": "4px",
    });
    expect((await css(chip.locator("span").first(), "background-color"))["background-color"]).toBe(color);
  });

  test.each([
    ["S", "S", "rgb(78, 222, 163)"],
    ["A", "A", "rgb(255, 193, 116)"],
    ["B", "B", "rgb(216, 195, 173)"],
    ["X", "X", "rgb(100, 116, 139)"],
    ["none", "?", "rgb(100, 116, 139)"],
  ])("tier badge %s shows %s on %s", async (id, text, color) => {
    const badge = byId(`badge-${id}`).locator("> span");
    expect(await badge.innerText()).toBe(text);
    expect(await css(badge, "background-color", "color", "font-weight", "width", "height")).toEqual({
      "background-color": color,
      color: "rgb(17, 19, 23)",
      "font-weight": "900",
      width: "18px",
      height: "18px",
    });
  });

  test("tribe dots carry the label as tooltip", async () => {
    expect(await byId("dot-pirate").locator("span").getAttribute("title")).toBe("Pirate");
    expect((await css(byId("dot-kobold").locator("span"), "background-color"))["background-color"]).toBe("rgb(216, 195, 173)");
  });

  test("tribe filters: active in the tribe's colour, inactive faded; the All button has no dot", async () => {
    const active = byId("tribe-beast").getByRole("button");
    const inactive = byId("tribe-demon").getByRole("button");
    expect(await active.getAttribute("aria-pressed")).toBe("true");
    expect(await css(active, "border-top-color", "background-color", "opacity")).toEqual({
      "border-top-color": "rgb(34, 197, 94)",
      "background-color": "rgba(34, 197, 94, 0.157)",
      opacity: "1",
    });
    expect(await css(inactive, "border-top-color", "background-color", "opacity")).toEqual({
      "border-top-color": "rgb(45, 49, 57)",
      "background-color": "rgba(0, 0, 0, 0)",
      opacity: "0.6",
    });
    expect(await byId("tribe-all").locator(".rounded-full").count()).toBe(0);
    expect(await byId("tribe-demon").locator(".rounded-full").count()).toBe(1);
    await inactive.click();
    await page.waitForFunction(() => document.querySelector("[data-testid=tribe-demon] button")!.getAttribute("aria-pressed") === "true");
    expect(await active.getAttribute("aria-pressed")).toBe("false");
  });

  test.each([
    [3, "rgb(255, 215, 0)", "rgb(255, 215, 0)"],
    [0, "rgb(216, 195, 173)", "rgb(226, 226, 232)"], // no table entry: dim border, inherited text
    [8, "rgb(216, 195, 173)", "rgb(226, 226, 232)"],
  ])("active tier filter T%s: border %s, text %s", async (tier, border, text) => {
    await page.reload();
    await byId(`tier-${tier}`).waitFor();
    await withoutTransitions(page);
    if (tier === 0) await byId("tier-0").getByRole("button").click();
    const button = byId(`tier-${tier}`).getByRole("button");
    await page.waitForFunction((el) => el!.getAttribute("aria-pressed") === "true", await button.elementHandle());
    expect(await button.innerText()).toBe(`T${tier}`);
    expect((await css(button, "border-top-color"))["border-top-color"]).toBe(border);
    expect((await css(button.locator("span"), "color", "font-weight")).color).toBe(text);
  });
});

describe("settings rows", () => {
  test("the slider reports numbers and shows the caller's display", async () => {
    const slider = page.getByRole("slider", { name: "Opacity" });
    expect(await slider.evaluate((e: HTMLInputElement) => [e.min, e.max, e.step, e.value])).toEqual(["0.5", "1", "0.05", "0.95"]);
    expect((await css(slider, "accent-color"))["accent-color"]).toBe("rgb(255, 193, 116)");
    const before = (await harnessLog()).length;
    await slider.fill("0.75");
    expect((await harnessLog()).slice(before)).toEqual(["opacity:0.75"]);
    expect(await byId("settings-rows").getByText("75%").count()).toBe(1);
  });

  test("the switch: role, state, track and knob, and a click asks for the opposite", async () => {
    const sw = page.getByRole("switch", { name: "Push live state to website" });
    expect(await sw.getAttribute("aria-checked")).toBe("false");
    expect(await box(sw)).toMatchObject({ width: 28, height: 16 });
    expect((await css(sw, "background-color"))["background-color"]).toBe("rgb(26, 28, 32)");
    const knobOffset = async (s: Locator) => {
      const [track, knob] = [await box(s), await box(s.locator("span"))];
      return [knob.x - track.x, knob.y - track.y, knob.width];
    };
    expect(await knobOffset(sw)).toEqual([2, 2, 12]);
    const before = (await harnessLog()).length;
    await sw.click();
    expect((await harnessLog()).slice(before)).toEqual(["switch:true"]);
    await page.waitForFunction(() => document.querySelector("[role=switch]")!.getAttribute("aria-checked") === "true");

    const on = page.getByRole("switch", { name: "Web sync" });
    expect(await knobOffset(on)).toEqual([14, 2, 12]);
    expect((await css(on, "background-color"))["background-color"]).toBe("rgb(255, 193, 116)");
    await on.click();
    expect((await harnessLog()).slice(-1)).toEqual(["switch-on"]);
  });
});

describe("window handles", () => {
  test("the drag handle: six 3 px dots, and a press asks the shell to drag without selecting", async () => {
    const handle = byId("handles").getByLabel("Drag handle");
    expect(await handle.getAttribute("title")).toBe("Drag to move");
    const dots = await handle.locator("span").evaluateAll((els) => els.map((e) => [e.getBoundingClientRect().width, e.getBoundingClientRect().height]));
    expect(dots).toEqual(Array(6).fill([3, 3]));
    expect(await css(handle, "opacity", "cursor", "padding-left")).toEqual({ opacity: "0.4", cursor: "grab", "padding-left": "4px" });
    const prevented = page.evaluate(
      () =>
        new Promise<boolean>((resolve) =>
          document.addEventListener("mousedown", (e) => resolve(e.defaultPrevented), { once: true }),
        ),
    );
    const b = await box(handle);
    await page.mouse.move(b.x + b.width / 2, b.y + b.height / 2);
    await page.mouse.down();
    await page.mouse.up();
    expect(await prevented).toBe(true);
    expect((await bridgeLog(page)).window.slice(-1)).toEqual(["startDragging"]);
  });

  test("the resize grip sits in its container's bottom-right corner and asks for a south-east resize", async () => {
    const container = byId("grip-box");
    const grip = container.getByLabel("Resize handle");
    expect(await grip.getAttribute("title")).toBe("Drag to resize");
    const [c, g] = [await box(container), await box(grip)];
    expect(c.x + c.width - (g.x + g.width)).toBeCloseTo(1, 0); // inside the 1 px dashed border
    expect(c.y + c.height - (g.y + g.height)).toBeCloseTo(1, 0);
    expect(await css(grip, "cursor", "opacity")).toEqual({ cursor: "se-resize", opacity: "0.4" });
    await grip.dispatchEvent("mousedown");
    expect((await bridgeLog(page)).window.slice(-1)).toEqual(["startResizeDragging:SouthEast"]);
  });

  test("the site footer: gold dot, the service host, and a resize grip", async () => {
    const footer = byId("panel").locator("> div > div").last();
    expect(await footer.innerText()).toBe(new URL(inject("fixtureUrl")).host);
    expect(await footer.getByLabel("Resize handle").count()).toBe(1);
    expect((await css(footer, "border-top-color"))["border-top-color"]).toBe("rgb(45, 49, 57)");
  });

  test("refused drags and a page without the shell are silent", async () => {
    const refused = await openPage(browser(), widgetsUrl(), { label: "main", refuseWindow: true });
    await refused.page.getByTestId("handles").getByLabel("Drag handle").dispatchEvent("mousedown");
    await refused.page.getByTestId("handles").getByLabel("Resize handle").dispatchEvent("mousedown");
    expect((await bridgeLog(refused.page)).window).toEqual(["startDragging", "startResizeDragging:SouthEast"]);

    const plain = await openPage(browser(), widgetsUrl());
    await plain.page.getByTestId("handles").getByLabel("Drag handle").dispatchEvent("mousedown");
    await plain.page.getByTestId("handles").getByLabel("Resize handle").dispatchEvent("mousedown");
    await refused.page.evaluate(() => new Promise((r) => setTimeout(r, 50)));
    expect(refused.errors).toEqual([]);
    expect(plain.errors).toEqual([]);
    expect(shown.errors).toEqual([]);
  });
});
