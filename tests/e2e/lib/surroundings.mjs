// What a game runs in for one end-to-end test file: a temporary work folder, per program its own
// folders and a LOCALAPPDATA where the game's client, its logging on, has made an empty Power.log,
// and the fixture service the program talks to.
import assert from "node:assert/strict";
import fs from "node:fs";
import os from "node:os";
import path from "node:path";
import { startFixtureService } from "../../../tools/fixture-service/server.mjs";
import { LogWriter, prepareGameFolder } from "../../../tools/gen-power-log/game-script.mjs";
import { binary, eventsOf, fixturePort, Folders, outputDir } from "./harness.mjs";

export class GameSurroundings {
  /** Makes the work folder at once: a describe block's body needs it before any hook runs. */
  constructor(name, { output = outputDir } = {}) {
    this.output = output;
    this.work = fs.mkdtempSync(path.join(os.tmpdir(), `qlm-e2e-${name}-`));
    this.fixture = null;
    this.writers = [];
  }

  /**
   * One program's folders under `sub` of the work folder, and its LOCALAPPDATA: the client, its
   * logging on, has made its log folder and an empty Power.log before the overlay starts; the game
   * comes later, through `writer` when `lines` are given.
   */
  place({ sub = "", lines = null } = {}) {
    const root = path.join(this.work, sub);
    const localAppData = path.join(root, "local");
    const powerLog = prepareGameFolder(localAppData);
    const writer = lines ? new LogWriter(powerLog, lines) : null;
    if (writer) this.writers.push(writer);
    return { folders: new Folders(root), localAppData, powerLog, writer };
  }

  /** Makes the output folder (emptied of an earlier run's files when `fresh`) and starts the fixture service. */
  async open({ fresh = false } = {}) {
    if (fresh) fs.rmSync(this.output, { recursive: true, force: true });
    fs.mkdirSync(this.output, { recursive: true });
    assert.ok(fs.existsSync(binary), `no program at ${binary}: build first`);
    this.fixture = await startFixtureService({ port: fixturePort() });
  }

  /** Sends a control request to the fixture service (`/__fixture/…`), which must take it. */
  async control(p, init) {
    const reply = await fetch(`${this.fixture.url}${p}`, init);
    assert.equal(reply.status, 200, `fixture control ${p}`);
  }

  /** What a whole game of `script` holds, read by the program's own parser: the last hero offer before the pick, the pick and the place. */
  async factsOf(script) {
    const events = await eventsOf(script.lines.join("\n") + "\n", path.join(this.work, "game.log"));
    const pick = events.findIndex((e) => e.type === "hero_picked");
    const facts = {
      offered: events.slice(0, pick).findLast((e) => e.type === "heroes_offered")?.card_ids,
      picked: events[pick]?.card_id,
      place: events.find((e) => e.type === "game_over")?.place,
    };
    assert.ok(facts.offered && facts.picked && facts.place, `the generated game lacks an offer, a pick or an end: ${JSON.stringify(facts)}`);
    return facts;
  }

  /**
   * Ends it all, in this order: the writers `place` made, `program`, the fixture service (its
   * recorded requests kept as `requestsFile` in the output folder when named), a copy of the
   * settings.json of `settingsOf` (a Folders) in the output folder, and the work folder.
   */
  async close({ program, requestsFile, settingsOf } = {}) {
    for (const writer of this.writers) writer.close();
    await program?.stop();
    if (this.fixture) {
      if (requestsFile) fs.writeFileSync(path.join(this.output, requestsFile), JSON.stringify(this.fixture.requests, null, 2));
      await this.fixture.close();
    }
    if (settingsOf && fs.existsSync(settingsOf.settingsFile)) {
      fs.copyFileSync(settingsOf.settingsFile, path.join(this.output, "settings.json"));
    }
    fs.rmSync(this.work, { recursive: true, force: true });
  }
}
