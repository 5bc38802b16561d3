// Card and name tables for the generated games. Ids follow the game's own id shapes; a few names
// are localised or carry commas so that readers meet the texts real logs hold.

// [card id, name, tavern tier, race]
export const MINIONS = [
  ["BGS_004", "Wrath Weaver", 1, "DEMON"],
  ["BGS_019", "Red Whelp", 1, "DRAGON"],
  ["BGS_055", "Deck Swabbie", 1, "PIRATE"],
  ["BGS_061", "Scallywag", 1, "PIRATE"],
  ["BGS_115", "Sellemental", 1, "ELEMENTAL"],
  ["BGS_116", "Refreshing Anomaly", 1, "ELEMENTAL"],
  ["BG_UNG_073", "Rockpool Hunter", 1, "MURLOC"],
  ["BG_CFM_315", "Alleycat", 1, "BEAST"],
  ["BG_ULD_217", "Micro Mummy", 1, "MECHANICAL"],
  ["BG20_301", "Sun-Bacon Relaxer", 1, "QUILBOAR"],
  ["BG21_022", "Pupbot", 1, "MECHANICAL"],
  ["BG21_029", "Icky Imp", 1, "DEMON"],
  ["BG22_401", "Swampstriker", 1, "MURLOC"],
  ["BG23_002", "贝类收藏家", 1, "NAGA"],
  ["BG24_300", "Dozy Whelp", 1, "DRAGON"],
  ["BG25_045", "Thorncaptain", 1, "QUILBOAR"],
  ["BG_RLK_957", "Banshee", 1, "UNDEAD"],
  ["BG19_010", "Sewer Rat", 2, "BEAST"],
  ["BG20_101", "Roadboar", 2, "QUILBOAR"],
  ["BG21_000", "Leapfrogger", 2, "BEAST"],
  ["BG21_008", "Saltscale Honcho", 2, "MURLOC"],
  ["BG22_202", "Tad", 2, "MURLOC"],
  ["BGS_001", "Nathrezim Overseer", 2, "DEMON"],
  ["BGS_035", "Waxrider Togwaggle", 2, "DRAGON"],
  ["BGS_049", "Freedealing Gambler", 2, "PIRATE"],
  ["BGS_060", "Yo-Ho-Ogre", 2, "PIRATE"],
  ["BG_GVG_048", "Metaltooth Leaper", 2, "MECHANICAL"],
  ["BG26_531", "Рыцарь Смерти", 2, "UNDEAD"],
  ["BGS_023", "Piloted Shredder", 3, "MECHANICAL"],
  ["BG24_009", "Picky Eater", 3, "DEMON"],
  ["BG21_027", "Evolving Chromawing", 3, "DRAGON"],
  ["BG20_100", "Razorfen Geomancer", 3, "QUILBOAR"],
  ["BG23_352", "Tavern Tipper", 3, "NONE"],
  ["BG27_017", "Zoë's Lantern Keeper", 3, "ELEMENTAL"],
  ["BG31_803", "Nerubian Deathswarmer", 3, "UNDEAD"],
  ["BG31_808", "Burrowing Beetle, the Unseen", 3, "BEAST"],
  ["BG26_159", "Blood Gem Bearer", 4, "QUILBOAR"],
  ["BG25_011", "Undead Rallier", 4, "UNDEAD"],
  ["BG28_400", "龍王的侍從", 4, "DRAGON"],
  ["BG29_611", "Elemental Stormcaller", 4, "ELEMENTAL"],
  ["BG30_124", "Sanlayn Scribe", 4, "UNDEAD"],
  ["BGS_047", "Dread Admiral Eliza", 5, "PIRATE"],
  ["BG28_571", "Ignition Specialist", 5, "ELEMENTAL"],
  ["BG29_870", "Murky, the Tidal Prince", 5, "MURLOC"],
  ["BG30_705", "Ангел-хранитель", 5, "NONE"],
  ["BG31_145", "Titus Rivendare", 6, "UNDEAD"],
  ["BG28_680", "Wildfire Elemental", 6, "ELEMENTAL"],
  ["BG29_999", "Zilliax, Deluxe 3000", 6, "MECHANICAL"],
];

// [card id, name]; skins keep the base id before "_SKIN".
export const HEROES = [
  ["TB_BaconShop_HERO_11", "Ragnaros, the Firelord"],
  ["TB_BaconShop_HERO_12", "The Rat King"],
  ["TB_BaconShop_HERO_16", "A. F. Kay"],
  ["TB_BaconShop_HERO_17", "Millificent Manastorm"],
  ["TB_BaconShop_HERO_22", "The Lich King"],
  ["TB_BaconShop_HERO_25", "Lich Baz'hial"],
  ["TB_BaconShop_HERO_28", "Infinite Toki"],
  ["TB_BaconShop_HERO_35", "Yogg-Saron, Hope's End"],
  ["TB_BaconShop_HERO_36_SKIN_F", "场间舞者达瑞尔"],
  ["TB_BaconShop_HERO_40", "Sir Finley Mrrgglton"],
  ["TB_BaconShop_HERO_43_SKIN_C", "Dinotamer Brann"],
  ["TB_BaconShop_HERO_52", "龍王"],
  ["TB_BaconShop_HERO_57", "Nozdormu"],
  ["TB_BaconShop_HERO_62", "Maiev Shadowsong"],
  ["TB_BaconShop_HERO_71_SKIN_D4", "Jandice Barov"],
  ["TB_BaconShop_HERO_72", "Lord Barov"],
  ["TB_BaconShop_HERO_76", "Al'Akir"],
  ["BG20_HERO_100", "Rokara"],
  ["BG20_HERO_102", "Overlord Saurfang"],
  ["BG22_HERO_001", "Bru'kan"],
  ["BG22_HERO_201", "Ambassador Faelin"],
  ["BG23_HERO_201", "Ozumat"],
  ["BG25_HERO_100", "Professor Putricide"],
  ["BG25_HERO_105", "E.T.C., Band Manager"],
  ["BG28_HERO_801", "荷利戴医生"],
  ["BG31_HERO_002", "Рыцарь Пепла"],
];

// [card id, name]; "lesser" offers come first in a game, "greater" later.
export const TRINKETS = {
  lesser: [
    ["BG30_MagicItem_301", "Bronze Timepiece"],
    ["BG30_MagicItem_410", "Jarred Frostling"],
    ["BG30_MagicItem_438", "Tiny Fan, the Cooling"],
    ["BG30_MagicItem_544", "Ruby Reliquary"],
    ["BG30_MagicItem_713", "Оберег Зоэ"],
    ["BG30_MagicItem_825", "Blood Vial"],
    ["BG30_MagicItem_902", "龍之護符"],
    ["BG30_MagicItem_915", "Spiked Collar"],
  ],
  greater: [
    ["BG30_MagicItem_403", "Feral Talisman"],
    ["BG30_MagicItem_540", "Eternal Portrait"],
    ["BG30_MagicItem_822", "Dragon Soul Prism"],
    ["BG30_MagicItem_958", "Tavern Amulet, Golden"],
    ["BG30_MagicItem_970", "Зеркало Теней"],
    ["BG30_MagicItem_997", "Fountain of Summoning"],
  ],
};

// The six counter cards: [card id, name, numbers it keeps (1: attack only, 2: attack and health)].
export const COUNTERS = [
  ["BG31_808pe", "Beetle Buff Player Enchant", 2],
  ["BG_ShopBuff_Elemental", "Elemental Shop Buff", 2],
  ["BG_ShopBuff_MultiRace_Ench", "Shop Buff, Multi-Race", 2],
  ["BG_ShopBuff", "Shop Buff", 2],
  ["BG26_159pe", "Blood Gem Player Enchant", 2],
  ["BG25_011pe", "Undead Attack Player Enchant", 1],
];

export const LOCAL_PLAYER_NAMES = [
  "Zoë#21873",
  "Рыцарь#4410",
  "龍王#30517",
  "Ångström#1907",
  "Quillfeather#7711",
  "Ñandú#5521",
];

// The dummy player that owns the shop and the opponents' boards, with its Bob skin.
export const BOB_SKINS = [
  ["TB_BaconShopBob", "Bob's Tavern"],
  ["TB_BaconShopBob_SKIN_R4", "Tuxedo Bob"],
  ["TB_BaconShopBob_SKIN_Q3", "Butler Dribble"],
  ["TB_BaconShopBob_SKIN_O", "Harth Stonebrew"],
  ["TB_BaconShopBob_SKIN_AF", "孤胆游侠雷诺"],
];

export const HERO_POWERS = [
  ["TB_BaconShop_HP_041", "A Tale of Kings"],
  ["TB_BaconShop_HP_028", "Temporal Tavern"],
  ["TB_BaconShop_HP_019", "DIE, INSECTS!"],
  ["TB_BaconShop_HP_053", "I'll Take That!"],
  ["TB_BaconShop_HP_084", "Swap, Lock, & Shop It"],
  ["TB_BaconShop_HP_042", "帽子戏法"],
];

export const ANOMALY_DBIDS = [101214, 102553, 104072, 104391, 105610, 106944, 107212];
