// The overlay's question about a connect link that came from outside the program: a link to
// another account than the connected one waits for the user's word, and a link whose token
// cannot be used says so. The core keeps the question and the link's token; the page only shows
// it and sends the answer.
import { useCallback, useEffect, useState } from "react";
import { answerLinkPrompt, getLinkPrompt } from "./commands";
import { listenWhileMounted } from "./shell";
import { uiTexts } from "./texts";
import { cx, PanelBox } from "./widgets";

export type LinkPromptKind = "replace" | "invalid";

/** The core's prompt value as the page keeps it: anything but a known question is none. */
export function readLinkPrompt(value: unknown): LinkPromptKind | null {
  return value === "replace" || value === "invalid" ? value : null;
}

export interface LinkPromptState {
  prompt: LinkPromptKind | null;
  /** Closes the question at once; `connect` connects to the link's account. */
  answer(connect: boolean): void;
}

/** The open question: asked for at mount (a link may have come before the page), then followed. */
export function useLinkPrompt(): LinkPromptState {
  const [prompt, setPrompt] = useState<LinkPromptKind | null>(null);
  useEffect(() => {
    let mounted = true;
    // An event is newer than the answer to a request made before it.
    let heard = false;
    getLinkPrompt().then(
      (value) => {
        if (mounted && !heard) setPrompt(readLinkPrompt(value));
      },
      () => {},
    );
    const stop = listenWhileMounted("qlm://link-prompt", (value) => {
      heard = true;
      setPrompt(readLinkPrompt(value));
    });
    return () => {
      mounted = false;
      stop();
    };
  }, []);
  const answer = useCallback((connect: boolean) => {
    setPrompt(null);
    answerLinkPrompt({ connect }).catch(() => {});
  }, []);
  return { prompt, answer };
}

const buttonLook =
  "rounded-sm border border-border-subtle bg-surface-low/60 px-3 py-1.5 text-[12px] font-semibold transition-colors hover:bg-surface-high";

export function LinkPromptPanel({ prompt, onAnswer }: { prompt: LinkPromptKind; onAnswer: (connect: boolean) => void }) {
  return (
    <PanelBox className="mb-1.5 w-[300px] px-3 py-2.5">
      <div data-link-prompt={prompt} role="alertdialog" aria-label={prompt === "replace" ? uiTexts.linkOtherAccount : uiTexts.tokenInvalid}>
        {prompt === "replace" ? (
          <>
            <p className="text-[12px] text-text-main">{uiTexts.linkOtherAccount}</p>
            <div className="mt-2 flex gap-1.5">
              <button type="button" className={cx("flex-1", buttonLook)} onClick={() => onAnswer(true)}>
                {uiTexts.connect}
              </button>
              <button type="button" className={cx("flex-1", buttonLook)} onClick={() => onAnswer(false)}>
                {uiTexts.linkKeepAccount}
              </button>
            </div>
          </>
        ) : (
          <div className="flex items-center justify-between gap-2">
            <p className="text-[12px] text-rank-bad">{uiTexts.tokenInvalid}</p>
            <button type="button" className={buttonLook} onClick={() => onAnswer(false)}>
              {uiTexts.linkDismiss}
            </button>
          </div>
        )}
      </div>
    </PanelBox>
  );
}
