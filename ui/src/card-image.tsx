// One card picture: the core's cached file when it has one, else the remote sources in the same
// order the core's download tries them, moving on after each failed load. Inside the shell the
// remote sources load through the shell, bounded as the core's downloads are.
import { useEffect, useState } from "react";
import { cardDataBaseUrl, publicArtBaseUrl } from "./config";
import { cardArtProxyUrl, cardIdSegment, type CardInfo } from "./service-client";
import { cardArtPath } from "./commands";
import { convertFileSrc, inShell, remoteImageSrc } from "./shell";
import { cx } from "./widgets";

export { cardArtProxyUrl };

export function cardDataImageUrl(dbfId: number): string {
  return `${cardDataBaseUrl}/api/v1/cards/${dbfId}/image`;
}

export function renderedArtUrl(cardId: string, size = "256x"): string | null {
  const segment = cardIdSegment(cardId);
  return segment === null ? null : `${publicArtBaseUrl}/render/latest/enUS/${size}/${segment}.png`;
}

export function originalArtUrl(cardId: string): string | null {
  const segment = cardIdSegment(cardId);
  return segment === null ? null : `${publicArtBaseUrl}/orig/${segment}.png`;
}

/** Asset addresses of cached pictures by dbf id; one per page, only ever added to. */
export const cardArtUrlCache = new Map<number, string>();

type CardImageCard = Pick<CardInfo, "card_id" | "dbf_id" | "name">;

export function CardImage(props: { card: CardImageCard; size?: string; className?: string }) {
  const { card_id: cardId, dbf_id: dbfId, name } = props.card;
  const size = props.size ?? "256x";
  const proxyUrl = cardArtProxyUrl(cardId);

  // The local address is kept with the card it belongs to, so a component handed another card
  // never shows the previous card's file, not even for one frame.
  const cardKey = `${cardId}\n${dbfId}\n${proxyUrl}`;
  const [found, setFound] = useState(() => ({ cardKey, url: cardArtUrlCache.get(dbfId) ?? null }));
  const local = found.cardKey === cardKey ? found.url : (cardArtUrlCache.get(dbfId) ?? null);

  useEffect(() => {
    if (!inShell) return;
    const cached = cardArtUrlCache.get(dbfId);
    if (cached !== undefined) {
      setFound({ cardKey, url: cached });
      return;
    }
    setFound({ cardKey, url: null });
    // A text that is no card id has no picture in the cache either.
    if (proxyUrl === null) return;
    let shown = true;
    cardArtPath({ cardId, dbfId, proxyUrl }).then(
      (path) => {
        const url = convertFileSrc(path);
        cardArtUrlCache.set(dbfId, url);
        if (shown) setFound({ cardKey, url });
      },
      () => {},
    );
    return () => {
      shown = false;
    };
  }, [cardKey, cardId, dbfId, proxyUrl]);

  const sources = [
    ...(local !== null ? [local] : []),
    ...[proxyUrl, cardDataImageUrl(dbfId), renderedArtUrl(cardId, size), originalArtUrl(cardId)]
      .filter((url): url is string => url !== null)
      .map(remoteImageSrc),
  ];
  const last = sources.length - 1;

  // The position restarts whenever the pair (dbf id, local address) changes.
  const sourceKey = `${dbfId}\n${local ?? ""}`;
  const [failed, setFailed] = useState({ sourceKey, position: 0 });
  const position = failed.sourceKey === sourceKey ? failed.position : 0;
  const src = sources[Math.min(position, last)];

  const onError = () => {
    setFailed((prev) => {
      const from = prev.sourceKey === sourceKey ? prev.position : 0;
      const next = Math.min(from + 1, last);
      return prev.sourceKey === sourceKey && prev.position === next ? prev : { sourceKey, position: next };
    });
  };

  return (
    <img
      src={src}
      alt={name}
      title={name}
      loading="lazy"
      draggable={false}
      onError={onError}
      className={cx(props.className, position >= last && "rounded-lg")}
    />
  );
}
