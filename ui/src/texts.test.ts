import { expect, test } from "vitest";
import { hostOf, serviceBaseUrl } from "./config";
import { counterLabels, uiTexts } from "./texts";

// The views' own sources (tests and this table left out).
const viewSources = Object.entries(
  import.meta.glob<string>(["./*.ts", "./*.tsx", "!./*.test.*", "!./texts.ts"], { query: "?raw", import: "default", eager: true }),
);

test("every text is one a view shows: each key is read by some view's source", () => {
  expect(viewSources.map(([path]) => path)).toContain("./main-overlay.tsx");
  const read = new Set(viewSources.flatMap(([, source]) => [...source.matchAll(/\buiTexts\.(\w+)/g)].map((m) => m[1])));
  const unread = Object.keys(uiTexts).filter((key) => !read.has(key));
  expect(unread).toEqual([]);
});

test("the site is the service host without scheme", () => {
  expect(uiTexts.site).toBe(new URL(serviceBaseUrl).host);
  expect(uiTexts.site).not.toMatch(/[/:]{2}|\/$/);
});

test("the typographic characters are the single code points, not look-alikes", () => {
  const all = Object.values(uiTexts).join("\n");
  expect(all).not.toMatch(/\.\.\.|--|’/);
  expect(uiTexts.idle).toBe("Idle \u00b7 not in match");
  expect(uiTexts.rankedThisLobby).toBe("Ranked \u00b7 this lobby");
  expect(uiTexts.detecting.endsWith("\u2026")).toBe(true);
  expect(uiTexts.loading.endsWith("\u2026")).toBe(true);
  expect(uiTexts.syncLive.endsWith("\u2026")).toBe(true);
  expect(uiTexts.offline).toContain(" \u2014 ");
  expect(uiTexts.pasteTokenHint).toContain(" \u2014 if the connect link didn't");
});

test("counterLabels names each of the parser's six counter kinds", () => {
  expect(Object.keys(counterLabels).sort()).toEqual(
    ["beetles", "blood_gem", "elemental_shop_buff", "multi_race_shop_buff", "shop_buff", "undead_attack"],
  );
});

test.each([
  ["https://quillmoor.app", "quillmoor.app"],
  ["http://127.0.0.1:47831", "127.0.0.1:47831"],
  ["https://stats.example.org/base", "stats.example.org"],
])("hostOf(%s) is %s", (address, host) => expect(hostOf(address)).toBe(host));
