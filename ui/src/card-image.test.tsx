import { act, fireEvent, render, screen } from "@testing-library/react";
import { useLayoutEffect, useRef } from "react";
import { beforeEach, describe, expect, test, vi } from "vitest";
import { createFakeBridge, type FakeBridge } from "./test/fake-bridge";

// The page decides once, when its script loads, whether it runs in the shell.
const shell = vi.hoisted(() => ({ bridge: null as FakeBridge | null }));
vi.hoisted(() => {
  (window as unknown as { __QLM_SHELL__: unknown }).__QLM_SHELL__ = {};
});

import {
  CardImage,
  cardArtProxyUrl,
  cardArtUrlCache,
  cardDataImageUrl,
  originalArtUrl,
  renderedArtUrl,
} from "./card-image";
import { cardDataBaseUrl, publicArtBaseUrl, serviceBaseUrl } from "./config";

const cardA = { card_id: "BG31_808pe", dbf_id: 1001, name: "Card A" };
const cardB = { card_id: "BG25_101", dbf_id: 1002, name: "Card B" };
const assetOf = (path: string) => `asset://localhost/${encodeURIComponent(path)}`;
// What the fake bridge answers for a remote address, as the real shell does.
const viaShell = (url: string | null) => {
  if (url === null) throw new Error("no address for this card id");
  return `remote-image://localhost/${encodeURIComponent(url)}`;
};

type Pending = { resolve: (path: string) => void; reject: (e: unknown) => void; args: Record<string, unknown> };
let pending: Pending[];

beforeEach(() => {
  cardArtUrlCache.clear();
  pending = [];
  shell.bridge = createFakeBridge("main");
  shell.bridge.answers.set(
    "card_art_path",
    (args: Record<string, unknown> | undefined) =>
      new Promise((resolve, reject) => pending.push({ resolve, reject, args: args! })),
  );
  window.__QLM_SHELL__ = shell.bridge;
});

const img = () => screen.getByRole("img") as HTMLImageElement;
const fail = () => fireEvent.error(img());
const remoteSources = (c: typeof cardA) => [
  cardArtProxyUrl(c.card_id),
  cardDataImageUrl(c.dbf_id),
  renderedArtUrl(c.card_id),
  originalArtUrl(c.card_id),
];
const shownSources = (c: typeof cardA) => remoteSources(c).map(viaShell);
const answer = async (i: number, path: string) => act(async () => pending[i].resolve(path));

describe("address builders", () => {
  test("a text that is no card id builds no address of its own", () => {
    for (const text of ["../lobby", "..", "a/b", "x?y", "x#y", "a b", "%2e%2e", "", "é", "A".repeat(101)]) {
      expect([cardArtProxyUrl(text), renderedArtUrl(text), originalArtUrl(text)]).toEqual([null, null, null]);
    }
    expect(originalArtUrl("A".repeat(100))).toBe(`${publicArtBaseUrl}/orig/${"A".repeat(100)}.png`);
  });

  test("each source puts a card id in as it is", () => {
    expect(remoteSources(cardA)).toEqual([
      `${serviceBaseUrl}/api/v1/card_art/BG31_808pe`,
      `${cardDataBaseUrl}/api/v1/cards/1001/image`,
      `${publicArtBaseUrl}/render/latest/enUS/256x/BG31_808pe.png`,
      `${publicArtBaseUrl}/orig/BG31_808pe.png`,
    ]);
    expect(renderedArtUrl("X", "512x")).toBe(`${publicArtBaseUrl}/render/latest/enUS/512x/X.png`);
  });
});

describe("CardImage in the shell", () => {
  test("shows the service's art while the core is asked, then switches to the cached file", async () => {
    render(<CardImage card={cardA} className="h-10" />);
    expect(img().getAttribute("src")).toBe(viaShell(cardArtProxyUrl(cardA.card_id)));
    expect(img()).toHaveProperty("alt", "Card A");
    expect(img().title).toBe("Card A");
    expect(img().getAttribute("loading")).toBe("lazy");
    expect(img().draggable).toBe(false);
    expect(pending.map((p) => p.args)).toEqual([
      { cardId: "BG31_808pe", dbfId: 1001, proxyUrl: cardArtProxyUrl("BG31_808pe") },
    ]);
    fail(); // the proxy failed meanwhile: the position moved on...
    expect(img().getAttribute("src")).toBe(viaShell(cardDataImageUrl(1001)));
    await answer(0, "/cache/card-art/BG31_808pe.png");
    // ...and the local file's arrival starts again at the first source
    expect(img().getAttribute("src")).toBe(assetOf("/cache/card-art/BG31_808pe.png"));
    expect(shell.bridge!.convertFileSrc).toHaveBeenCalledWith("/cache/card-art/BG31_808pe.png", "asset");
    expect(cardArtUrlCache.get(1001)).toBe(assetOf("/cache/card-art/BG31_808pe.png"));
  });

  test("a text that is no card id shows only the card-data picture by dbf id and asks the core nothing", () => {
    render(<CardImage card={{ card_id: "../lobby", dbf_id: 1003, name: "Odd" }} />);
    expect(img().getAttribute("src")).toBe(viaShell(cardDataImageUrl(1003)));
    fail();
    expect(img().getAttribute("src")).toBe(viaShell(cardDataImageUrl(1003)));
    expect(pending).toEqual([]);
  });

  test("every remote source loads through the shell's remote-image scheme; the core gets the plain address", () => {
    render(<CardImage card={cardA} />);
    const seen = [img().getAttribute("src")];
    for (let i = 0; i < 3; i++) {
      fail();
      seen.push(img().getAttribute("src"));
    }
    expect(seen).toEqual(shownSources(cardA));
    expect(seen.every((src) => src!.startsWith("remote-image://localhost/"))).toBe(true);
    expect(pending[0].args.proxyUrl).toBe(cardArtProxyUrl(cardA.card_id));
  });

  test("a card already in the map starts on its local file and asks nothing", () => {
    cardArtUrlCache.set(1001, "asset://localhost/a.png");
    render(<CardImage card={cardA} />);
    expect(img().getAttribute("src")).toBe("asset://localhost/a.png");
    expect(pending).toHaveLength(0);
  });

  test("a local file that fails to load falls back through every remote source, the map keeps it", () => {
    cardArtUrlCache.set(1001, "asset://localhost/gone.png");
    render(<CardImage card={cardA} />);
    const seen = [img().getAttribute("src")];
    for (let i = 0; i < 4; i++) {
      fail();
      seen.push(img().getAttribute("src"));
    }
    expect(seen).toEqual(["asset://localhost/gone.png", ...shownSources(cardA)]);
    expect(cardArtUrlCache.get(1001)).toBe("asset://localhost/gone.png");
  });

  test("a failed command is silent, stores nothing, and the next picture asks again", async () => {
    render(<CardImage card={cardA} />);
    await act(async () => pending[0].reject("card art unavailable"));
    expect(img().getAttribute("src")).toBe(viaShell(cardArtProxyUrl(cardA.card_id)));
    expect(cardArtUrlCache.has(1001)).toBe(false);
    render(<CardImage card={cardA} />);
    expect(pending).toHaveLength(2);
  });

  test("pictures of one card shown together each ask; pending requests are not shared", () => {
    render(
      <>
        <CardImage card={cardA} />
        <CardImage card={cardA} />
      </>,
    );
    expect(pending).toHaveLength(2);
  });

  test("a reused component never shows the previous card's file, not even in its first commit", async () => {
    // The probe's layout effect sees each commit before the picture's own effects run.
    const committed: Array<string | null> = [];
    function Probe({ card }: { card: typeof cardA }) {
      const box = useRef<HTMLSpanElement>(null);
      useLayoutEffect(() => void committed.push(box.current!.querySelector("img")!.getAttribute("src")));
      return (
        <span ref={box}>
          <CardImage card={card} />
        </span>
      );
    }
    const { rerender } = render(<Probe card={cardA} />);
    await answer(0, "/cache/card-art/A.png");
    expect(img().getAttribute("src")).toBe(assetOf("/cache/card-art/A.png"));

    committed.length = 0;
    rerender(<Probe card={cardB} />); // B is not in the map: its remote sources
    expect(committed).toEqual([viaShell(cardArtProxyUrl(cardB.card_id))]);
    expect(img().getAttribute("src")).toBe(viaShell(cardArtProxyUrl(cardB.card_id)));
    committed.length = 0;
    rerender(<Probe card={cardA} />); // back to A: A's cached file at once
    expect(committed[0]).toBe(assetOf("/cache/card-art/A.png"));
    await answer(1, "/cache/card-art/B.png"); // B's late answer only fills the map
    expect(img().getAttribute("src")).toBe(assetOf("/cache/card-art/A.png"));
    expect(cardArtUrlCache.get(1002)).toBe(assetOf("/cache/card-art/B.png"));
  });

  test("an answer after the picture is gone still fills the map", async () => {
    const { unmount } = render(<CardImage card={cardA} />);
    unmount();
    await answer(0, "/cache/card-art/A.png");
    expect(cardArtUrlCache.get(1001)).toBe(assetOf("/cache/card-art/A.png"));
  });

  test("after the last source fails the picture stays on the unframed art with round corners", () => {
    render(<CardImage card={cardA} className="w-full" />);
    for (let i = 0; i < 3; i++) fail();
    expect(img().getAttribute("src")).toBe(viaShell(originalArtUrl(cardA.card_id)));
    expect(img().className).toBe("w-full rounded-lg");
    const before = img();
    for (let i = 0; i < 5; i++) fail();
    expect(img()).toBe(before);
    expect(img().getAttribute("src")).toBe(viaShell(originalArtUrl(cardA.card_id)));
  });

  test("only the unframed art gets the round corners", () => {
    render(<CardImage card={cardA} className="w-full" />);
    fail();
    fail();
    expect(img().getAttribute("src")).toBe(viaShell(renderedArtUrl(cardA.card_id)));
    expect(img().className).toBe("w-full");
  });
});
