// In a plain browser (no shell bridge when the script loads) only the remote sources are used.
import { fireEvent, render, screen } from "@testing-library/react";
import { expect, test } from "vitest";
import { CardImage, cardArtProxyUrl, cardDataImageUrl } from "./card-image";
import { installFakeBridge } from "./test/fake-bridge";

test("outside the shell a card starts on the service's plain address and never invokes a command", () => {
  // A bridge that appears after the script loaded does not make this page a shell page.
  const late = installFakeBridge();
  render(<CardImage card={{ card_id: "BG24_100", dbf_id: 101000, name: "Gilded Tavern Regular" }} />);
  const img = screen.getByRole("img");
  expect(img.getAttribute("src")).toBe(cardArtProxyUrl("BG24_100"));
  fireEvent.error(img);
  expect(img.getAttribute("src")).toBe(cardDataImageUrl(101000));
  expect(late.calls).toEqual([]);
  expect(late.remoteImageSrc).not.toHaveBeenCalled();
});
