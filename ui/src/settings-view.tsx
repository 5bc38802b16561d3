// The overlay's settings, shown in place of its panels: appearance, the hotkey, the window's
// default place, and web sync with the account.
import { useEffect, useRef, useState, type KeyboardEvent } from "react";
import { opacityRange, uiScaleRange, type AppearanceSettings, type UpdateAppearance } from "./appearance-settings";
import { openAccount, openLiveLobby, resetFrame, setOverlayToken, type MissingPiece } from "./commands";
import { missingLine } from "./desktop-report";
import { LogStateSection, useLogState } from "./log-state";
import { uiTexts } from "./texts";
import { syncStatus, type WebSyncState } from "./web-sync";
import { cx, DragHandle, PanelBox, SectionTitle, SiteFooter, SliderRow, SwitchRow } from "./widgets";

/** The hotkey the core registers, named the way the user's platform writes it. */
export function hotkeyLabel(platform: string): string {
  return platform.includes("Mac") ? "⌘⇧B" : "Ctrl+Shift+B";
}

const asPercent = (value: number) => `${Math.round(value * 100)}%`;

const buttonLook =
  "rounded-sm border border-border-subtle bg-surface-low/60 py-1.5 text-[12px] font-semibold transition-colors hover:bg-surface-high";

export interface SettingsViewProps {
  settings: AppearanceSettings;
  onChange: UpdateAppearance;
  sync: WebSyncState;
  onBack: () => void;
  /** What the desktop lacks; a line for each. */
  missing?: MissingPiece[];
}

export function SettingsView({ settings, onChange, sync, onBack, missing = [] }: SettingsViewProps) {
  const [token, setToken] = useState("");
  const [tokenFailed, setTokenFailed] = useState(false);
  const status = syncStatus(sync);
  // Asked when the view opens, so that the time the log last grew is the latest.
  const logState = useLogState();

  // An answer to a submission made before the view closed has nowhere to go.
  const open = useRef(true);
  useEffect(() => {
    open.current = true;
    return () => {
      open.current = false;
    };
  }, []);

  const submit = () => {
    const trimmed = token.trim();
    if (trimmed === "") return;
    setOverlayToken({ token: trimmed }).then(
      () => {
        if (!open.current) return;
        setToken("");
        setTokenFailed(false);
        sync.setEnabled(true);
      },
      () => {
        if (open.current) setTokenFailed(true);
      },
    );
  };
  const onKeyDown = (e: KeyboardEvent<HTMLInputElement>) => {
    if (e.key === "Enter") {
      e.preventDefault();
      submit();
    }
  };
  const fire = (command: () => Promise<unknown>) => () => void command().catch(() => {});

  return (
    <PanelBox className="panel-scroll scroll-thin w-[300px]">
      <div data-panel="settings">
        <div className="flex items-center gap-2 border-b border-border-subtle px-2 py-1.5">
          <DragHandle />
          <span className="text-[11px] font-bold tracking-brand text-accent-gold uppercase">{uiTexts.brand}</span>
          <span className="mx-1 h-3 w-hairline bg-border-subtle" />
          <span className="text-[11px] tracking-wider text-text-dim uppercase">{uiTexts.settings}</span>
          <span className="flex-1" />
          <button
            type="button"
            onClick={() => onBack()}
            className="px-1 text-[11px] tracking-wider text-text-dim uppercase transition-colors hover:text-text-main"
          >
            {uiTexts.back}
          </button>
        </div>

        <div className="px-3 pt-2.5 pb-3">
          <SectionTitle>{uiTexts.appearance}</SectionTitle>
          <SliderRow
            label={uiTexts.opacity}
            value={settings.opacity}
            display={asPercent(settings.opacity)}
            range={opacityRange}
            onChange={(opacity) => onChange({ ...settings, opacity })}
          />
          <SliderRow
            label={uiTexts.uiScale}
            value={settings.fontScale}
            display={asPercent(settings.fontScale)}
            range={uiScaleRange}
            onChange={(fontScale) => onChange({ ...settings, fontScale })}
          />

          <div className="mt-2 border-t border-border-subtle pt-2">
            <div className="flex items-center justify-between py-1.5">
              <span className="text-[12px] text-text-dim">{uiTexts.toggleHotkey}</span>
              <kbd className="rounded-sm border border-border-subtle bg-surface-low px-1.5 py-0.5 font-mono text-[11px] font-semibold">
                {hotkeyLabel(navigator.platform ?? "")}
              </kbd>
            </div>
            <button
              type="button"
              onClick={fire(resetFrame)}
              className={cx("mt-1 w-full", buttonLook)}
            >
              {uiTexts.resetPosition}
            </button>
          </div>

          <LogStateSection state={logState} />
          {missing.length > 0 && (
            <div data-desktop-report className="mt-2 border-t border-border-subtle pt-2">
              <SectionTitle>{uiTexts.desktopTitle}</SectionTitle>
              <ul className="mt-1 flex flex-col gap-1.5">
                {missing.map((m) => (
                  <li key={m.piece} data-missing={m.piece} className="text-[11px] leading-snug text-text-dim">
                    {missingLine(m) ?? m.piece}
                  </li>
                ))}
              </ul>
            </div>
          )}

          <div className="mt-2 border-t border-border-subtle pt-2">
            <div className="flex items-center justify-between">
              <SectionTitle>{uiTexts.webSync}</SectionTitle>
              <span data-sync-status className="text-[11px] font-semibold" style={{ color: status.color }}>
                {status.label}
              </span>
            </div>
            <SwitchRow label={uiTexts.syncToWebsite} checked={sync.enabled} onChange={(on) => sync.setEnabled(on)} />
            <div className="mt-1 grid grid-cols-2 gap-1.5">
              <button type="button" onClick={fire(openAccount)} className={buttonLook}>
                {uiTexts.connectAccount}
              </button>
              <button type="button" onClick={fire(openLiveLobby)} className={buttonLook}>
                {uiTexts.openLiveLobby}
              </button>
            </div>

            <div className="mt-2">
              <div className="flex gap-1.5">
                <input
                  type="password"
                  value={token}
                  placeholder={uiTexts.pasteToken}
                  aria-label={uiTexts.pasteToken}
                  spellCheck={false}
                  autoComplete="off"
                  autoCorrect="off"
                  autoCapitalize="off"
                  onChange={(e) => {
                    setToken(e.currentTarget.value);
                    setTokenFailed(false);
                  }}
                  onKeyDown={onKeyDown}
                  className={cx(
                    "w-0 min-w-0 flex-1 rounded-sm border bg-surface-low/60 px-2 py-1.5 text-[12px] outline-none",
                    tokenFailed ? "border-input-error" : "border-border-subtle",
                  )}
                />
                <button
                  type="button"
                  onClick={submit}
                  disabled={token.trim() === ""}
                  className={cx("shrink-0 px-3 disabled:opacity-40", buttonLook)}
                >
                  {uiTexts.connect}
                </button>
              </div>
              <div
                data-token-line
                className="mt-1 text-[10px]"
                style={{ color: tokenFailed ? "var(--color-rank-bad)" : "var(--color-text-dim)" }}
              >
                {tokenFailed ? uiTexts.tokenInvalid : uiTexts.pasteTokenHint}
              </div>
            </div>
          </div>
        </div>

        <SiteFooter />
      </div>
    </PanelBox>
  );
}
