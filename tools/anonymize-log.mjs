#!/usr/bin/env node
// Replaces the players' account names and account numbers in a Power.log with invented ones of
// the same shape, so that a real log can be kept with the tests.
//   node tools/anonymize-log.mjs IN OUT
// The same name becomes the same invented name throughout the file; everything else is left
// byte for byte (byte-order mark, line endings). Prints only counts, never a name, and fails if
// an original name is still in the output.
import { readFileSync, writeFileSync } from "node:fs";
import { basename } from "node:path";
import { createHash } from "node:crypto";

if (process.argv.length !== 4) {
  console.error("usage: node tools/anonymize-log.mjs IN OUT");
  process.exit(2);
}
const [input, output] = process.argv.slice(2);
const raw = readFileSync(input);
const text = raw.toString("utf8");
if (!Buffer.from(text, "utf8").equals(raw)) {
  console.error(`anonymize-log: ${input} is not valid UTF-8; refusing to rewrite it`);
  process.exit(1);
}

// A BattleTag: 2 to 12 letters or digits, not starting with a digit, then an optional #number.
// Game-given player names ("The Innkeeper", "Bob's Tavern") have spaces or apostrophes.
const accountShape = /^\p{L}[\p{L}\p{N}]{1,11}(#\d+)?$/u;
const candidates = new Set();
const contexts = [
  /(?:TAG_CHANGE|BLOCK_START|ACTION_START)[^\n]*? Entity=(?!\[)([^\s\[\]]+)(?= (?:tag|BlockType|EffectCardId)=)/g,
  /\bPlayer=([^\[\]\r\n]+?)(?= \w+=)/g,
  /\bPlayerName=([^\r\n]+)/g,
];
for (const re of contexts) {
  for (const m of text.matchAll(re)) candidates.add(m[1]);
}
// Heroes stand in for opponents in some seasons; a name that is also a card's is no account.
const cardNames = new Set([...text.matchAll(/entityName=([^\]\r\n]*?) id=/g)].map((m) => m[1]));
const names = [...candidates]
  .filter((n) => accountShape.test(n) && n !== "GameEntity" && !cardNames.has(n))
  .sort();

// A seeded stream, so that a rerun gives the same file and the invented names do not depend on
// the real ones.
let counter = 0;
const seed = basename(input);
function randomInt(n) {
  const h = createHash("sha256").update(`${seed}:${counter++}`).digest();
  return h.readUInt32BE(0) % n;
}
const range = (from, to) => Array.from({ length: to - from + 1 }, (_, i) => String.fromCodePoint(from + i));
const pools = [
  [/[A-Z]/, range(0x41, 0x5a)],
  [/[a-z]/, range(0x61, 0x7a)],
  [/[0-9]/, range(0x30, 0x39)],
  [/[À-ÖØ-Þ]/, [...range(0xc0, 0xd6), ...range(0xd8, 0xde)]],
  [/[ß-öø-ÿ]/, [...range(0xdf, 0xf6), ...range(0xf8, 0xff)]],
  [/[А-ЯЁ]/, range(0x410, 0x42f)],
  [/[а-яё]/, range(0x430, 0x44f)],
  [/[\u4e00-\u9fff]/, range(0x4e00, 0x9fa5)],
];
function invent(name) {
  const chars = [...name];
  return chars
    .map((c, i) => {
      const pool = pools.find(([re]) => re.test(c))?.[1];
      if (!pool) return c;
      // A leading zero would change the number's shape.
      const leads = /[0-9]/.test(c) && (i === 0 || !/[0-9]/.test(chars[i - 1]));
      const choices = leads ? pool.filter((d) => d !== "0") : pool;
      return choices[randomInt(choices.length)];
    })
    .join("");
}

const replacement = new Map();
const taken = new Set(names);
for (const name of names) {
  let made;
  do made = invent(name);
  while (taken.has(made));
  taken.add(made);
  replacement.set(name, made);
}

const escape = (s) => s.replace(/[.*+?^${}()|[\]\\]/g, "\\$&");
let out = text;
if (names.length > 0) {
  // Longest first, so that a name inside another is not cut.
  const alternatives = [...names].sort((a, b) => b.length - a.length).map(escape);
  const nameRe = new RegExp(`(?<![\\p{L}\\p{N}#])(?:${alternatives.join("|")})(?![\\p{L}\\p{N}])`, "gu");
  out = out.replace(nameRe, (n) => replacement.get(n));
}

// Battle.net account numbers; 0 is the game's own players.
const accounts = new Map();
out = out.replace(/(GameAccountId=\[hi=\d+ lo=)(\d+)\]/g, (whole, head, lo) => {
  if (lo === "0") return whole;
  if (!accounts.has(lo)) {
    let made;
    do made = invent(lo);
    while (made === lo || [...accounts.values()].includes(made));
    accounts.set(lo, made);
  }
  return `${head}${accounts.get(lo)}]`;
});

for (const name of names) {
  if (out.includes(name)) {
    console.error(`anonymize-log: ${name} is still in the output`);
    process.exit(1);
  }
}
writeFileSync(output, out, "utf8");
console.log(`${basename(input)}: ${names.length} account names, ${accounts.size} account numbers replaced`);
