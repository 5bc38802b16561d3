// The service's reply records, each declared once as a schema that every reply is checked against
// where it enters the page; the types the views read are inferred from them. Fields are snake_case
// as the service writes them. An optional field may be absent or null, and so may every statistic
// number (averages, rates, counts); fields the page does not know are dropped; a list longer than
// `maxListLength`, an object with more than `maxObjectKeys` keys and a text longer than its field's
// bound are a malformed reply.
import * as v from "valibot";

/**
 * The most keys any object of a reply may hold, known or not: far above any real record (a dozen
 * fields, seven tavern tiers), and low enough that a hostile reply cannot make the views build a
 * section per key.
 */
export const maxObjectKeys = 64;

/** Counted before the fields are checked, and no further than one past the bound. */
function withinKeyBound(input: unknown): boolean {
  if (typeof input !== "object" || input === null) return true;
  let keys = 0;
  for (const key in input) {
    if (Object.hasOwn(input, key) && ++keys > maxObjectKeys) return false;
  }
  return true;
}

/** A list is no object, though the library's object and record schemas would take one for it. */
const notAList = v.custom<unknown>((input) => !Array.isArray(input), "Invalid type: Expected Object but received Array");
const fewKeys = v.custom<unknown>(withinKeyBound, `Invalid keys: Expected <=${maxObjectKeys}`);
const fields = <const TEntries extends v.ObjectEntries>(entries: TEntries) => v.pipe(notAList, fewKeys, v.object(entries));
const recordOf = <const TValue extends v.GenericSchema>(value: TValue) =>
  v.pipe(notAList, fewKeys, v.record(v.string(), value));

/**
 * The most elements any list of a reply may hold: far above any real lobby, pool or comp (a few
 * dozen), and low enough that a hostile reply cannot make the views build thousands of entries.
 */
export const maxListLength = 1000;

/** Checked before the elements, so that an overlong list costs no element checks. */
const listOf = <const TItem extends v.GenericSchema>(item: TItem) =>
  v.pipe(
    v.custom<unknown>(
      (input) => !Array.isArray(input) || input.length <= maxListLength,
      (issue) => `Invalid length: Expected <=${maxListLength} but received ${(issue.input as unknown[]).length}`,
    ),
    v.array(item),
  );

/**
 * The longest text each kind of field may hold, with room to spare for what it shows: a text past
 * its bound is no real value, and the views would lay it out whole.
 */
export const maxTextLength = {
  /** Card ids ("BG31_808pe") and tribe keys. */
  key: 128,
  /** Comp slugs. */
  slug: 128,
  /** Names of cards, heroes, comps and anomalies; tier letters; authors. */
  name: 200,
  /** Rules texts and tips. */
  prose: 4000,
} as const;

const textOf = (max: number) => v.pipe(v.string(), v.maxLength(max));
const key = textOf(maxTextLength.key);
const slug = textOf(maxTextLength.slug);
const text = textOf(maxTextLength.name);
const prose = textOf(maxTextLength.prose);
const number = v.number();
/** An average, a rate or a count: absent or null when the service has none. */
const statistic = v.nullish(number);
/** Tribe keys: "beast", "mech", ...; "all" marks a card of every tribe. */
const tribeKeys = listOf(key);

export const CardInfoSchema = fields({
  card_id: key,
  dbf_id: number,
  name: text,
  tribes: tribeKeys,
  /** The card's tavern tier. */
  tech_level: v.nullish(number),
});

export const ViableCompSchema = fields({
  slug,
  name: text,
  required_tribes: tribeKeys,
  /** A tier letter: "S", "A", "B" or another. */
  power_level: v.nullish(text),
  avg_placement: statistic,
  first_place_rate: statistic,
  top4_rate: statistic,
  /** The comp with the hero of the query. */
  hero: v.nullish(fields({ avg_placement: statistic })),
});

export const AnomalyInfoSchema = fields({
  name: text,
  /** The anomaly's rules text. */
  text: v.nullish(prose),
});

export const LobbyDataSchema = fields({
  tribes: tribeKeys,
  /** Tavern tier as text, "1" to "7", to the lobby's minions of that tier. */
  pool: recordOf(listOf(CardInfoSchema)),
  comps: fields({ viable: listOf(ViableCompSchema) }),
  anomaly: v.nullish(AnomalyInfoSchema),
  /** The picked hero. */
  hero: v.nullish(fields({ name: text })),
});

export const BestCompSchema = fields({
  slug,
  name: text,
  avg_placement: statistic,
});

export const HeroPickSchema = fields({
  card_id: key,
  name: text,
  stats: v.nullish(fields({ avg_placement: statistic, top1_rate: statistic, top4_rate: statistic })),
  best_comps: listOf(BestCompSchema),
});

export const HeroPicksSchema = fields({ heroes: listOf(HeroPickSchema) });

export const TrinketPickSchema = fields({
  card_id: key,
  name: text,
  stats: v.nullish(fields({ avg_placement: statistic, pick_rate: statistic, data_points: statistic })),
});

export const TrinketPicksSchema = fields({ trinkets: listOf(TrinketPickSchema) });

export const CompTipSchema = fields({
  when_to_commit: v.nullish(prose),
  tip: prose,
  author: v.nullish(text),
});

export const CompDetailSchema = fields({
  name: text,
  power_level: v.nullish(text),
  stats: v.nullish(fields({ avg_placement: statistic, first_place_rate: statistic, top4_rate: statistic })),
  core_cards: listOf(CardInfoSchema),
  addon_cards: v.nullish(listOf(CardInfoSchema)),
  tips: listOf(CompTipSchema),
});

export const CardStatsSchema = fields({
  stats: v.nullish(fields({ avg_placement: statistic, data_points: statistic })),
});

export type CardInfo = v.InferOutput<typeof CardInfoSchema>;
export type ViableComp = v.InferOutput<typeof ViableCompSchema>;
export type AnomalyInfo = v.InferOutput<typeof AnomalyInfoSchema>;
export type LobbyData = v.InferOutput<typeof LobbyDataSchema>;
export type BestComp = v.InferOutput<typeof BestCompSchema>;
export type HeroPick = v.InferOutput<typeof HeroPickSchema>;
export type HeroPicks = v.InferOutput<typeof HeroPicksSchema>;
export type TrinketPick = v.InferOutput<typeof TrinketPickSchema>;
export type TrinketPicks = v.InferOutput<typeof TrinketPicksSchema>;
export type CompTip = v.InferOutput<typeof CompTipSchema>;
export type CompDetail = v.InferOutput<typeof CompDetailSchema>;
export type CardStats = v.InferOutput<typeof CardStatsSchema>;
