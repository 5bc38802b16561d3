// One Battlegrounds game written the way the game client logs it: GameState.DebugPrintPower()
// batches, their PowerTaskList echo, options blocks, entity choices, choices sent and the
// PowerProcessor bookkeeping lines.
import {
  ANOMALY_DBIDS,
  BOB_SKINS,
  COUNTERS,
  HERO_POWERS,
  HEROES,
  LOCAL_PLAYER_NAMES,
  MINIONS,
  TRINKETS,
} from "./cards.mjs";

const TICKS_PER_MS = 10000; // the log's clock has 100 ns ticks
const DAY_TICKS = 24 * 3600 * 1000 * TICKS_PER_MS;
const EFFECT_LIST = "System.Collections.Generic.List`1[System.String]";
const SHOP_SIZE = [0, 3, 4, 4, 5, 5, 6];
const TECH_UP_COST = [0, 5, 7, 8, 9, 10];

function pad(n, width) {
  return String(n).padStart(width, "0");
}

function timestamp(ticks) {
  const t = ticks % DAY_TICKS;
  const frac = t % (1000 * TICKS_PER_MS);
  const secs = Math.floor(t / (1000 * TICKS_PER_MS));
  return `${pad(Math.floor(secs / 3600), 2)}:${pad(Math.floor(secs / 60) % 60, 2)}:${pad(secs % 60, 2)}.${pad(frac, 7)}`;
}

class Entity {
  constructor(id, cardId, name, zone, player) {
    this.id = id;
    this.cardId = cardId;
    this.name = name;
    this.zone = zone;
    this.zonePos = 0;
    this.player = player;
    this.hidden = false; // printed as UNKNOWN ENTITY with an empty card id until shown
    this.batch = -1; // the GameState batch that created it (referenced by id inside that batch)
    this.attack = 0;
    this.health = 0;
  }

  bracket() {
    const name = this.hidden ? "UNKNOWN ENTITY [cardType=INVALID]" : this.name;
    const card = this.hidden ? "" : this.cardId;
    return `[entityName=${name} id=${this.id} zone=${this.zone} zonePos=${this.zonePos} cardId=${card} player=${this.player}]`;
  }
}

// Tags the client changes all the time without meaning anything to a reader of the log.
const GAME_TAGS = ["1453", "2022", "1323", "1710", "BOARD_VISUAL_STATE", "NUM_MINIONS_KILLED_THIS_TURN"];
const PLAYER_TAGS = ["NUM_OPTIONS_PLAYED_THIS_TURN", "COMBO_ACTIVE", "NUM_CARDS_DRAWN_THIS_TURN", "1481", "2747", "NUM_MINIONS_PLAYED_THIS_TURN"];
const HERO_TAGS = ["1068", "LAST_AFFECTED_BY", "2210", "BATTLEGROUNDS_FAVORITE_FINISHER", "SPAWN_TIME_COUNT", "ARMOR", "1037"];
const MINION_TAGS = ["SPAWN_TIME_COUNT", "NUM_TURNS_IN_PLAY", "LAST_AFFECTED_BY", "COPIED_FROM_ENTITY_ID", "TRIGGER_VISUAL", "1596", "1591", "1594", "1254", "1196", "TAG_LAST_KNOWN_COST_IN_HAND", "COST"];

// One task list: the lines of a GameState batch and their PowerTaskList echo, side by side.
class Task {
  constructor(game, echoShift = 0) {
    this.g = game;
    this.lines = []; // {depth, gs, ptl}; ptl null: GameState only
    this.depth = 0;
    this.echoShift = echoShift;
    this.sourceCard = null; // for the PowerProcessor "unhandled BlockType PLAY" line
  }

  push(gs, ptl = gs, extraDepth = 0) {
    this.lines.push({ depth: this.depth + extraDepth, gs, ptl });
  }

  gsRef(e) {
    return e.batch === this.g.batch || this.g.rng.chance(0.15) ? String(e.id) : e.bracket();
  }

  blockStart(type, who, { effectIndex = 0, target = 0 } = {}) {
    const tail = `EffectCardId=${EFFECT_LIST} EffectIndex=${effectIndex} Target=${target} SubOption=-1 `;
    const suffix = type === "TRIGGER" ? `${tail}TriggerKeyword=TAG_NOT_SET` : tail;
    if (typeof who === "string") {
      this.push(`BLOCK_START BlockType=${type} Entity=${who} ${suffix}`);
    } else {
      this.push(`BLOCK_START BlockType=${type} Entity=${this.gsRef(who)} ${suffix}`, `BLOCK_START BlockType=${type} Entity=${who.bracket()} ${suffix}`);
      if (type === "PLAY" && this.sourceCard === null) this.sourceCard = who.bracket();
    }
    this.depth++;
  }

  blockEnd() {
    this.depth--;
    this.push("BLOCK_END");
  }

  emptyTrigger(who, effectIndex) {
    this.blockStart("TRIGGER", who, { effectIndex });
    this.blockEnd();
  }

  tags(pairs) {
    for (const [k, v] of pairs) this.push(`tag=${k} value=${v}`, `tag=${k} value=${v}`, 1);
  }

  // A new entity: "Creating" in the GameState batch, "Updating" with its bracket in the echo.
  create(e, pairs) {
    e.batch = this.g.batch;
    this.push(`FULL_ENTITY - Creating ID=${e.id} CardID=${e.cardId}`, `FULL_ENTITY - Updating ${e.bracket()} CardID=${e.cardId}`);
    this.tags(pairs);
  }

  // An entity the client already holds, printed whole with its bracket.
  update(e, pairs) {
    this.push(`FULL_ENTITY - Updating ${e.bracket()} CardID=${e.cardId}`);
    this.tags(pairs);
  }

  show(e, pairs) {
    const before = e.bracket();
    e.hidden = false;
    this.push(`SHOW_ENTITY - Updating Entity=${this.g.rng.chance(0.8) ? e.id : before} CardID=${e.cardId}`, `SHOW_ENTITY - Updating Entity=${before} CardID=${e.cardId}`);
    this.tags(pairs);
  }

  change(e, cardId, name, pairs) {
    const line = `CHANGE_ENTITY - Updating Entity=${e.bracket()} CardID=${cardId}`;
    this.push(line);
    e.cardId = cardId;
    e.name = name;
    this.tags(pairs);
  }

  hide(e, zone) {
    this.push(`HIDE_ENTITY - Entity=${e.bracket()} tag=ZONE value=${zone}`);
    e.zone = zone;
  }

  // TAG_CHANGE on an entity: the bracket shows it as it was before the change.
  tag(e, tag, value, { byId = false, bracketed = false } = {}) {
    const gs = byId ? String(e.id) : bracketed ? e.bracket() : this.gsRef(e);
    this.push(`TAG_CHANGE Entity=${gs} tag=${tag} value=${value} `, `TAG_CHANGE Entity=${e.bracket()} tag=${tag} value=${value} `);
    if (tag === "ZONE") e.zone = value;
    else if (tag === "ZONE_POSITION") e.zonePos = value;
    else if (tag === "CONTROLLER") e.player = value;
  }

  // TAG_CHANGE on the game or a player, which the log names rather than brackets.
  tagNamed(name, tag, value, gsName = name) {
    this.push(`TAG_CHANGE Entity=${gsName} tag=${tag} value=${value} `, `TAG_CHANGE Entity=${name} tag=${tag} value=${value} `);
  }

  meta(meta, data, infos) {
    this.push(`META_DATA - Meta=${meta} Data=${data} InfoCount=${infos.length}`);
    infos.forEach((e, i) => {
      const pad = " ".repeat(12);
      this.push(`${pad}Info[${i}] = ${e.id}`, `${pad}Info[${i}] = ${e.bracket()}`);
    });
  }

  subSpell(prefab, source, targets) {
    this.push(`SUB_SPELL_START - SpellPrefabGUID=${prefab} Source=${source.id} TargetCount=${targets.length}`);
    this.push(`                  Source = ${source.bracket()}`);
    targets.forEach((e, i) => this.push(`                  Targets[${i}] = ${e.bracket()}`));
  }

  subSpellEnd() {
    this.push("SUB_SPELL_END");
  }
}

// Writes one whole game into `out` (an array of lines without line ends).
export class GameWriter {
  constructor(rng, out, startTicks, gameNo) {
    this.rng = rng;
    this.out = out;
    this.t = startTicks;
    this.gameNo = gameNo;
    this.nextId = 1;
    this.batch = 0;
    this.taskListId = 0;
    this.pendingEcho = [];
    this.optionsId = 0;
    this.choiceId = 0;
    this.entities = new Map();
    this.enchantments = [];
  }

  // ---- output ----------------------------------------------------------------------------

  advance(msLo, msHi = msLo) {
    this.t += this.rng.int(msLo, msHi) * TICKS_PER_MS + this.rng.int(0, TICKS_PER_MS - 1);
  }

  line(source, body) {
    this.out.push(`D ${timestamp(this.t)} ${source} - ${body}`);
  }

  // Prints the GameState side of `tasks` as one batch and queues their echo.
  printBatch(tasks) {
    const count = tasks.reduce((n, task) => n + task.lines.length, 0);
    this.line("GameState.DebugPrintPowerList()", `Count=${count}`);
    for (const task of tasks) {
      for (const l of task.lines) this.line("GameState.DebugPrintPower()", " ".repeat(4 * l.depth) + l.gs);
      this.pendingEcho.push(task);
    }
    this.batch++;
  }

  // Prints the PowerTaskList echo of every queued task list, a moment after the batch.
  printEcho() {
    this.advance(30, 400);
    for (const task of this.pendingEcho) {
      for (const segment of splitTopLevel(task.lines)) this.printTaskList(task, segment);
    }
    this.pendingEcho = [];
  }

  printTaskList(task, echoed) {
    const id = ++this.taskListId;
    const parent = echoed.length > 0 && echoed[0].depth === 0 && this.rng.chance(0.3) ? id - 1 : 0;
    this.line("PowerTaskList.DebugDump()", `ID=${id} ParentID=${parent} PreviousID=${id > 1 ? id - 1 : 0} TaskCount=${echoed.length}`);
    const wrapped = echoed.length === 0 || !echoed[0].ptl.startsWith("BLOCK_START") || echoed[0].depth !== 0;
    if (wrapped) this.line("PowerTaskList.DebugDump()", "Block Start=(null)");
    for (const l of echoed) {
      this.line("PowerTaskList.DebugPrintPower()", " ".repeat(4 * (l.depth + task.echoShift)) + l.ptl);
    }
    if (wrapped) this.line("PowerTaskList.DebugDump()", "Block End=(null)");
    this.line("PowerProcessor.PrepareHistoryForCurrentTaskList()", `m_currentTaskList=${id}`);
    if (task.sourceCard && echoed.some((l) => l.ptl.startsWith("BLOCK_START BlockType=PLAY"))) {
      this.line("PowerProcessor.DoTaskListForCard()", `unhandled BlockType PLAY for sourceEntity ${task.sourceCard}`);
    }
    this.advance(0, 40);
    this.line("PowerProcessor.EndCurrentTaskList()", `m_currentTaskList=${id}`);
  }

  task(echoShift = 0) {
    return new Task(this, echoShift);
  }

  // ---- entities --------------------------------------------------------------------------

  entity(cardId, name, zone, player) {
    const e = new Entity(this.nextId++, cardId, name, zone, player);
    this.entities.set(e.id, e);
    return e;
  }

  minionTags(e, card, zonePos) {
    const [, , tier, race] = card;
    e.attack = this.rng.int(1, 2 + tier * 2);
    e.health = this.rng.int(1, 2 + tier * 2);
    e.zonePos = zonePos;
    return [
      ["CONTROLLER", e.player],
      ["CARDTYPE", "MINION"],
      ["1196", 1],
      ["TAG_LAST_KNOWN_COST_IN_HAND", 3],
      ["479", e.attack],
      ["COST", 3],
      ["ATK", e.attack],
      ["HEALTH", e.health],
      ["EXHAUSTED", 1],
      ["ZONE", e.zone],
      ["ENTITY_ID", e.id],
      ["CARDRACE", race],
      ["ZONE_POSITION", zonePos],
      ["CREATOR", this.playerEnchant.id],
      ["1037", 3],
      ["CREATOR_DBID", 57980],
      ["1429", this.rng.int(58000, 110000)],
      ["TECH_LEVEL", tier],
      ["IS_BACON_POOL_MINION", 1],
      ["SUPPRESS_ALL_SUMMON_VO", 1],
      ["SPAWN_TIME_COUNT", 1],
      ["HAS_ACTIVATE_POWER", 1],
    ];
  }

  // Bookkeeping the client logs around every action: triggers, visual tags, enchantments.
  chatter(t, n) {
    const rng = this.rng;
    const minions = [...(this.board || []), ...(this.hand || []), ...(this.shop || [])];
    const heroes = [this.hero, ...(this.opponents || [])].filter(Boolean);
    for (let i = 0; i < n; i++) {
      const r = rng.next();
      if (r < 0.1) {
        t.emptyTrigger(rng.pick([this.playerEnchant, this.checker, this.localName]), rng.int(0, 14));
      } else if (r < 0.18) {
        t.tagNamed("GameEntity", rng.pick(GAME_TAGS), rng.int(0, 3));
      } else if (r < 0.26) {
        t.tagNamed(this.localName, rng.pick(PLAYER_TAGS), rng.int(0, 12));
      } else if (r < 0.36 && heroes.length > 0) {
        t.tag(rng.pick(heroes), rng.pick(HERO_TAGS), rng.int(0, 30));
      } else if (r < 0.42 && minions.length > 0) {
        const m = rng.pick(minions);
        const e = this.entity(`${m.cardId}e`, `${m.name} Enchant`, "PLAY", m.player);
        t.create(e, [["CONTROLLER", m.player], ["CARDTYPE", "ENCHANTMENT"], ["ATTACHED", m.id], ["ZONE", "PLAY"], ["ENTITY_ID", e.id], ["CREATOR", this.playerEnchant.id], ["TAG_SCRIPT_DATA_NUM_1", rng.int(1, 5)], ["SPAWN_TIME_COUNT", 1], ["1037", 3]]);
        this.enchantments.push(e);
        i += 9;
      } else if (minions.length > 0) {
        const m = rng.pick(minions);
        const tag = rng.pick(MINION_TAGS);
        if (tag === "TRIGGER_VISUAL") {
          t.tag(m, "1068", 5);
          t.tag(m, "1068", 0);
        } else {
          t.tag(m, tag, rng.int(0, 400));
        }
      }
    }
  }

  // Enchantments end with the turn.
  expireEnchantments(t) {
    for (const e of this.enchantments) t.tag(e, "ZONE", "REMOVEDFROMGAME");
    this.enchantments = [];
  }

  // ---- the game --------------------------------------------------------------------------

  write() {
    const rng = this.rng;
    this.localId = rng.int(1, 8);
    this.bobId = this.localId + 8;
    this.localName = rng.pick(LOCAL_PLAYER_NAMES);
    [this.bobCard, this.bobName] = rng.pick(BOB_SKINS);
    this.place = rng.int(1, 8);
    this.turns = Math.max(6, 19 - 2 * this.place + rng.int(-1, 2));
    this.tier = 1;
    this.board = [];
    this.hand = [];
    this.shop = [];
    this.dragBuys = new Map();
    this.counters = [];
    this.seed = rng.int(1, 4294967295);
    // The first game of a log always shows an anomaly and a reroll, so that one game holds every
    // kind of event.
    this.anomaly = this.gameNo === 0 || rng.chance(0.75) ? rng.pick(ANOMALY_DBIDS) : null;

    this.openingBlock();
    this.heroOffer();
    for (let turn = 1; turn <= this.turns; turn++) {
      this.turnNo = turn;
      this.shopPhase(turn);
      this.combat(turn, turn === this.turns);
    }
    this.gameOver();
  }

  openingBlock() {
    const rng = this.rng;
    this.gameEntity = this.entity("", "GameEntity", "PLAY", 0);
    this.localPlayer = this.entity("", this.localName, "PLAY", this.localId);
    this.bobPlayer = this.entity("", this.bobName, "PLAY", this.bobId);
    const ge = this.gameEntity.id;

    const t = this.task(1);
    t.push("CREATE_GAME");
    t.depth = 1;
    t.push(`GameEntity EntityID=${ge}`);
    const gameTags = [
      ["CARDTYPE", "GAME"],
      ["ZONE", "PLAY"],
      ["ENTITY_ID", ge],
      ["937", 3459],
      ["COIN_MANA_GEM", 1],
      ["TECH_LEVEL_MANA_GEM", 1],
      ["DISABLE_TURN_INDICATORS", 1],
      ["ALLOW_GAME_SPEEDUP", 1],
      ["GAME_SEED", this.seed],
    ];
    if (this.anomaly !== null) gameTags.push(["BACON_GLOBAL_ANOMALY_DBID", this.anomaly]);
    gameTags.push(["2053", rng.int(90000, 99999)], ["BACON_BUDDY_ENABLED", 1], ["BACON_COMBAT_DAMAGE_CAP", 15]);
    t.tags(gameTags);
    t.push(`Player EntityID=${this.localPlayer.id} PlayerID=${this.localId} GameAccountId=[hi=144115198130930503 lo=${rng.int(10000000, 99999999)}]`);
    t.tags([
      ["CONTROLLER", this.localId],
      ["CARDTYPE", "PLAYER"],
      ["PLAYER_ID", this.localId],
      ["MAXHANDSIZE", 10],
      ["STARTHANDSIZE", 4],
      ["TEAM_ID", this.localId],
      ["ZONE", "PLAY"],
      ["ENTITY_ID", this.localPlayer.id],
      ["CANT_DRAW", 1],
      ["PLAYER_TECH_LEVEL", 1],
      ["BACON_NUMBER_HERO_REFRESH_AVAILABLE", 2],
    ]);
    t.push(`Player EntityID=${this.bobPlayer.id} PlayerID=${this.bobId} GameAccountId=[hi=0 lo=0]`);
    t.tags([
      ["CONTROLLER", this.bobId],
      ["CARDTYPE", "PLAYER"],
      ["PLAYER_ID", this.bobId],
      ["TEAM_ID", this.bobId],
      ["ZONE", "PLAY"],
      ["ENTITY_ID", this.bobPlayer.id],
      ["BACON_DUMMY_PLAYER", 1],
    ]);
    t.depth = 0;
    this.nextId = 20 + rng.int(0, 12);
    const ph = this.entity("TB_BaconShop_HERO_PH", "BaconPHhero", "PLAY", this.localId);
    t.create(ph, [["CONTROLLER", this.localId], ["CARDTYPE", "HERO"], ["HEALTH", 30], ["ZONE", "PLAY"], ["ENTITY_ID", ph.id]]);
    this.placeholderHero = ph;
    this.bob = this.entity(this.bobCard, this.bobName, "PLAY", this.bobId);
    t.create(this.bob, [["CONTROLLER", this.bobId], ["CARDTYPE", "HERO"], ["HEALTH", 60], ["ZONE", "PLAY"], ["ENTITY_ID", this.bob.id], ["BACON_BOB_SKIN", 1]]);
    this.playerEnchant = this.entity("TB_BaconShop_8P_PlayerE", "BaconShop8PlayerEnchant", "PLAY", this.localId);
    t.create(this.playerEnchant, [["CONTROLLER", this.localId], ["CARDTYPE", "ENCHANTMENT"], ["ATTACHED", this.localPlayer.id], ["ZONE", "PLAY"], ["ENTITY_ID", this.playerEnchant.id]]);
    this.checker = this.entity("TB_BaconShop_3ofKindChecke", "3ofKindCheckPlayerEnchant", "PLAY", this.localId);
    t.create(this.checker, [["CONTROLLER", this.localId], ["CARDTYPE", "ENCHANTMENT"], ["ATTACHED", this.localPlayer.id], ["ZONE", "PLAY"], ["ENTITY_ID", this.checker.id]]);
    t.tagNamed("GameEntity", "STATE", "RUNNING", ge);
    t.tagNamed(this.localName, "PLAYSTATE", "PLAYING", this.localPlayer.id);
    t.tagNamed(this.bobName, "PLAYSTATE", "PLAYING", this.bobPlayer.id);

    const t2 = this.task();
    for (const idx of [2, 3]) t2.emptyTrigger(String(ge), idx);
    t2.blockStart("TRIGGER", String(ge), { effectIndex: 5 });
    t2.tagNamed(this.bobName, "CURRENT_PLAYER", 1, this.bobPlayer.id);
    t2.tagNamed(this.localName, "TIMEOUT", 75, this.localPlayer.id);
    t2.tagNamed("GameEntity", "NEXT_STEP", "BEGIN_MULLIGAN", ge);
    t2.blockEnd();

    this.printBatch([t, t2]);
    this.line("GameState.DebugPrintGame()", `BuildNumber=${190000 + rng.int(0, 30000)}`);
    this.line("GameState.DebugPrintGame()", "GameType=GT_BATTLEGROUNDS");
    this.line("GameState.DebugPrintGame()", "FormatType=FT_WILD");
    this.line("GameState.DebugPrintGame()", "ScenarioID=3459");
    this.line("GameState.DebugPrintGame()", `PlayerID=${this.localId}, PlayerName=${this.localName}`);
    this.line("GameState.DebugPrintGame()", `PlayerID=${this.bobId}, PlayerName=${this.bobName}`);
    this.printEcho();
  }

  heroOffer() {
    const rng = this.rng;
    const picks = rng.sample(HEROES, 4 + 7 + 2);
    const offered = picks.slice(0, 4);
    this.rerollPool = picks.slice(11);
    this.opponentCards = picks.slice(4, 11);

    this.advance(80, 200);
    const t = this.task();
    t.tagNamed("GameEntity", "STEP", "BEGIN_MULLIGAN");
    t.blockStart("TRIGGER", "GameEntity", { effectIndex: 13 });
    this.offeredHeroes = offered.map(([card, name], i) => {
      const e = this.entity(card, name, "HAND", this.localId);
      t.create(e, [
        ["CONTROLLER", this.localId],
        ["CARDTYPE", "HERO"],
        ["HEALTH", 30],
        ["ZONE", "HAND"],
        ["ENTITY_ID", e.id],
        ["ZONE_POSITION", i + 1],
        ["ARMOR", rng.int(5, 16)],
        ["CREATOR", this.gameEntity.id],
        ["HERO_POWER", rng.int(58000, 110000)],
        ["BACON_HERO_CAN_BE_DRAFTED", 1],
        ["SPAWN_TIME_COUNT", 1],
      ]);
      e.zonePos = i + 1;
      return e;
    });
    for (const e of this.offeredHeroes) {
      t.tag(e, "2210", 30);
      t.tag(e, "1068", 6);
      t.tag(e, "1068", 0);
    }
    t.tagNamed(this.localName, "MULLIGAN_STATE", "INPUT");
    t.blockEnd();
    this.printBatch([t]);
    this.entityChoices("MULLIGAN", "GameEntity", rng.shuffle(this.offeredHeroes), "6");
    this.printEcho();

    // Rerolls: the offered card changes in place (CHANGE_ENTITY) on the same entity.
    const rerolls = this.gameNo === 0 || rng.chance(0.65) ? rng.int(1, 2) : 0;
    for (let r = 0; r < rerolls; r++) {
      this.advance(2000, 6000);
      const e = rng.pick(this.offeredHeroes);
      const [card, name] = this.rerollPool[r];
      this.line("GameState.SendOption()", `selectedOption=${r + 1} selectedSubOption=-1 selectedTarget=${e.id} selectedPosition=0`);
      const rt = this.task();
      rt.blockStart("POWER", this.localName, { effectIndex: 0, target: e.id });
      rt.change(e, card, name, [["HERO_POWER", rng.int(58000, 110000)], ["ARMOR", rng.int(5, 16)], ["BACON_HERO_CAN_BE_DRAFTED", 1]]);
      rt.tagNamed(this.localName, "BACON_NUMBER_HERO_REFRESH_AVAILABLE", 1 - r);
      rt.blockEnd();
      this.printBatch([rt]);
      this.printEcho();
    }

    // The pick.
    this.advance(4000, 15000);
    const chosen = rng.pick(this.offeredHeroes);
    const choiceId = 1;
    this.line("GameState.SendChoices()", `id=${choiceId} ChoiceType=MULLIGAN`);
    this.line("GameState.SendChoices()", `  m_chosenEntities[0]=${chosen.bracket()}`);
    this.advance(100, 300);
    this.line("GameState.DebugPrintEntitiesChosen()", `id=${choiceId} Player=${this.localName} EntitiesCount=1`);
    this.line("GameState.DebugPrintEntitiesChosen()", `  Entities[0]=${chosen.bracket()}`);

    const p = this.task();
    p.tagNamed(this.localName, "MULLIGAN_STATE", "DEALING");
    p.blockStart("TRIGGER", this.localName, { effectIndex: 7 });
    for (const e of this.offeredHeroes) {
      if (e === chosen) continue;
      p.tag(e, "LAST_AFFECTED_BY", this.localPlayer.id);
      p.tag(e, "ZONE_POSITION", 0);
      p.tag(e, "ZONE", "GRAVEYARD");
    }
    p.tag(chosen, "ZONE_POSITION", 0);
    p.tag(chosen, "ZONE", "PLAY");
    p.tag(chosen, "LINKED_ENTITY", this.placeholderHero.id);
    p.tag(this.placeholderHero, "ZONE", "SETASIDE");
    p.tagNamed(this.localName, "HERO_ENTITY", chosen.id);
    p.tag(chosen, "PLAYER_ID", this.localId);
    p.tag(chosen, "PLAYER_LEADERBOARD_PLACE", 1);
    const [hpCard, hpName] = rng.pick(HERO_POWERS);
    this.heroPower = this.entity(hpCard, hpName, "PLAY", this.localId);
    p.create(this.heroPower, [["CONTROLLER", this.localId], ["CARDTYPE", "HERO_POWER"], ["COST", 1], ["ZONE", "PLAY"], ["ENTITY_ID", this.heroPower.id]]);
    p.tagNamed(this.localName, "MULLIGAN_STATE", "WAITING");
    p.blockEnd();
    this.hero = chosen;
    this.hero.health = 30;

    // The opponents, kept aside under the dummy player until they meet the user in combat.
    const o = this.task();
    o.blockStart("TRIGGER", "GameEntity", { effectIndex: 9 });
    this.opponents = this.opponentCards.map(([card, name]) => {
      const e = this.entity(card, name, "SETASIDE", this.bobId);
      o.create(e, [["CONTROLLER", this.bobId], ["CARDTYPE", "HERO"], ["HEALTH", 30], ["ZONE", "SETASIDE"], ["ENTITY_ID", e.id], ["PLAYER_TECH_LEVEL", 1]]);
      e.health = 30;
      e.tier = 1;
      return e;
    });
    this.standings = rng.shuffle([this.hero, ...this.opponents]);
    for (const e of this.standings) o.tag(e, "PLAYER_LEADERBOARD_PLACE", this.standings.indexOf(e) + 1);
    o.tagNamed(this.localName, "MULLIGAN_STATE", "DONE");
    o.tagNamed("GameEntity", "NEXT_STEP", "MAIN_READY");
    o.blockEnd();
    this.advance(80, 200);
    this.printBatch([p, o]);
    this.printEcho();

    // Bob's shop tools: buttons that live the whole game.
    const b = this.task();
    const mk = (card, name, type) => {
      const e = this.entity(card, name, "PLAY", this.localId);
      b.create(e, [["CONTROLLER", this.localId], ["CARDTYPE", type], ["ZONE", "PLAY"], ["ENTITY_ID", e.id], ["BACON_ACTION_CARD", 1]]);
      return e;
    };
    this.refreshButton = mk("TB_BaconShop_8p_Reroll_Button", "Refresh", "BATTLEGROUND_ACTION_BUTTON");
    this.freezeButton = mk("TB_BaconShopLockAll_Button", "Freeze", "BATTLEGROUND_ACTION_BUTTON");
    this.techUpButton = mk("TB_BaconShopTechUp02_Button", "Tavern Tier 2", "BATTLEGROUND_ACTION_BUTTON");
    this.dragSell = mk("TB_BaconShop_DragSell", "Drag To Sell", "MOVE_MINION_HOVER_TARGET");
    this.advance(5000, 20000);
    this.printBatch([b]);
    this.printEcho();
  }

  // A GameState.DebugPrintEntityChoices() block offering `entities`.
  entityChoices(type, source, entities, taskList = "") {
    const id = ++this.choiceId;
    this.line("GameState.DebugPrintEntityChoices()", `id=${id} Player=${this.localName} TaskList=${taskList} ChoiceType=${type} CountMin=1 CountMax=1`);
    this.line("GameState.DebugPrintEntityChoices()", `  Source=${typeof source === "string" ? source : source.bracket()}`);
    entities.forEach((e, i) => this.line("GameState.DebugPrintEntityChoices()", `  Entities[${i}]=${e.bracket()}`));
    return id;
  }

  sendChoices(id, type, chosen) {
    this.line("GameState.SendChoices()", `id=${id} ChoiceType=${type}`);
    this.line("GameState.SendChoices()", `  m_chosenEntities[0]=${chosen.bracket()}`);
    this.advance(100, 400);
    this.line("GameState.DebugPrintEntitiesChosen()", `id=${id} Player=${this.localName} EntitiesCount=1`);
    this.line("GameState.DebugPrintEntitiesChosen()", `  Entities[0]=${chosen.bracket()}`);
    this.line("ChoiceCardMgr.WaitThenHideChoicesFromPacket()", `id=${id} END WAIT`);
  }

  // ---- shop phase ------------------------------------------------------------------------

  shopPhase(turn) {
    const rng = this.rng;
    this.gold = Math.min(turn + 2, 10);
    this.advance(1500, 4000);

    const t = this.task();
    t.tagNamed("GameEntity", "STEP", "MAIN_READY");
    t.blockStart("TRIGGER", "GameEntity", { effectIndex: 2 });
    t.tagNamed(this.localName, "RESOURCES", this.gold);
    t.tagNamed(this.localName, "RESOURCES_USED", 0);
    t.tagNamed("GameEntity", "TURN", turn * 2);
    t.tagNamed("GameEntity", "NEXT_STEP", "MAIN_START_TRIGGERS");
    t.blockEnd();
    for (const m of this.board) {
      t.tag(m, "NUM_TURNS_IN_PLAY", turn);
      t.tag(m, "EXHAUSTED", 0);
    }
    if (turn === 1) t.tag(this.hero, "PLAYER_TECH_LEVEL", 1, { bracketed: true });
    this.expireEnchantments(t);
    this.chatter(t, rng.int(100, 250));
    t.tagNamed("GameEntity", "STEP", "MAIN_START");
    const t2 = this.task();
    this.refillShop(t2, false);
    this.counterTurn(t2, turn);
    t2.tagNamed("GameEntity", "STEP", "MAIN_ACTION");
    this.printBatch([t, t2]);
    this.options();
    this.printEcho();

    if (turn === 6 || turn === 9) this.trinketOffer(turn === 6 ? TRINKETS.lesser : TRINKETS.greater);

    const actions = rng.int(2, 4 + Math.floor(Math.min(turn, 8) / 2));
    for (let a = 0; a < actions; a++) {
      this.advance(1200, 7000);
      const r = rng.next();
      if (this.tier < 6 && this.gold >= TECH_UP_COST[this.tier] - Math.min(turn, 4) && r < 0.22) this.techUp();
      else if (r < 0.55 && this.gold >= 3 && this.shop.length > 0 && this.hand.length < 10) this.buy();
      else if (r < 0.72 && this.hand.length > 0 && this.board.length < 7) this.play();
      else if (r < 0.8 && this.board.length > 3) this.sell();
      else if (r < 0.88 && turn > 2) this.discover();
      else if (this.gold >= 1) this.refresh();
      else this.play();
    }
    this.advance(1000, 3000);
    this.line("GameState.SendOption()", "selectedOption=0 selectedSubOption=-1 selectedTarget=0 selectedPosition=0");
  }

  // Replaces Bob's minions: the old ones leave, new ones and their drag-to-buy handles arrive.
  refillShop(t, paid) {
    const rng = this.rng;
    if (this.shop.length > 0) {
      t.blockStart("TRIGGER", this.playerEnchant, { effectIndex: 4 });
      for (const m of this.shop) {
        t.tag(m, "1068", 5);
        t.tag(m, "1068", 0);
        t.tag(m, "ZONE", "REMOVEDFROMGAME");
        const handle = this.dragBuys.get(m.id);
        if (handle) t.tag(handle, "ZONE", "REMOVEDFROMGAME");
      }
      t.blockEnd();
    }
    this.shop = [];
    this.dragBuys.clear();
    if (paid) t.tagNamed(this.localName, "RESOURCES_USED", this.spend(1));
    t.blockStart("TRIGGER", this.playerEnchant, { effectIndex: 1 });
    t.subSpell("Bacon_MinionSwap_OverrideSpawnIn_Super:69498edad9bb7594e89a3b5e0e41f026", this.playerEnchant, []);
    const pool = MINIONS.filter((c) => c[2] <= this.tier);
    for (let i = 0; i < SHOP_SIZE[this.tier]; i++) {
      const card = rng.pick(pool);
      const m = this.entity(card[0], card[1], "PLAY", this.bobId);
      m.card = card;
      t.create(m, this.minionTags(m, card, i + 1));
      const handle = this.entity("TB_BaconShop_DragBuy", "Drag To Buy", "PLAY", this.localId);
      t.create(handle, [
        ["CONTROLLER", this.localId],
        ["CARDTYPE", "MOVE_MINION_HOVER_TARGET"],
        ["ZONE", "PLAY"],
        ["ENTITY_ID", handle.id],
        ["CREATOR", this.playerEnchant.id],
        ["BACON_ACTION_CARD", 1],
        ["MOVE_MINION_HOVER_TARGET_SLOT", 1],
        ["HAS_ACTIVATE_POWER", 1],
      ]);
      t.tag(handle, "2442", m.id);
      t.tag(m, "HAS_DRAG_TO_BUY", 1);
      t.tag(handle, "COST", 3);
      this.shop.push(m);
      this.dragBuys.set(m.id, handle);
    }
    t.subSpellEnd();
    t.blockEnd();
  }

  spend(n) {
    this.gold = Math.max(0, this.gold - n);
    return Math.min(turnGold(this.turnNo) - this.gold, 10);
  }

  // A GameState.DebugPrintOptions() block for the tavern as it stands.
  options() {
    this.advance(50, 200);
    const id = ++this.optionsId;
    const src = "GameState.DebugPrintOptions()";
    this.line(src, `id=${id}`);
    let n = 0;
    const opt = (main, error = "NONE") => this.line(src, `  option ${n++} type=POWER mainEntity=${main.bracket()} error=${error} errorParam=`);
    const target = (i, e, error) => this.line(src, `    target ${i} entity=${e.bracket()} error=${error} errorParam=`);
    this.line(src, `  option ${n++} type=END_TURN mainEntity= error=NONE errorParam=`);
    opt(this.refreshButton, this.gold >= 1 ? "NONE" : "REQ_ENOUGH_MANA");
    opt(this.freezeButton);
    if (this.tier < 6) opt(this.techUpButton, this.gold >= TECH_UP_COST[this.tier] ? "NONE" : "REQ_ENOUGH_MANA");
    const mine = [...this.board, ...this.hand];
    if (mine.length > 0) {
      opt(this.dragSell);
      let i = 0;
      for (const m of mine) target(i++, m, "NONE");
      target(i++, this.hero, "REQ_MINION_TARGET");
      target(i++, this.bob, "REQ_FRIENDLY_TARGET");
      for (const s of this.shop) target(i++, s, "REQ_FRIENDLY_TARGET");
    }
    for (const m of this.shop) {
      opt(m);
      opt(this.dragBuys.get(m.id), this.gold >= 3 ? "NONE" : "REQ_ENOUGH_MANA");
      let i = 0;
      target(i++, m, "NONE");
      target(i++, this.hero, "REQ_ENEMY_TARGET");
      target(i++, this.bob, "REQ_MINION_TARGET");
      for (const other of this.shop) if (other !== m) target(i++, other, "127");
    }
    for (const m of this.hand) opt(m);
    opt(this.heroPower, this.gold >= 1 ? "NONE" : "REQ_ENOUGH_MANA");
    opt(this.hero, "REQ_ATTACK_GREATER_THAN_0");
    for (const m of this.board) opt(m, "REQ_ATTACKER_CAN_ATTACK");
    this.line(src, `  option ${n++} type=POWER mainEntity=${this.bob.bracket()} error=REQ_YOUR_TURN errorParam=`);
  }

  action(lines) {
    this.chatter(lines[lines.length - 1], this.rng.int(30, 90));
    this.printBatch(lines);
    this.options();
    this.printEcho();
  }

  buy() {
    const rng = this.rng;
    const m = rng.pick(this.shop);
    const handle = this.dragBuys.get(m.id);
    this.line("GameState.SendOption()", `selectedOption=${rng.int(4, 12)} selectedSubOption=-1 selectedTarget=${m.id} selectedPosition=0`);
    const t = this.task();
    t.blockStart("PLAY", handle, { target: m.id });
    t.tagNamed(this.localName, "RESOURCES_USED", this.spend(3));
    t.tagNamed(this.localName, "NUM_RESOURCES_SPENT_THIS_GAME", rng.int(3, 60));
    t.tag(m, "CONTROLLER", this.localId);
    t.tag(m, "ZONE_POSITION", 0);
    t.tag(m, "ZONE", "HAND");
    t.tag(m, "ZONE_POSITION", this.hand.length + 1);
    t.tag(m, "HAS_DRAG_TO_BUY", 0);
    t.tag(handle, "ZONE", "REMOVEDFROMGAME");
    t.blockStart("TRIGGER", this.checker, { effectIndex: 0 });
    t.blockEnd();
    t.blockEnd();
    this.shop = this.shop.filter((s) => s !== m);
    this.dragBuys.delete(m.id);
    this.hand.push(m);
    this.maybeCounterFor(t, m);
    this.action([t]);
  }

  play() {
    const rng = this.rng;
    if (this.hand.length === 0) return;
    const m = this.hand.shift();
    const pos = this.board.length + 1;
    this.line("GameState.SendOption()", `selectedOption=${rng.int(5, 20)} selectedSubOption=-1 selectedTarget=0 selectedPosition=${pos}`);
    const t = this.task();
    t.blockStart("PLAY", m);
    t.tagNamed(this.localName, "NUM_CARDS_PLAYED_THIS_TURN", 1);
    t.tag(m, "JUST_PLAYED", 1);
    t.tag(m, "ZONE_POSITION", 0);
    t.tag(m, "ZONE", "PLAY");
    t.tag(m, "ZONE_POSITION", pos);
    t.tag(m, "NUM_TURNS_IN_PLAY", 0);
    t.tag(m, "EXHAUSTED", 1);
    t.emptyTrigger(this.playerEnchant, 0);
    t.blockStart("POWER", m);
    if (this.board.length > 0 && rng.chance(0.6)) {
      const buffed = rng.pick(this.board);
      t.meta("TARGET", 0, [buffed]);
      t.tag(buffed, "ATK", ++buffed.attack);
      t.tag(buffed, "HEALTH", ++buffed.health);
    }
    t.blockEnd();
    t.emptyTrigger(this.checker, 0);
    t.blockEnd();
    this.hand.forEach((h, i) => t.tag(h, "ZONE_POSITION", i + 1));
    this.board.push(m);
    this.maybeCounterFor(t, m);
    this.action([t]);
  }

  sell() {
    const rng = this.rng;
    const m = rng.pick(this.board);
    this.line("GameState.SendOption()", `selectedOption=4 selectedSubOption=-1 selectedTarget=${m.id} selectedPosition=0`);
    const t = this.task();
    t.blockStart("PLAY", this.dragSell, { target: m.id });
    t.tagNamed(this.localName, "RESOURCES_USED", this.spend(-1));
    if (rng.chance(0.5)) {
      t.tag(m, "CONTROLLER", this.bobId);
      t.tag(m, "ZONE", "SETASIDE");
    } else {
      t.tag(m, "ZONE", "REMOVEDFROMGAME");
    }
    t.tag(m, "ZONE_POSITION", 0);
    t.blockEnd();
    this.board = this.board.filter((b) => b !== m);
    this.board.forEach((b, i) => t.tag(b, "ZONE_POSITION", i + 1));
    this.action([t]);
  }

  refresh() {
    this.line("GameState.SendOption()", "selectedOption=1 selectedSubOption=-1 selectedTarget=0 selectedPosition=0");
    const t = this.task();
    t.blockStart("PLAY", this.refreshButton);
    this.refillShop(t, true);
    t.blockEnd();
    this.action([t]);
  }

  techUp() {
    this.line("GameState.SendOption()", "selectedOption=3 selectedSubOption=-1 selectedTarget=0 selectedPosition=0");
    const t = this.task();
    t.blockStart("PLAY", this.techUpButton);
    t.tagNamed(this.localName, "RESOURCES_USED", this.spend(Math.max(0, TECH_UP_COST[this.tier] - this.turnNo)));
    this.tier++;
    t.tag(this.hero, "PLAYER_TECH_LEVEL", this.tier, { bracketed: true });
    t.tagNamed(this.localName, "PLAYER_TECH_LEVEL", this.tier);
    t.tag(this.techUpButton, "ZONE", "REMOVEDFROMGAME");
    if (this.tier < 6) {
      const next = this.entity(`TB_BaconShopTechUp0${this.tier + 1}_Button`, `Tavern Tier ${this.tier + 1}`, "PLAY", this.localId);
      t.create(next, [["CONTROLLER", this.localId], ["CARDTYPE", "BATTLEGROUND_ACTION_BUTTON"], ["ZONE", "PLAY"], ["ENTITY_ID", next.id], ["COST", TECH_UP_COST[this.tier]], ["BACON_ACTION_CARD", 1]]);
      this.techUpButton = next;
    }
    t.blockEnd();
    this.action([t]);
  }

  // The hero power discovers a minion: a GENERAL choice of cards that are no trinkets.
  discover() {
    const rng = this.rng;
    this.line("GameState.SendOption()", `selectedOption=${rng.int(8, 16)} selectedSubOption=-1 selectedTarget=0 selectedPosition=0`);
    const t = this.task();
    t.blockStart("PLAY", this.heroPower);
    t.tagNamed(this.localName, "RESOURCES_USED", this.spend(1));
    const pool = MINIONS.filter((c) => c[2] <= this.tier);
    const offers = rng.sample(pool, 3).map((card) => {
      const e = this.entity(card[0], card[1], "SETASIDE", this.localId);
      e.card = card;
      t.create(e, this.minionTags(e, card, 0));
      return e;
    });
    t.blockEnd();
    this.printBatch([t]);
    const id = this.entityChoices("GENERAL", this.heroPower, offers);
    this.line("ChoiceCardMgr.WaitThenShowChoices()", `id=${id} BEGIN`);
    this.printEcho();
    this.advance(1500, 5000);
    const chosen = rng.pick(offers);
    this.sendChoices(id, "GENERAL", chosen);

    // The pick arrives in the hand as a fresh copy the client prints whole.
    const t2 = this.task();
    t2.blockStart("TRIGGER", this.localName, { effectIndex: 14 });
    t2.blockEnd();
    for (const e of offers) t2.tag(e, "ZONE", "REMOVEDFROMGAME");
    if (this.hand.length < 10) {
      const m = this.entity(chosen.cardId, chosen.name, "HAND", this.localId);
      m.card = chosen.card;
      m.zonePos = this.hand.length + 1;
      t2.update(m, this.minionTags(m, chosen.card, m.zonePos));
      this.hand.push(m);
    }
    this.action([t2]);
  }

  trinketOffer(pool) {
    const rng = this.rng;
    const t = this.task();
    t.blockStart("TRIGGER", "GameEntity", { effectIndex: 21 });
    const offers = rng.sample(pool, 4).map(([card, name]) => {
      const e = this.entity(card, name, "SETASIDE", this.localId);
      t.create(e, [["CONTROLLER", this.localId], ["CARDTYPE", "BATTLEGROUND_TRINKET"], ["ZONE", "SETASIDE"], ["ENTITY_ID", e.id], ["COST", rng.int(0, 6)]]);
      return e;
    });
    t.blockEnd();
    this.advance(200, 600);
    this.printBatch([t]);
    const source = this.entity("BG30_Trinket_1st", "Trinket Offer", "SETASIDE", this.localId);
    const id = this.entityChoices("GENERAL", source, offers, String(this.taskListId + 1));
    this.line("ChoiceCardMgr.WaitThenShowChoices()", `id=${id} WAIT for taskList ${this.taskListId + 1}`);
    this.printEcho();
    this.line("ChoiceCardMgr.WaitThenShowChoices()", `id=${id} BEGIN`);
    // The client sometimes prints the same offer again while the player looks at it.
    if (rng.chance(0.3)) this.entityChoices("GENERAL", source, offers, String(this.taskListId));
    this.line("ChoiceCardMgr.WaitThenShowChoices()", `id=${id} BEGIN`);
    this.advance(3000, 12000);
    const chosen = rng.pick(offers);
    this.sendChoices(id, "GENERAL", chosen);

    const t2 = this.task();
    t2.blockStart("TRIGGER", this.localName, { effectIndex: 14 });
    t2.tag(chosen, "1089", 1);
    for (const e of offers) if (e !== chosen) t2.tag(e, "ZONE", "GRAVEYARD");
    t2.blockEnd();
    this.action([t2]);
  }

  // ---- counters --------------------------------------------------------------------------

  counterTurn(t, turn) {
    const rng = this.rng;
    // Early on each of the six counter cards joins the user's side, whole, with its numbers;
    // later a second one of a kind now and then.
    for (const counter of COUNTERS.slice(2 * (turn - 2), 2 * (turn - 1))) {
      if (turn >= 2 && !this.counters.some((c) => c.cardId === counter[0])) this.newCounter(t, counter);
    }
    if (turn >= 5 && this.counters.length < 9 && rng.chance(0.25)) this.newCounter(t, rng.pick(COUNTERS));
    // The dummy player keeps counters of its own; they are not the user's.
    if (rng.chance(0.3)) {
      const [card, name] = rng.pick(COUNTERS);
      const e = this.entity(card, name, "PLAY", this.bobId);
      t.create(e, [["CONTROLLER", this.bobId], ["CARDTYPE", "ENCHANTMENT"], ["ZONE", "PLAY"], ["ENTITY_ID", e.id], ["TAG_SCRIPT_DATA_NUM_1", rng.int(1, 9)], ["TAG_SCRIPT_DATA_NUM_2", rng.int(1, 9)]]);
      t.tag(e, "TAG_SCRIPT_DATA_NUM_1", rng.int(1, 12));
    }
    for (const c of this.counters) if (rng.chance(0.5)) this.bumpCounter(t, c);
  }

  newCounter(t, [card, name, numbers]) {
    const rng = this.rng;
    const e = this.entity(card, name, "PLAY", this.localId);
    e.numbers = numbers;
    e.attack = rng.int(1, 4);
    e.health = numbers === 2 ? rng.int(1, 4) : 0;
    const pairs = [["CONTROLLER", this.localId], ["CARDTYPE", "ENCHANTMENT"], ["ZONE", "PLAY"], ["ENTITY_ID", e.id], ["ATTACHED", this.localPlayer.id], ["TAG_SCRIPT_DATA_NUM_1", e.attack]];
    if (numbers === 2) pairs.push(["TAG_SCRIPT_DATA_NUM_2", e.health]);
    t.create(e, pairs);
    this.counters.push(e);
  }

  // One counter moves: by id, or bracketed, one or both numbers.
  bumpCounter(t, c) {
    const rng = this.rng;
    const byId = rng.chance(0.5);
    if (rng.chance(0.85)) {
      c.attack += rng.int(1, 3);
      t.tag(c, "TAG_SCRIPT_DATA_NUM_1", c.attack, { byId });
    }
    if (c.numbers === 2 ? rng.chance(0.8) : rng.chance(0.1)) {
      c.health += rng.int(1, 3);
      t.tag(c, "TAG_SCRIPT_DATA_NUM_2", c.health, { byId });
    }
  }

  // Buying or playing a minion of some races moves the matching counter.
  maybeCounterFor(t, m) {
    const race = m.card ? m.card[3] : "NONE";
    const want = { BEAST: "BG31_808pe", ELEMENTAL: "BG_ShopBuff_Elemental", QUILBOAR: "BG26_159pe", UNDEAD: "BG25_011pe" }[race];
    if (!want) return;
    let c = this.counters.find((x) => x.cardId === want);
    if (!c) {
      if (!this.rng.chance(0.5)) return;
      this.newCounter(t, COUNTERS.find((x) => x[0] === want));
      c = this.counters[this.counters.length - 1];
    }
    this.bumpCounter(t, c);
  }

  // ---- combat ----------------------------------------------------------------------------

  combat(turn, last) {
    const rng = this.rng;
    const alive = this.opponents.filter((o) => o.health > 0);
    const foe = rng.pick(alive.length > 0 ? alive : this.opponents);
    this.advance(500, 1500);

    // Bob's leftovers leave, the opponent's board arrives.
    const t = this.task();
    t.tagNamed("GameEntity", "STEP", "MAIN_END");
    t.blockStart("TRIGGER", "GameEntity", { effectIndex: 6 });
    for (const m of this.shop) {
      t.tag(m, "ZONE", "REMOVEDFROMGAME");
      const handle = this.dragBuys.get(m.id);
      if (handle) t.tag(handle, "ZONE", "REMOVEDFROMGAME");
    }
    this.shop = [];
    this.dragBuys.clear();
    t.tagNamed("GameEntity", "NEXT_STEP", "MAIN_COMBAT");
    t.blockEnd();
    t.tagNamed("GameEntity", "STEP", "MAIN_COMBAT");
    t.blockStart("TRIGGER", this.playerEnchant, { effectIndex: 8 });
    t.tag(foe, "ZONE", "PLAY");
    const foeTier = Math.min(6, 1 + Math.floor(turn / 2));
    if (foeTier > (foe.tier || 1)) {
      foe.tier = foeTier;
      t.tag(foe, "PLAYER_TECH_LEVEL", foeTier);
    }
    const pool = MINIONS.filter((c) => c[2] <= foeTier);
    const enemy = [];
    const size = Math.min(7, 1 + Math.floor(turn / 1.5) + rng.int(0, 1));
    for (let i = 0; i < size; i++) {
      const card = rng.pick(pool);
      const m = this.entity(card[0], card[1], "PLAY", this.bobId);
      m.card = card;
      m.hidden = rng.chance(0.1);
      t.create(m, this.minionTags(m, card, i + 1).map(([k, v]) => [k, k === "ATK" || k === "HEALTH" ? v + turn : v]));
      m.attack += turn;
      m.health += turn;
      enemy.push(m);
    }
    this.chatter(t, rng.int(40, 100));
    t.blockEnd();
    this.printBatch([t]);
    this.printEcho();

    // Each attack is its own task list; minions that die leave in a DEATHS block.
    const mine = this.board.filter((m) => m.zone === "PLAY");
    const damage = new Map();
    const attacks = Math.min(28, mine.length + enemy.length + rng.int(0, 6));
    let side = rng.chance(0.5);
    const enemyAlive = () => enemy.filter((e) => e.zone === "PLAY");
    for (let a = 0; a < attacks; a++) {
      const foes = enemyAlive();
      if (foes.length === 0 || mine.length === 0) break;
      const attacker = side ? rng.pick(mine) : rng.pick(foes);
      const defender = side ? rng.pick(foes) : rng.pick(mine);
      side = !side;
      this.advance(600, 1400);
      const at = this.task();
      at.blockStart("ATTACK", attacker, { target: defender.id });
      at.tagNamed("GameEntity", "PROPOSED_ATTACKER", attacker.id);
      at.tagNamed("GameEntity", "PROPOSED_DEFENDER", defender.id);
      at.tag(attacker, "ATTACKING", 1);
      at.meta("SLUSH_TIME", 1200, [attacker]);
      at.tag(defender, "DEFENDING", 1);
      at.tag(attacker, "NUM_ATTACKS_THIS_TURN", 1);
      for (const [hit, by] of [[defender, attacker], [attacker, defender]]) {
        const dmg = Math.max(1, by.attack);
        at.tag(hit, "2187", by.id);
        at.tag(hit, "PREDAMAGE", dmg);
        at.tag(hit, "1173", hit.id);
        at.tag(hit, "PREDAMAGE", 0);
        at.meta("DAMAGE", dmg, [hit]);
        at.tag(hit, "LAST_AFFECTED_BY", by.id);
        const total = (damage.get(hit.id) || 0) + dmg;
        damage.set(hit.id, total);
        at.tag(hit, "DAMAGE", total);
      }
      this.chatter(at, rng.int(8, 25));
      at.tag(attacker, "ATTACKING", 0);
      at.tag(defender, "DEFENDING", 0);
      at.blockEnd();
      const dead = [attacker, defender].filter((m) => enemy.includes(m) && (damage.get(m.id) || 0) >= m.health);
      if (dead.length > 0) {
        at.blockStart("DEATHS", "GameEntity", { effectIndex: 0 });
        for (const m of dead) {
          at.tag(m, "1068", 4);
          at.tag(m, "1068", 0);
          at.tag(m, "ZONE", "GRAVEYARD");
          at.tag(m, "ZONE_POSITION", 0);
        }
        at.blockEnd();
      }
      this.printBatch([at]);
      this.printEcho();
    }

    // The hero damage, the standings, and the user's board healed back.
    this.advance(800, 2000);
    const end = this.task();
    end.blockStart("TRIGGER", "GameEntity", { effectIndex: 10 });
    const userLoses = last ? this.place > 1 : rng.chance(0.5);
    const hurt = userLoses ? this.hero : foe;
    hurt.health = last && userLoses ? 0 : Math.max(1, hurt.health - rng.int(2, 12));
    end.tag(hurt, "DAMAGE", 30 - hurt.health);
    for (const m of enemy) {
      if (m.zone === "PLAY") end.tag(m, "ZONE", "REMOVEDFROMGAME");
    }
    for (const m of mine) {
      if (damage.has(m.id)) end.tag(m, "DAMAGE", 0);
      end.tag(m, "EXHAUSTED", 0);
    }
    end.tag(foe, "ZONE", "SETASIDE");
    // One opponent falls out every other turn late in the game.
    if (turn > 4 && turn % 2 === 0) {
      const out = this.opponents.filter((o) => o.health > 0 && o !== foe);
      if (out.length > 0) rng.pick(out).health = 0;
    }
    this.chatter(end, rng.int(40, 80));
    this.restand(end, last);
    end.blockEnd();
    this.printBatch([end]);
    this.printEcho();
  }

  // New leaderboard: the user drifts towards the final place; only changed places are logged.
  restand(t, last) {
    const rng = this.rng;
    const progress = this.turnNo / this.turns;
    const target = last ? this.place : Math.max(1, Math.min(8, Math.round(1 + (this.place - 1) * progress + rng.int(-1, 1))));
    const others = rng.shuffle(this.opponents);
    const order = others.slice();
    order.splice(target - 1, 0, this.hero);
    for (let i = 0; i < order.length; i++) {
      const e = order[i];
      if (e.place !== i + 1) {
        e.place = i + 1;
        t.tag(e, "PLAYER_LEADERBOARD_PLACE", i + 1, { bracketed: e === this.hero });
      }
    }
  }

  gameOver() {
    this.advance(1500, 3000);
    const t = this.task();
    t.tagNamed(this.localName, "PLAYSTATE", this.place === 1 ? "WINNING" : "LOSING");
    t.tagNamed(this.localName, "PLAYSTATE", this.place === 1 ? "WON" : "LOST");
    t.tagNamed(this.bobName, "PLAYSTATE", this.place === 1 ? "LOST" : "WON");
    t.blockStart("TRIGGER", "GameEntity", { effectIndex: 0 });
    t.tagNamed("GameEntity", "NEXT_STEP", "FINAL_GAMEOVER");
    t.blockEnd();
    t.tagNamed("GameEntity", "STEP", "FINAL_GAMEOVER");
    t.tagNamed("GameEntity", "STATE", "COMPLETE");
    t.tagNamed(this.localName, "GOLD_REWARD_STATE", 1);
    this.printBatch([t]);
    this.printEcho();
  }
}

// The client hands the echo over in task lists: one per top-level block, and one for each run
// of lines between blocks.
function splitTopLevel(lines) {
  const out = [];
  let current = [];
  for (const l of lines) {
    if (l.depth === 0 && l.ptl.startsWith("BLOCK_START") && current.length > 0) {
      out.push(current);
      current = [];
    }
    current.push(l);
    if (l.depth === 0 && l.ptl === "BLOCK_END") {
      out.push(current);
      current = [];
    }
  }
  if (current.length > 0 || out.length === 0) out.push(current);
  return out;
}

function turnGold(turn) {
  return Math.min(turn + 2, 10);
}
