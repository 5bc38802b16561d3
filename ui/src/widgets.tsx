// Small stateless pieces every view is built from. Everything they show and every handler they call
// comes from their caller; the two handles ask the shell to move or size the window, and the side
// windows' close button asks the core to hide its window.
import type { CSSProperties, MouseEvent, ReactNode } from "react";
import {
  compTierColor,
  dimColor,
  tierBorderColor,
  tierTextColor,
  tint,
  tribeColor,
  tribeLabel,
} from "./palette";
import { closeOverlayWindow } from "./commands";
import { inShell, startWindowDrag, startWindowResize } from "./shell";
import { uiTexts } from "./texts";

/** Joins class names, skipping the empty ones. */
export function cx(...names: Array<string | false | null | undefined>): string {
  return names.filter(Boolean).join(" ");
}

// ---- containers and headings ----

export function PanelBox(props: { children?: ReactNode; className?: string; style?: CSSProperties }) {
  return (
    <div
      className={props.className}
      style={{
        borderRadius: "var(--radius-md)",
        border: "var(--hairline) solid var(--color-border-subtle)",
        background: "rgba(30, 32, 36, 0.95)",
        backdropFilter: "blur(10px)",
        WebkitBackdropFilter: "blur(10px)",
        boxShadow: "0 8px 24px rgba(0,0,0,0.4)",
        ...props.style,
      }}
    >
      {props.children}
    </div>
  );
}

export function SectionTitle({ children }: { children?: ReactNode }) {
  return (
    <div className="mb-1.5 text-[10px] font-bold tracking-brand text-text-dim/80 uppercase">
      {children}
    </div>
  );
}

// ---- window handles ----

function suppressAnd(action: () => void) {
  return (e: MouseEvent) => {
    e.preventDefault();
    action();
  };
}

export function DragHandle() {
  return (
    <span
      title="Drag to move"
      aria-label="Drag handle"
      onMouseDown={suppressAnd(startWindowDrag)}
      className="inline-grid shrink-0 cursor-grab grid-cols-[3px_3px] gap-[3px] px-1 opacity-40 transition-opacity hover:opacity-80"
    >
      {Array.from({ length: 6 }, (_, i) => (
        <span key={i} className="block size-[3px] rounded-full bg-text-main" />
      ))}
    </span>
  );
}

export function ResizeGrip() {
  return (
    <span
      title="Drag to resize"
      aria-label="Resize handle"
      onMouseDown={suppressAnd(startWindowResize)}
      className="absolute right-0 bottom-0 cursor-se-resize p-1 opacity-40 transition-opacity hover:opacity-90"
    >
      <svg width="8" height="8" viewBox="0 0 8 8" fill="none" aria-hidden="true">
        <path d="M7 1V7H1" stroke="currentColor" strokeWidth="1.5" />
      </svg>
    </span>
  );
}

// ---- header and status ----

function Brand({ className }: { className?: string }) {
  return (
    <span className={cx("text-[11px] font-bold tracking-widest text-accent-gold uppercase", className)}>
      {uiTexts.brand}
    </span>
  );
}

/** A 20 px square button holding a small icon: the header's actions and the side windows' close. */
export function IconButton(props: {
  title: string;
  label: string;
  onClick: () => void;
  hover?: string;
  children: ReactNode;
}) {
  return (
    <button
      type="button"
      title={props.title}
      aria-label={props.label}
      onClick={() => props.onClick()}
      className={cx(
        "flex size-5 shrink-0 items-center justify-center rounded-sm text-text-dim transition-colors",
        props.hover ?? "hover:bg-surface-high",
      )}
    >
      {props.children}
    </button>
  );
}

const ReloadIcon = () => (
  <svg width="12" height="12" viewBox="0 0 24 24" fill="none" stroke="currentColor" strokeWidth="2.4" strokeLinecap="round" strokeLinejoin="round" aria-hidden="true">
    <path d="M20 12a8 8 0 1 1-2.34-5.66" />
    <path d="M20 4v5h-5" />
  </svg>
);

const GearIcon = () => (
  <svg width="11" height="11" viewBox="0 0 24 24" fill="none" stroke="currentColor" strokeWidth="2.4" strokeLinecap="round" strokeLinejoin="round" aria-hidden="true">
    <path d="M19.8 10.3L22.4 10.6L22.4 13.4L19.8 13.7L18.7 16.3L20.3 18.4L18.4 20.3L16.3 18.7L13.7 19.8L13.4 22.4L10.6 22.4L10.3 19.8L7.7 18.7L5.6 20.3L3.7 18.4L5.3 16.3L4.2 13.7L1.6 13.4L1.6 10.6L4.2 10.3L5.3 7.7L3.7 5.6L5.6 3.7L7.7 5.3L10.3 4.2L10.6 1.6L13.4 1.6L13.7 4.2L16.3 5.3L18.4 3.7L20.3 5.6L18.7 7.7Z" />
    <circle cx="12" cy="12" r="3.5" />
  </svg>
);

/** A 10 px cross of two diagonals, the close and quit mark. */
export const CrossIcon = () => (
  <svg width="10" height="10" viewBox="0 0 10 10" fill="none" stroke="currentColor" strokeWidth="1.6" strokeLinecap="round" aria-hidden="true">
    <path d="M1 1l8 8M9 1L1 9" />
  </svg>
);

/** Closes a side window: the core hides it in the shell; a browser window closes itself. */
function closeSideWindow(): void {
  if (inShell) closeOverlayWindow().catch(() => {});
  else window.close();
}

/** The side windows' close button. */
export function CloseButton() {
  return (
    <IconButton title="Close" label="Close" onClick={closeSideWindow}>
      <CrossIcon />
    </IconButton>
  );
}

export function HeaderBar(props: {
  state: string;
  turnInfo?: string | null;
  onCompact: () => void;
  onSettings?: () => void;
  onReload?: () => void;
  onClose?: () => void;
}) {
  return (
    // Items 4 px apart, the separator 2 px off each side and the brand spaced 0.1em: so much
    // narrower than 8 px, 4 px and 0.14em that the brand, "MATCH END" and four 20 px buttons (or
    // "LOBBY", the tier and the buttons) fit in the 300 px panel with a few pixels to spare.
    <div data-header className="flex items-center gap-1 border-b border-border-subtle px-2 py-1.5">
      <DragHandle />
      {/* The state is never cut. Where even these sizes do not fit (WebKitGTK draws text no
          smaller than 9 px, so a window zoomed below about 0.8 sets it larger) the brand gives way. */}
      <Brand className="min-w-0 truncate" />
      <span className="mx-0.5 h-3 w-hairline shrink-0 bg-border-subtle" />
      <span data-state className="shrink-0 text-[11px] tracking-wider whitespace-nowrap text-text-dim uppercase">
        {props.state}
      </span>
      {/* the flexible spacer: the right-hand group takes the free width as its left margin */}
      <div className="ml-auto flex shrink-0 items-center gap-1">
        {props.turnInfo != null && (
          <span data-turn className="tabular mr-2 shrink-0 text-[12px] font-semibold text-text-dim">{props.turnInfo}</span>
        )}
        {props.onReload && (
          <IconButton title="Reload overlay" label="Reload" onClick={props.onReload}>
            <ReloadIcon />
          </IconButton>
        )}
        {props.onSettings && (
          <IconButton title="Settings" label="Settings" onClick={props.onSettings}>
            <GearIcon />
          </IconButton>
        )}
        <IconButton title="Compact" label="Compact" onClick={props.onCompact}>
          <span className="block h-0.5 w-2.5 bg-text-dim" />
        </IconButton>
        {props.onClose && (
          <IconButton
            title="Quit Quillmoor"
            label="Quit"
            onClick={props.onClose}
            hover="hover:bg-rose-500/25 hover:text-rose-300"
          >
            <CrossIcon />
          </IconButton>
        )}
      </div>
    </div>
  );
}

/**
 * The pill's dot: green while all is well, gold while the program waits for the game's log, the
 * trouble colour while the service is out of reach or there is no game where it looks.
 */
export type PillDot = "ok" | "waiting" | "trouble";

const pillDots: Record<PillDot, string> = {
  ok: "animate-pulse bg-accent-green",
  waiting: "bg-accent-gold",
  trouble: "bg-status-trouble",
};

export function StatusPill(props: { status: string; onExpand?: () => void; dot?: PillDot }) {
  const dot = pillDots[props.dot ?? "ok"];
  return (
    <button
      type="button"
      onClick={() => props.onExpand?.()}
      className="flex items-center gap-2 rounded-full border border-border-subtle py-1.5 pr-3 pl-2 backdrop-blur-[10px]"
      style={{ background: "rgba(30,32,36,0.92)" }}
    >
      <DragHandle />
      <span data-dot={props.dot ?? "ok"} className={cx("size-1.5 rounded-full", dot)} />
      <Brand />
      <span className="text-[11px] tracking-wider text-text-dim uppercase">{props.status}</span>
    </button>
  );
}

/**
 * A short note above a view, about the program's own state rather than the game; the user may
 * dismiss it. `tone` colours its marker: amber for a warning (the default), dim for a plain note.
 */
export function Notice(props: { text: string; onDismiss: () => void; tone?: "warn" | "info"; name?: string }) {
  return (
    <div
      role="status"
      aria-label={props.text}
      data-notice={props.name ?? ""}
      className="mb-1 flex w-fit max-w-[300px] items-start gap-2 rounded-sm border border-border-subtle py-1 pr-1 pl-2"
      style={{ background: "rgba(30,32,36,0.92)" }}
    >
      <span
        className="mt-1 size-1.5 shrink-0 rounded-full"
        style={{ background: props.tone === "info" ? "var(--color-text-dim)" : "var(--color-accent-gold)" }}
      />
      <span className="text-[11px] leading-snug text-text-main">{props.text}</span>
      <button
        type="button"
        aria-label={uiTexts.dismiss}
        title={uiTexts.dismiss}
        onClick={() => props.onDismiss()}
        className="shrink-0 px-1 text-[11px] leading-none text-text-dim transition-colors hover:text-text-main"
      >
        ×
      </button>
    </div>
  );
}

export function SiteFooter() {
  return (
    <div className="relative flex items-center justify-center gap-1.5 border-t border-border-subtle px-2 py-1">
      <span className="size-1 rounded-full bg-accent-gold" />
      <span className="text-[10px] font-semibold tracking-site text-text-dim">{uiTexts.site}</span>
      <ResizeGrip />
    </div>
  );
}

// ---- tribes and tiers ----

export function TribeChip({ race }: { race: string }) {
  const c = tribeColor(race);
  return (
    <span
      className="inline-flex items-center gap-1.5 rounded-sm border px-1.5 py-[3px]"
      style={{ borderColor: tint(c, "55"), background: tint(c, "18") }}
    >
      <span className="size-1.5 rounded-full" style={{ background: c }} />
      <span className="text-[12px] leading-none font-medium">{tribeLabel(race)}</span>
    </span>
  );
}

export function TribeDot({ race }: { race: string }) {
  return (
    <span
      title={tribeLabel(race)}
      className="inline-block size-1.5 shrink-0 rounded-full"
      style={{ background: tribeColor(race) }}
    />
  );
}

export function CompTierBadge({ tier }: { tier?: string | null }) {
  return (
    <span
      className="inline-flex size-[18px] shrink-0 items-center justify-center rounded-sm text-[11px] font-black text-badge-ink"
      style={{ background: compTierColor(tier) }}
    >
      {tier ? tier : "?"}
    </span>
  );
}

function filterLook(active: boolean, color: string): CSSProperties {
  return active
    ? { borderColor: color, background: tint(color, "28"), opacity: 1 }
    : { borderColor: "var(--color-border-subtle)", background: "transparent", opacity: 0.6 };
}

export function TribeFilterButton(props: {
  race?: string | null;
  label: string;
  active: boolean;
  onClick: () => void;
}) {
  const hasRace = props.race != null;
  const z = hasRace ? tribeColor(props.race) : dimColor;
  return (
    <button
      type="button"
      aria-pressed={props.active}
      onClick={() => props.onClick()}
      className="inline-flex items-center gap-1.5 rounded-sm border px-1.5 py-[3px] transition-[opacity,background-color,border-color]"
      style={filterLook(props.active, z)}
    >
      {hasRace && <span className="size-1.5 rounded-full" style={{ background: z }} />}
      <span className="text-[12px] leading-none font-medium">{props.label}</span>
    </button>
  );
}

export function TierFilterButton(props: { tier: number; active: boolean; onClick: () => void }) {
  const r = tierBorderColor(props.tier);
  const text = props.active ? tierTextColor(props.tier) : undefined;
  return (
    <button
      type="button"
      aria-pressed={props.active}
      onClick={() => props.onClick()}
      className="inline-flex items-center rounded-sm border px-2 py-[3px] transition-[opacity,background-color,border-color]"
      style={filterLook(props.active, r)}
    >
      <span className="text-[12px] leading-none font-black" style={text ? { color: text } : undefined}>
        T{props.tier}
      </span>
    </button>
  );
}

// ---- settings rows ----

/** Bounds and step of a slider. */
export interface SettingRange {
  min: number;
  max: number;
  step: number;
}

export function SliderRow(props: {
  label: string;
  value: number;
  display: string;
  range: SettingRange;
  onChange: (value: number) => void;
}) {
  return (
    <div className="flex items-center justify-between gap-2 py-1.5">
      <span className="w-16 shrink-0 text-[12px] text-text-dim">{props.label}</span>
      <input
        type="range"
        aria-label={props.label}
        min={props.range.min}
        max={props.range.max}
        step={props.range.step}
        value={props.value}
        onChange={(e) => props.onChange(Number(e.currentTarget.value))}
        className="min-w-0 flex-1 accent-accent-gold"
      />
      <span className="tabular w-10 text-right text-[12px] font-semibold">{props.display}</span>
    </div>
  );
}

export function SwitchRow(props: { label: string; checked: boolean; onChange: (on: boolean) => void }) {
  const on = props.checked;
  return (
    <div className="flex items-center justify-between gap-2 py-1.5">
      <span className="text-[12px] text-text-dim">{props.label}</span>
      <button
        type="button"
        role="switch"
        aria-checked={on}
        aria-label={props.label}
        onClick={() => props.onChange(!on)}
        className={cx(
          "relative h-4 w-7 shrink-0 rounded-full border transition-colors",
          on ? "border-transparent bg-accent-gold" : "border-border-subtle bg-surface-low",
        )}
      >
        {/* offsets are from inside the 1 px border: the knob sits 2 px from the track's edges */}
        <span
          className={cx(
            "absolute top-px left-px size-3 rounded-full bg-white transition-transform",
            on ? "translate-x-3" : "translate-x-0",
          )}
        />
      </button>
    </div>
  );
}
