// The fixture service's card catalogue: a made-up minion pool over tavern tiers 1 to 7, heroes,
// trinkets, anomalies and comps, joined by the cards of the generated games (tools/gen-power-log)
// that the demo and the end-to-end tests write, so that everything their log names has a name.
// Everything is fixed data or derived from ids by a hash, so two runs answer alike.
import { ANOMALY_DBIDS, HEROES, MINIONS, TRINKETS } from "../gen-power-log/cards.mjs";

export function hash(text) {
  let h = 2166136261;
  for (const ch of String(text)) h = Math.imul(h ^ ch.charCodeAt(0), 16777619) >>> 0;
  return h;
}

/** A number in [lo, hi] from a text, rounded to `digits`. */
export function spread(text, lo, hi, digits = 2) {
  const f = (hash(text) % 10007) / 10006;
  return Number((lo + f * (hi - lo)).toFixed(digits));
}

export const allTribes = [
  "beast", "demon", "dragon", "elemental", "mech", "murloc", "naga", "pirate", "quilboar", "undead",
];

const nouns = {
  beast: ["Tuskpup", "Marsh Prowler", "Thornhide", "Ridge Lynx", "Owlbear Cub", "Stormhoof", "Burrow Mother", "Packleader"],
  demon: ["Imp Runt", "Felbinder", "Soul Gorger", "Pit Herald", "Ashmaw", "Void Tithe", "Brimstone Hag", "Hellcaller"],
  dragon: ["Whelp", "Cinder Drake", "Scale Warden", "Dusk Wyrm", "Bronze Elder", "Sky Tyrant", "Ember Matron", "Broodkeeper"],
  elemental: ["Spark", "Tide Spirit", "Cinder Golem", "Gale Wisp", "Magma Heart", "Frost Shard", "Storm Core", "Lavaborn"],
  mech: ["Cog Drone", "Rivet Hound", "Gear Knight", "Boom Bot", "Steam Warden", "Arc Welder", "Clockwork Titan", "Scrap Hulk"],
  murloc: ["Tidehunter", "Reef Scout", "Mudfin", "Coral Seer", "Gill Warden", "Brine Chief", "Shell Crusher", "Deep Oracle"],
  naga: ["Siren", "Coil Striker", "Tidal Mystic", "Pearl Guard", "Scale Dancer", "Abyss Caller", "Current Weaver", "Sea Witch"],
  pirate: ["Deckhand", "Cutlass Rat", "Powder Monkey", "Bosun", "Rigger", "Plunder Queen", "Broadside Gunner", "Dread Captain"],
  quilboar: ["Thorn Runt", "Bristleback", "Gem Grinder", "Razorfen Seer", "Quill Brute", "Bramble Shaman", "Tusk Matron", "Thornlord"],
  undead: ["Bone Rattler", "Ghoul", "Crypt Lord", "Plague Rat", "Lich Acolyte", "Barrow Knight", "Grave Herald", "Soul Reaper"],
  neutral: ["Tavern Regular", "Wandering Bard", "Spellslinger", "Mirror Sage", "Lucky Tinker", "Old Brawler", "Glass Juggler", "Token Hoarder"],
  all: ["Menagerie Beast", "Patchwork Amalgam", "Kaleido Mimic", "Chimera Hatchling"],
};

const adjectives = [
  "Gilded", "Ashen", "Feral", "Brazen", "Hollow", "Radiant", "Sullen", "Wily", "Grim", "Mossy",
  "Sunken", "Frenzied", "Humble", "Vicious", "Lucky", "Ancient",
];

const tierSizes = { 1: 14, 2: 16, 3: 17, 4: 16, 5: 15, 6: 13, 7: 9 };

function buildPool() {
  const cards = [];
  const used = new Set();
  let n = 0;
  for (const [tierText, size] of Object.entries(tierSizes)) {
    const tier = Number(tierText);
    for (let k = 0; k < size; k++, n++) {
      // Mostly single-tribe cards, with a dual-tribe card, a tribe-less card and an "all" card
      // in every tier.
      let tribes;
      if (k === 0) tribes = [];
      else if (k === 1) tribes = ["all"];
      else if (k === 2) tribes = [allTribes[n % 10], allTribes[(n + 3) % 10]];
      else tribes = [allTribes[(n + k) % 10]];
      const family = tribes.length === 0 ? "neutral" : tribes[0];
      const list = nouns[family];
      let name;
      for (let j = 0; !name || used.has(name); j++) {
        name = `${adjectives[(n + j * 5) % adjectives.length]} ${list[(n + j) % list.length]}`;
      }
      used.add(name);
      const set = 24 + (n % 8);
      cards.push({
        card_id: `BG${set}_${String(100 + n).padStart(3, "0")}`,
        dbf_id: 101000 + n * 7,
        name,
        tribes,
        tech_level: tier,
      });
    }
  }
  return cards;
}

// The generated games' logs write some names in the client's language; the service answers in
// English, which the fonts of a plain Linux desktop can all draw.
const englishNames = new Map([
  ["BG23_002", "Shell Collector"],
  ["BG26_531", "Deathly Knight"],
  ["BG28_400", "Dragonking's Squire"],
  ["BG30_705", "Guardian Angel"],
  ["TB_BaconShop_HERO_36_SKIN_F", "Dancin' Deryl"],
  ["TB_BaconShop_HERO_52", "The Dragon King"],
  ["BG28_HERO_801", "Doctor Holliday"],
  ["BG31_HERO_002", "Knight of Ashes"],
  ["BG30_MagicItem_713", "Zoë's Ward"],
  ["BG30_MagicItem_902", "Dragon Talisman"],
  ["BG30_MagicItem_970", "Mirror of Shadows"],
]);
const serviceName = (cardId, logName) => englishNames.get(cardId) ?? logName;

const tribeOfRace = (race) => (race === "NONE" ? [] : [race === "MECHANICAL" ? "mech" : race.toLowerCase()]);

const gameMinions = MINIONS.map(([cardId, name, tier, race], i) => ({
  card_id: cardId,
  dbf_id: 110000 + i * 7,
  name: serviceName(cardId, name),
  tribes: tribeOfRace(race),
  tech_level: tier,
}));

export const pool = [...buildPool(), ...gameMinions];
export const cardsById = new Map(pool.map((c) => [c.card_id, c]));
export const cardsByDbf = new Map(pool.map((c) => [c.dbf_id, c]));

const withTribe = (tribe, from = 0) =>
  pool.filter((c) => c.tribes.includes(tribe) || (from && c.tribes.includes("all"))).slice(from);

function compCards(tribes, core, addons) {
  const picks = tribes.flatMap((t) => withTribe(t)).filter((c, i, a) => a.indexOf(c) === i);
  const byTier = [...picks].sort((a, b) => b.tech_level - a.tech_level);
  return { core_cards: byTier.slice(0, core), addon_cards: byTier.slice(core, core + addons) };
}

const compTable = [
  ["beast-deathrattle", "Beast Deathrattle", ["beast"], "S", 3.41, 0.21, 0.64, 5, 3],
  ["mech-magnetic", "Magnetic Mechs", ["mech"], "A", 3.78, 0.17, 0.58, 5, 2],
  ["undead-attack", "Undead Attack Scaling", ["undead"], "S", 3.52, 0.19, 0.61, 4, 3],
  ["murloc-battlecry", "Murloc Battlecry", ["murloc"], "B", 4.21, 0.11, 0.49, 5, 2],
  ["quilboar-blood-gems", "Blood Gem Quilboar", ["quilboar"], "A", 3.88, 0.15, 0.56, 4, 3],
  ["elemental-tavern", "Elemental Tavern Buffs", ["elemental"], "A", 3.95, 0.14, 0.55, 5, 2],
  ["naga-spellcraft", "Naga Spellcraft", ["naga"], "B", 4.35, 0.1, 0.46, 4, 2],
  ["pirate-gold", "Pirate Gold Rush", ["pirate"], "B", 4.52, 0.09, 0.44, 4, 0],
  ["dragon-divine-shield", "Dragon Divine Shields", ["dragon"], "C", 4.88, 0.07, 0.4, 4, 2],
  ["demon-tavern-eat", "Demon Tavern Feast", ["demon"], "A", 4.02, 0.13, 0.53, 4, 3],
  ["beast-undead-reborn", "Beast & Undead Reborn", ["beast", "undead"], "S", 3.62, 0.18, 0.6, 6, 2],
  ["mech-dragon-shields", "Shielded Mech Dragons", ["mech", "dragon"], null, 4.46, 0.1, 0.47, 5, 0],
];

const tipTexts = [
  { when_to_commit: "Tier 4, two core cards", tip: "Level early and hold your scaling pieces; the board only needs to survive until the key minion shows up.", author: "Fixture Coach" },
  { tip: "Keep one slot for a taunt so your deathrattles go off in the right order." },
  { when_to_commit: "Turn 8 or later", tip: "Trade tempo for economy while the shop offers the tribe; pivot away if it dries up.", author: null },
];

export const comps = compTable.map(([slug, name, required, power, avg, top1, top4, core, addons], i) => ({
  slug,
  name,
  required_tribes: required,
  power_level: power,
  avg_placement: avg,
  first_place_rate: top1,
  top4_rate: top4,
  ...compCards(required, core, addons),
  tips: i % 4 === 3 ? [] : tipTexts.slice(0, 1 + (i % 3)),
}));
export const compsBySlug = new Map(comps.map((c) => [c.slug, c]));

const heroNames = [
  "Warden Ashgrove", "Captain Saltmarrow", "The Gilded Broker", "Sister Vellum", "Old Man Thistle",
  "Archivist Quorra", "Duke Emberglass", "Mother Bramblewood", "Tinkerer Fizzlecog", "The Pale Herald",
  "Queen Nerissa", "Grimtooth the Bold", "Loremaster Idris", "Skyreaver Kaal", "Madame Mirelle", "Brother Oaken",
];

export const heroes = [
  ...heroNames.map((name, i) => ({ card_id: `BG_HERO_${101 + i}`, name })),
  ...HEROES.map(([cardId, name]) => ({ card_id: cardId, name: serviceName(cardId, name) })),
];
export const heroesById = new Map(heroes.map((h) => [h.card_id, h]));

const trinketNames = [
  "Tarnished Locket", "Gambler's Die", "Ember Charm", "Tidebound Pearl", "Cogwork Compass",
  "Bloodgem Pendant", "Bone Whistle", "Scaled Signet", "Brass Spyglass", "Moonlit Idol",
  "Feral Totem", "Hourglass of Coin",
];

export const trinkets = [
  ...trinketNames.map((name, i) => ({ card_id: `BG_TRINKET_${101 + i}`, name })),
  ...[...TRINKETS.lesser, ...TRINKETS.greater].map(([cardId, name]) => ({ card_id: cardId, name: serviceName(cardId, name) })),
];
export const trinketsById = new Map(trinkets.map((t) => [t.card_id, t]));

export const anomalies = [
  { dbf_id: 90001, name: "Bring in the Buddies", text: "Every hero starts with a copy of their buddy in hand." },
  { dbf_id: 90002, name: "Golden Arena", text: "Minions in the tavern are golden from turn 6." },
  { dbf_id: 90003, name: "Tavern Special", text: "The first refresh each turn costs nothing." },
  { dbf_id: 90004, name: "Secrets of Norgannon", text: null },
  ...[
    ["Tavern of Plenty", "The tavern offers one more minion on every refresh."],
    ["Double Trouble", "Battlecries trigger twice on turns 3 and 6."],
    ["Gilded Shop", "The first minion bought each turn costs 1 less."],
    ["Tribal Summit", "Only four tribes are in the lobby; every minion of theirs has +1/+1."],
    ["Reckless Refresh", "Refreshing costs 2, and the tavern is full of higher tier minions."],
    ["Timewarped Tavern", "Every fifth turn the tavern offers a minion of the next tier."],
    ["Ascendant Tiers", "Upgrading the tavern costs 1 less each time."],
  ].map(([name, text], i) => ({ dbf_id: ANOMALY_DBIDS[i], name, text })),
];
export const anomaliesByDbf = new Map(anomalies.map((a) => [a.dbf_id, a]));

const titleCase = (id) => id.replace(/_/g, " ");

export function heroPick(cardId) {
  const known = heroesById.get(cardId);
  const noStats = hash(cardId) % 11 === 5;
  const avg = spread(`${cardId}/avg`, 3.3, 4.9);
  const best = comps
    .filter((_, i) => (hash(cardId) + i) % 4 === 0)
    .slice(0, 3)
    .map((c) => ({ slug: c.slug, name: c.name, avg_placement: spread(`${cardId}/${c.slug}`, 3.1, 4.6) }));
  return {
    card_id: cardId,
    name: known ? known.name : titleCase(cardId),
    stats: noStats
      ? null
      : {
          avg_placement: avg,
          top1_rate: spread(`${cardId}/top1`, 0.06, 0.22, 3),
          top4_rate: spread(`${cardId}/top4`, 0.38, 0.66, 3),
        },
    best_comps: best,
  };
}

export function trinketPick(cardId) {
  const known = trinketsById.get(cardId);
  const h = hash(cardId);
  return {
    card_id: cardId,
    name: known ? known.name : titleCase(cardId),
    stats:
      h % 13 === 7
        ? null
        : {
            avg_placement: spread(`${cardId}/avg`, 3.4, 4.8),
            pick_rate: spread(`${cardId}/pick`, 0.05, 0.6, 3),
            data_points: h % 5 === 2 ? null : 800 + (h % 40000),
          },
  };
}

export function cardStats(dbfId) {
  if (!cardsByDbf.has(dbfId) || dbfId % 9 === 0) return { stats: null };
  return {
    stats: {
      avg_placement: spread(`${dbfId}/avg`, 3.2, 5.0),
      data_points: hash(`${dbfId}/n`) % 6 === 0 ? null : 500 + (hash(String(dbfId)) % 60000),
    },
  };
}

const defaultLobbyTribes = ["beast", "mech", "undead", "murloc", "quilboar"];

/** The lobby's five tribes: those of the cards seen (first-seen order), filled from a default. */
export function lobbyTribes(cardIds) {
  const tribes = [];
  for (const id of cardIds) {
    for (const t of cardsById.get(id)?.tribes ?? []) {
      if (t !== "all" && !tribes.includes(t) && tribes.length < 5) tribes.push(t);
    }
  }
  for (const t of defaultLobbyTribes) if (tribes.length < 5 && !tribes.includes(t)) tribes.push(t);
  return tribes;
}

export function lobbyData(cardIds, heroCard, anomalyDbf) {
  const tribes = lobbyTribes(cardIds);
  const poolByTier = {};
  for (const card of pool) {
    const inLobby = card.tribes.length === 0 || card.tribes.some((t) => t === "all" || tribes.includes(t));
    if (!inLobby) continue;
    (poolByTier[String(card.tech_level)] ??= []).push(card);
  }
  const viable = comps
    .filter((c) => c.required_tribes.every((t) => tribes.includes(t)))
    .sort((a, b) => a.avg_placement - b.avg_placement)
    .map(({ core_cards: _c, addon_cards: _a, tips: _t, ...comp }) =>
      heroCard ? { ...comp, hero: { avg_placement: spread(`${heroCard}/${comp.slug}`, 3.0, 5.2) } } : comp,
    );
  const reply = { tribes, pool: poolByTier, comps: { viable } };
  if (anomalyDbf !== null) {
    const known = anomaliesByDbf.get(anomalyDbf);
    reply.anomaly = known ? { name: known.name, text: known.text } : { name: `Anomaly ${anomalyDbf}`, text: null };
  }
  if (heroCard) reply.hero = { name: heroesById.get(heroCard)?.name ?? titleCase(heroCard) };
  return reply;
}

export function compDetail(slug) {
  const c = compsBySlug.get(slug);
  if (!c) return null;
  return {
    name: c.name,
    power_level: c.power_level,
    stats: { avg_placement: c.avg_placement, first_place_rate: c.first_place_rate, top4_rate: c.top4_rate },
    core_cards: c.core_cards,
    ...(c.addon_cards.length > 0 ? { addon_cards: c.addon_cards } : {}),
    tips: c.tips,
  };
}
