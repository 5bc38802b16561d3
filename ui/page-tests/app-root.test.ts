import { readdir, readFile } from "node:fs/promises";
import { join } from "node:path";
import { describe, expect, inject, test } from "vitest";
import { uiTexts } from "../src/texts";
import { openPage, screenshot, type FakeBridgeOptions, useChromium } from "./browser";

const browser = useChromium({ resetFixture: false });

describe("the built page", () => {
  test("is index.html with one hashed script module and one hashed style sheet", async () => {
    const dir = inject("appDir");
    expect((await readdir(dir)).sort()).toEqual(["assets", "index.html"]);
    const assets = await readdir(join(dir, "assets"));
    expect(assets).toHaveLength(2);
    const script = assets.find((a) => a.endsWith(".js"));
    const sheet = assets.find((a) => a.endsWith(".css"));
    expect(script).toMatch(/^index-[\w-]{8,}\.js$/);
    expect(sheet).toMatch(/^index-[\w-]{8,}\.css$/);

    const html = await readFile(join(dir, "index.html"), "utf8");
    expect(html).toMatch(/<html lang="en">/);
    expect(html).toMatch(/<meta charset="UTF-8"/);
    expect(html).toMatch(/<meta name="viewport" content="width=device-width, initial-scale=1.0"/);
    expect(html).toMatch(/<title>Quillmoor<\/title>/);
    expect(html).toContain(`<script type="module" crossorigin src="/assets/${script}"></script>`);
    expect(html).toContain(`<link rel="stylesheet" crossorigin href="/assets/${sheet}">`);
    expect(html.match(/<script/g)).toHaveLength(1);
    expect(html).toMatch(/<body>\s*<div id="root"><\/div>\s*<\/body>/);
  });
});

describe("AppRoot routing in a real browser", () => {
  // label: undefined = no bridge at all (plain browser)
  const cases: Array<[string, string | null | undefined, string, string, string | null]> = [
    ["plain browser, no query", undefined, "", "main", null],
    ["plain browser, ?comp=<slug>", undefined, "?comp=beast-deathrattle", "comp", "beast-deathrattle"],
    ["plain browser, ?comp= (empty slug)", undefined, "?comp=", "comp", ""],
    ["plain browser, ?pool=1", undefined, "?pool=1", "pool", null],
    ["plain browser, ?pool=0 still the pool", undefined, "?pool=0", "pool", null],
    ["comp and pool keys: the comp window", undefined, "?pool=1&comp=x", "comp", "x"],
    ["label comp without a slug", "comp", "", "comp", null],
    ["label pool", "pool", "", "pool", null],
    ["label pool with a comp key", "pool", "?comp=a%20b", "comp", "a b"],
    ["label main", "main", "", "main", null],
    ["an unknown label", "settings", "", "main", null],
    ["a bridge without window metadata", null, "", "main", null],
  ];

  test.each(cases)("%s", async (_name, label, query, view, slug) => {
    const bridge: FakeBridgeOptions | undefined = label === undefined ? undefined : { label };
    const { page, errors } = await openPage(browser(), `${inject("appUrl")}${query}`, bridge);
    const shown = page.locator("[data-view]");
    await shown.waitFor();
    expect(await shown.getAttribute("data-view")).toBe(view);
    expect(await shown.getAttribute("data-slug")).toBe(slug === null ? null : slug);
    expect(await page.locator("#root > *").count()).toBe(1);
    expect(errors).toEqual([]);
    await page.context().close();
  });

  test("a label that cannot be read counts as no label", async () => {
    const { page, errors } = await openPage(browser(), `${inject("appUrl")}?pool=1`, { labelThrows: true, label: "comp" });
    await page.locator("[data-view]").waitFor();
    expect(await page.locator("[data-view]").getAttribute("data-view")).toBe("pool");
    expect(errors).toEqual([]);
    await page.context().close();
  });

  test("the choice is made once: changing the address afterwards does not switch views", async () => {
    const { page } = await openPage(browser(), `${inject("appUrl")}?pool=1`, { label: "" });
    await page.locator("[data-view=pool]").waitFor();
    await page.evaluate(() => history.pushState(null, "", "?comp=x"));
    await page.evaluate(() => new Promise(requestAnimationFrame));
    expect(await page.locator("[data-view]").getAttribute("data-view")).toBe("pool");
    await page.context().close();
  });

  test.each([
    ["main", "", "main"],
    // a comp the service does not know: a loaded comp shows the service's own names and numbers
    ["comp", "?comp=no-such-comp", "comp"],
    ["pool", "?pool=1", "pool"],
  ])("the %s view shows only texts of uiTexts", async (name, query, view) => {
    const { page } = await openPage(browser(), `${inject("appUrl")}${query}`, { label: view });
    await page.locator(`[data-view=${view}]`).waitFor();
    const texts: string[] = await page.evaluate(() => {
      const out: string[] = [];
      const walker = document.createTreeWalker(document.body, NodeFilter.SHOW_TEXT);
      for (let n = walker.nextNode(); n; n = walker.nextNode()) {
        const t = n.textContent?.trim();
        if (t) out.push(t);
      }
      return out;
    });
    const site = new URL(inject("fixtureUrl")).host;
    const known = new Set<string>([...Object.entries(uiTexts).filter(([k]) => k !== "site").map(([, v]) => v), site]);
    expect(texts.length).toBeGreaterThan(0);
    for (const t of texts) expect(known, `"${t}" is not a uiTexts text`).toContain(t);
    await screenshot(page, `view-${name}`);
    await page.context().close();
  });
});
