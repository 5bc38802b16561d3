// One generated Battlegrounds game cut at the moments a watcher of the overlay wants to see:
// the hero offer still open, the lobby before the trinket offer, the trinket offer open, and the
// finished game. The end-to-end tests, the demo and the measurements write it.
import fs from "node:fs";
import path from "node:path";
import { setTimeout as sleep } from "node:timers/promises";
import { generateGames } from "./gen.mjs";

const HERO_PICK_SENT = /GameState\.SendChoices\(\) - id=\d+ ChoiceType=MULLIGAN/;

/**
 * The lines of one game (no line ends) and the line counts at which each phase stands. With
 * `heroPickedByTimer` the user lets the timer pick the hero: the log prints no SendChoices block
 * for it, only the server's answer (DebugPrintEntitiesChosen).
 */
export function gameScript(seed = "1", { heroPickedByTimer = false } = {}) {
  let [lines] = generateGames({ seed, games: 1 });
  if (heroPickedByTimer) {
    const sent = lines.findIndex((l) => HERO_PICK_SENT.test(l));
    let end = sent + 1;
    while (end < lines.length && lines[end].includes("GameState.SendChoices() -   m_chosenEntities[")) end++;
    if (sent >= 0) lines = [...lines.slice(0, sent), ...lines.slice(end)];
  }
  const first = (re, from = 0) => {
    for (let i = from; i < lines.length; i++) if (re.test(lines[i])) return i;
    return -1;
  };
  // Everything before the pick is sent: the offer (and its rerolls) is on screen.
  const pick = first(heroPickedByTimer ? /GameState\.DebugPrintEntitiesChosen\(\) - id=\d+ / : HERO_PICK_SENT);
  // The trinket offer's choice block starts one line before its Source line.
  const trinketSource = first(/Source=\[entityName=Trinket Offer /, pick);
  const lobby = trinketSource > 0 ? trinketSource - 1 : Math.floor((pick + lines.length) / 2);
  const trinket = trinketSource > 0 ? first(/GameState\.SendChoices\(\) - id=\d+ ChoiceType=GENERAL/, trinketSource) : -1;
  if (pick < 0) throw new Error("the generated game has no hero pick");
  return { lines, stops: { pick, lobby, trinket: trinket > 0 ? trinket : lobby, end: lines.length } };
}

/**
 * One game whose client shows the hero offer and then ends before any pick: its lines, and the
 * line count at which the offer is open.
 */
export function gameEndingAtThePick(seed) {
  const { lines, stops } = gameScript(seed);
  const over = lines.findIndex((l, i) => i > stops.pick && /tag=PLAYSTATE value=(WINNING|LOSING)/.test(l));
  // The end's block starts with its list header, the line before.
  return { lines: [...lines.slice(0, stops.pick), ...lines.slice(over - 1)], pick: stops.pick };
}

/** The game's log configuration once it asks for the Power log, as the overlay would have made it. */
export const powerLogConfig = "[Power]\nLogLevel=1\nFilePrinting=true\nConsolePrinting=false\nScreenPrinting=false\nVerbose=true\n";

/**
 * Makes a game folder under `localAppData` as the client leaves it once logging is on: its
 * log.config asking for the Power log, and an empty Power.log in a session folder. Returns the
 * Power.log's path.
 */
export function prepareGameFolder(localAppData) {
  const powerLog = powerLogPath(localAppData);
  fs.mkdirSync(path.dirname(powerLog), { recursive: true });
  fs.writeFileSync(path.join(localAppData, "Blizzard", "Hearthstone", "log.config"), powerLogConfig);
  fs.writeFileSync(powerLog, "");
  return powerLog;
}

/** Where the game's client keeps Power.log under a LOCALAPPDATA folder. */
export function powerLogPath(localAppData, sub = "Hearthstone_2025_01_01_12_00_00") {
  return path.join(localAppData, "Blizzard", "Hearthstone", "Logs", sub, "Power.log");
}

/**
 * Appends lines to a Power.log as the client does: one line at a time, `paceMs` apart (0: in
 * small bursts, yielding to the event loop now and then).
 */
export class LogWriter {
  constructor(file, lines) {
    fs.mkdirSync(path.dirname(file), { recursive: true });
    this.fd = fs.openSync(file, "a");
    this.lines = lines;
    this.written = 0;
  }

  async writeUntil(count, { paceMs = 0, onLine } = {}) {
    const end = Math.min(count, this.lines.length);
    while (this.written < end) {
      if (paceMs > 0) {
        fs.writeSync(this.fd, this.lines[this.written++] + "\n");
        onLine?.(this.written);
        await sleep(paceMs);
      } else {
        const next = Math.min(end, this.written + 500);
        fs.writeSync(this.fd, this.lines.slice(this.written, next).join("\n") + "\n");
        this.written = next;
        onLine?.(this.written);
        await sleep(5);
      }
    }
  }

  close() {
    fs.closeSync(this.fd);
  }
}
