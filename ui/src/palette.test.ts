import { describe, expect, test } from "vitest";
import {
  compTierColor,
  formatPercent,
  placementColor,
  tierBorderColor,
  tierBorderColors,
  tierTextColor,
  tierTextColors,
  tribeColor,
  tribeColors,
  tribeLabel,
} from "./palette";

describe("tribeLabel", () => {
  test.each([
    ["beast", "Beast"],
    ["mechanical", "Mech"],
    ["mech", "Mech"],
    ["all", "All"],
    ["neutral", "Neutral"],
    ["kobold", "Kobold"],
    ["eLEMENTAL", "ELEMENTAL"],
    ["", ""],
  ])("%s reads %s", (key, label) => expect(tribeLabel(key)).toBe(label));
});

describe("formatPercent", () => {
  test.each<[number | null | undefined, string]>([
    [null, "—"],
    [undefined, "—"],
    [0, "0%"],
    [1, "100%"],
    [0.5, "50%"],
    [0.125, "13%"],
    [0.124, "12%"],
    [0.285, "29%"], // a half stored as 28.4999… in binary still rounds up
    [0.0049, "0%"],
    [0.005, "1%"],
  ])("%s gives %s", (rate, text) => expect(formatPercent(rate)).toBe(text));
});

describe("placementColor", () => {
  test.each([
    [1, "#4edea3"],
    [3.79, "#4edea3"],
    [3.8, "#f59e0b"],
    [4.8, "#f59e0b"],
    [4.81, "#ff938c"],
    [8, "#ff938c"],
  ])("%s gives %s", (avg, color) => expect(placementColor(avg)).toBe(color));
});

describe("compTierColor", () => {
  test.each<[string | null | undefined, string]>([
    ["S", "#4edea3"],
    ["A", "#ffc174"],
    ["B", "#d8c3ad"],
    ["C", "#64748b"],
    ["s", "#64748b"],
    ["", "#64748b"],
    [null, "#64748b"],
  ])("%s gives %s", (letter, color) => expect(compTierColor(letter)).toBe(color));
});

describe("table lookups with fallbacks", () => {
  test("a tribe missing from the table, or inherited from Object, gets the dim colour", () => {
    expect(tribeColor("kobold")).toBe("#d8c3ad");
    expect(tribeColor("constructor")).toBe("#d8c3ad");
    expect(tribeColor(null)).toBe("#d8c3ad");
    expect(tribeColor("mechanical")).toBe(tribeColor("mech"));
  });

  test("tiers outside 1 to 7 have a dim border and no text colour", () => {
    expect([0, 8, -1].map(tierBorderColor)).toEqual(["#d8c3ad", "#d8c3ad", "#d8c3ad"]);
    expect([0, 8].map(tierTextColor)).toEqual([undefined, undefined]);
    expect(tierBorderColor(7)).toBe("#9966cc");
    expect(tierTextColor(1)).toBe("#e69d5c");
  });

  test("every table colour is # and six hex digits, so a two-digit alpha can be appended", () => {
    const all = [...Object.values(tribeColors), ...Object.values(tierBorderColors), ...Object.values(tierTextColors)];
    for (const c of all) expect(c).toMatch(/^#[0-9a-f]{6}$/);
  });
});
