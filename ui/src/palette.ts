// Colour tables and the small formatting rules the views share. Every table value is "#" and six
// hexadecimal digits, so a two-digit alpha can be appended for a tint.

/** Colour of secondary text; also the fallback of any tribe or tier missing from the tables. */
export const dimColor = "#d8c3ad";

export const tribeColors: Readonly<Record<string, string>> = {
  beast: "#22c55e",
  mech: "#64748b",
  mechanical: "#64748b",
  murloc: "#0d9488",
  dragon: "#f97316",
  demon: "#a855f7",
  elemental: "#3b82f6",
  naga: "#06b6d4",
  undead: "#4b5563",
  quilboar: "#ec4899",
  pirate: "#dc2626",
  all: "#d8c3ad",
};

export const tierBorderColors: Readonly<Record<number, string>> = {
  1: "#cd7f32",
  2: "#c0c0c0",
  3: "#ffd700",
  4: "#e5e4e2",
  5: "#50c878",
  6: "#0f52ba",
  7: "#9966cc",
};

export const tierTextColors: Readonly<Record<number, string>> = {
  1: "#e69d5c",
  2: "#cfcfcf",
  3: "#ffd700",
  4: "#e5e4e2",
  5: "#5fdb8b",
  6: "#6ea8ff",
  7: "#bd93e8",
};

const own = (table: object, key: PropertyKey) => Object.prototype.hasOwnProperty.call(table, key);

/** The tribe's colour, or the dim fallback for a key the table lacks. */
export function tribeColor(race: string | null | undefined): string {
  return race != null && own(tribeColors, race) ? tribeColors[race] : dimColor;
}

/** A tier's border colour, or the dim fallback outside tiers 1 to 7. */
export function tierBorderColor(tier: number): string {
  return own(tierBorderColors, tier) ? tierBorderColors[tier] : dimColor;
}

/** A tier's text colour; none outside tiers 1 to 7 (the text keeps its inherited colour). */
export function tierTextColor(tier: number): string | undefined {
  return own(tierTextColors, tier) ? tierTextColors[tier] : undefined;
}

/** Tint alphas appended to a table colour: about 33 %, 9 % and 16 %. */
export type TintAlpha = "55" | "18" | "28";
export const tint = (color: string, alpha: TintAlpha) => color + alpha;

export function compTierColor(letter: string | null | undefined): string {
  switch (letter) {
    case "S":
      return "#4edea3";
    case "A":
      return "#ffc174";
    case "B":
      return "#d8c3ad";
    default:
      return "#64748b";
  }
}

/** Colour of an average final placement (1 best, 8 worst). */
export function placementColor(avg: number): string {
  if (avg < 3.8) return "#4edea3";
  if (avg <= 4.8) return "#f59e0b";
  return "#ff938c";
}

/** Display name of a tribe key: "mechanical" reads as "mech", then the first letter is capitalised. */
export function tribeLabel(key: string): string {
  const k = key === "mechanical" ? "mech" : key;
  return k.charAt(0).toUpperCase() + k.slice(1);
}

/** A rate in 0..1 as a whole percentage ("13%"), or "—" when absent. */
export function formatPercent(rate: number | null | undefined): string {
  if (rate == null) return "—";
  // Rounded on the decimal value: 0.285 is 28.5 %, which binary floating point stores as 28.4999…
  const percent = Number((rate * 100).toPrecision(12));
  return `${Math.floor(percent + 0.5)}%`;
}
