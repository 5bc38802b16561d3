import { render } from "@testing-library/react";
import { describe, expect, test } from "vitest";
import { chooseView, type ViewChoice } from "./app-root";

describe("chooseView", () => {
  test.each<[string, string, string, ViewChoice]>([
    ["label comp without a comp key waits for a slug", "", "comp", { view: "comp", initialSlug: null }],
    ["an empty comp value is the empty slug", "?comp=", "", { view: "comp", initialSlug: "" }],
    ["the comp key with a slug", "?comp=beast-deathrattle", "main", { view: "comp", initialSlug: "beast-deathrattle" }],
    ["an encoded slug is decoded", "?comp=a%20b", "", { view: "comp", initialSlug: "a b" }],
    ["pool=0 still opens the pool (the key counts, not its value)", "?pool=0", "", { view: "pool" }],
    ["a bare pool key", "?pool", "main", { view: "pool" }],
    ["comp and pool keys: the comp window", "?pool=1&comp=x", "", { view: "comp", initialSlug: "x" }],
    ["label pool with a comp key: the comp window", "?comp=y", "pool", { view: "comp", initialSlug: "y" }],
    ["label pool", "", "pool", { view: "pool" }],
    ["label main without keys", "", "main", { view: "main" }],
    ["no label, no keys", "", "", { view: "main" }],
    ["another label, other keys", "?cards=A,B", "settings", { view: "main" }],
  ])("%s", (_name, search, label, expected) => {
    expect(chooseView(search, label)).toEqual(expected);
  });
});

test("AppRoot decides once: a later change of the address does not switch views", async () => {
  const { AppRoot } = await import("./app-root");
  window.history.replaceState(null, "", "/index.html?pool=1");
  const { container, rerender } = render(<AppRoot />);
  expect(container.querySelector("[data-view]")?.getAttribute("data-view")).toBe("pool");
  window.history.replaceState(null, "", "/index.html?comp=x");
  rerender(<AppRoot />);
  expect(container.querySelector("[data-view]")?.getAttribute("data-view")).toBe("pool");
  window.history.replaceState(null, "", "/");
});
