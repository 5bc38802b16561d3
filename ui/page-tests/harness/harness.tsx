// Test page for the browser tests: the shared widgets in their states, card pictures, and the
// service client on the window for calls from the test.
import { StrictMode, useState, type ReactNode } from "react";
import { createRoot } from "react-dom/client";
import "../../src/index.css";
import "./harness.css";
import { CardImage } from "../../src/card-image";
import * as serviceClient from "../../src/service-client";
import { tribeLabel } from "../../src/palette";
import { uiTexts } from "../../src/texts";
import {
  CompTierBadge,
  DragHandle,
  HeaderBar,
  PanelBox,
  ResizeGrip,
  SectionTitle,
  SiteFooter,
  SliderRow,
  StatusPill,
  SwitchRow,
  TierFilterButton,
  TribeChip,
  TribeDot,
  TribeFilterButton,
} from "../../src/widgets";

const log: string[] = [];
const note = (entry: string) => () => void log.push(entry);
Object.assign(window, { __harnessLog: log, __qlm: { ...serviceClient, uiTexts } });

function Case({ id, children }: { id: string; children: ReactNode }) {
  return (
    <section data-testid={id} style={{ padding: 6 }}>
      {children}
    </section>
  );
}

function Widgets() {
  const [opacity, setOpacity] = useState(0.95);
  const [on, setOn] = useState(false);
  const [tribe, setTribe] = useState<string | null>("beast");
  const [tier, setTier] = useState<number | null>(3);
  return (
    <div style={{ width: 460 }}>
      <Case id="header-full">
        <PanelBox style={{ width: 300 }}>
          <HeaderBar state={uiTexts.stateLobby} turnInfo="T4" onCompact={note("compact")} onSettings={note("settings")} onReload={note("reload")} onClose={note("quit")} />
        </PanelBox>
      </Case>
      <Case id="header-wide">
        <PanelBox style={{ width: 440 }}>
          <HeaderBar state={uiTexts.stateLobby} turnInfo="T4" onCompact={note("compact")} onSettings={note("settings")} onReload={note("reload")} onClose={note("quit")} />
        </PanelBox>
      </Case>
      <Case id="header-compact-only">
        <PanelBox>
          <HeaderBar state={uiTexts.stateEnd} onCompact={note("compact-only")} />
        </PanelBox>
      </Case>
      <Case id="pills">
        <div style={{ display: "flex", flexDirection: "column", gap: 6, alignItems: "flex-start" }}>
          <span data-testid="pill-idle"><StatusPill status={uiTexts.idle} /></span>
          <span data-testid="pill-expand"><StatusPill status={uiTexts.stateLobby} onExpand={note("expand")} /></span>
        </div>
      </Case>
      <Case id="panel">
        <PanelBox style={{ width: 300, boxShadow: "0 0 0 1px #ffc17466" }}>
          <div style={{ padding: 12 }}>
            <SectionTitle>{uiTexts.tribesInLobby}</SectionTitle>
            <div style={{ display: "flex", flexWrap: "wrap", gap: 4 }}>
              {["beast", "mechanical", "mech", "undead", "kobold", "all"].map((t) => (
                <span key={t} data-testid={`chip-${t}`}><TribeChip race={t} /></span>
              ))}
            </div>
            <div style={{ display: "flex", gap: 6, alignItems: "center", marginTop: 8 }}>
              {["S", "A", "B", "X", ""].map((t) => (
                <span key={t || "none"} data-testid={`badge-${t || "none"}`}><CompTierBadge tier={t} /></span>
              ))}
              {["pirate", "naga", "kobold"].map((t) => (
                <span key={t} data-testid={`dot-${t}`}><TribeDot race={t} /></span>
              ))}
              <span data-testid="tabular" className="tabular">1.11</span>
            </div>
          </div>
          <SiteFooter />
        </PanelBox>
      </Case>
      <Case id="filters">
        <div style={{ display: "flex", flexWrap: "wrap", gap: 4 }}>
          <span data-testid="tribe-all"><TribeFilterButton label={uiTexts.allTribes} active={tribe === null} onClick={() => setTribe(null)} /></span>
          {["beast", "demon", "kobold"].map((t) => (
            <span key={t} data-testid={`tribe-${t}`}>
              <TribeFilterButton race={t} label={tribeLabel(t)} active={tribe === t} onClick={() => setTribe(tribe === t ? null : t)} />
            </span>
          ))}
        </div>
        <div style={{ display: "flex", flexWrap: "wrap", gap: 4, marginTop: 6 }}>
          {[0, 1, 3, 6, 7, 8].map((t) => (
            <span key={t} data-testid={`tier-${t}`}>
              <TierFilterButton tier={t} active={tier === t || (t === 0 && tier === 0) || t === 8} onClick={() => setTier(tier === t ? null : t)} />
            </span>
          ))}
        </div>
      </Case>
      <Case id="settings-rows">
        <PanelBox>
          <div style={{ padding: 12 }}>
            <SliderRow label={uiTexts.opacity} value={opacity} display={`${Math.round(opacity * 100)}%`} range={{ min: 0.5, max: 1, step: 0.05 }} onChange={(v) => { log.push(`opacity:${v}`); setOpacity(v); }} />
            <SwitchRow label={uiTexts.syncToWebsite} checked={on} onChange={(v) => { log.push(`switch:${v}`); setOn(v); }} />
            <span data-testid="switch-on"><SwitchRow label={uiTexts.webSync} checked onChange={note("switch-on")} /></span>
          </div>
        </PanelBox>
      </Case>
      <Case id="handles">
        <div data-testid="grip-box" style={{ position: "relative", width: 120, height: 40, border: "1px dashed #555" }}>
          <DragHandle />
          <ResizeGrip />
        </div>
      </Case>
    </div>
  );
}

// "?scene=cards&cards=<id>:<dbf>:<name>,..." — the pictures, and a button that shows them again.
function Cards() {
  const list = new URLSearchParams(location.search).get("cards") ?? "";
  const cards = list.split(",").filter(Boolean).map((entry) => {
    const [card_id, dbf, name] = entry.split(":");
    return { card_id, dbf_id: Number(dbf), name: name ?? card_id };
  });
  const [copies, setCopies] = useState(1);
  return (
    <div style={{ padding: 8 }}>
      <button type="button" data-testid="more" onClick={() => setCopies((n) => n + 1)}>
        +
      </button>
      {Array.from({ length: copies }, (_, copy) => (
        <div key={copy} data-testid={`copy-${copy}`} style={{ display: "grid", gridTemplateColumns: "repeat(3, 1fr)", gap: 6, marginTop: 6 }}>
          {cards.map((c) => (
            <div key={c.card_id} data-testid={`card-${copy}-${c.card_id}`} style={{ aspectRatio: "3 / 4" }}>
              <CardImage card={c} className="fit" />
            </div>
          ))}
        </div>
      ))}
    </div>
  );
}

const scene = new URLSearchParams(location.search).get("scene");
createRoot(document.getElementById("root")!).render(
  <StrictMode>{scene === "cards" ? <Cards /> : scene === "widgets" ? <Widgets /> : <div />}</StrictMode>,
);
