// Card pictures for the fixture service: small RGB PNGs drawn in memory, one look per picture
// source, so a screenshot tells which source a view ended up on.
import { deflateSync } from "node:zlib";

const crcTable = (() => {
  const t = new Uint32Array(256);
  for (let n = 0; n < 256; n++) {
    let c = n;
    for (let k = 0; k < 8; k++) c = c & 1 ? 0xedb88320 ^ (c >>> 1) : c >>> 1;
    t[n] = c >>> 0;
  }
  return t;
})();

function crc32(buf) {
  let c = 0xffffffff;
  for (const b of buf) c = crcTable[(c ^ b) & 0xff] ^ (c >>> 8);
  return (c ^ 0xffffffff) >>> 0;
}

function chunk(type, data) {
  const len = Buffer.alloc(4);
  len.writeUInt32BE(data.length);
  const body = Buffer.concat([Buffer.from(type, "ascii"), data]);
  const crc = Buffer.alloc(4);
  crc.writeUInt32BE(crc32(body));
  return Buffer.concat([len, body, crc]);
}

/** Encodes an 8-bit RGB image (rows of width*3 bytes) as PNG. */
export function encodePng(width, height, rgb) {
  const raw = Buffer.alloc((width * 3 + 1) * height);
  for (let y = 0; y < height; y++) {
    raw[y * (width * 3 + 1)] = 0; // filter: none
    rgb.copy(raw, y * (width * 3 + 1) + 1, y * width * 3, (y + 1) * width * 3);
  }
  const ihdr = Buffer.alloc(13);
  ihdr.writeUInt32BE(width, 0);
  ihdr.writeUInt32BE(height, 4);
  ihdr[8] = 8; // bit depth
  ihdr[9] = 2; // colour type: RGB
  return Buffer.concat([
    Buffer.from([0x89, 0x50, 0x4e, 0x47, 0x0d, 0x0a, 0x1a, 0x0a]),
    chunk("IHDR", ihdr),
    chunk("IDAT", deflateSync(raw, { level: 6 })),
    chunk("IEND", Buffer.alloc(0)),
  ]);
}

function hsl(h, s, l) {
  const a = s * Math.min(l, 1 - l);
  const f = (n) => {
    const k = (n + h / 30) % 12;
    return Math.round(255 * (l - a * Math.max(-1, Math.min(k - 3, 9 - k, 1))));
  };
  return [f(0), f(8), f(4)];
}

// Frame colour of each source; "orig" is the unframed art.
const frames = {
  proxy: [255, 193, 116], // the service's framed card: gold
  "card-data": [110, 168, 255], // the card-data service: blue
  render: [78, 222, 163], // the public rendered card: green
  local: [189, 147, 232], // a file of the core's cache: violet
  orig: null,
};

export const pictureKinds = Object.keys(frames);
export const hueCount = 12;

const W = 192;
const H = 256;

function draw(kind, hueIndex) {
  const rgb = Buffer.alloc(W * H * 3);
  const frame = frames[kind];
  const hue = (hueIndex * 360) / hueCount;
  let seed = 0x9e3779b9 ^ (hueIndex * 7919 + kind.length * 104729);
  const noise = () => {
    seed = (Math.imul(seed, 1664525) + 1013904223) >>> 0;
    return (seed >>> 24) % 13 - 6;
  };
  const cx = W / 2;
  const cy = H * 0.42;
  for (let y = 0; y < H; y++) {
    for (let x = 0; x < W; x++) {
      const d = Math.hypot(x - cx, (y - cy) * 0.8) / (W * 0.75);
      let [r, g, b] = hsl(hue, 0.55, Math.max(0.12, 0.58 - d * 0.5));
      if (frame) {
        const edge = Math.min(x, y, W - 1 - x, H - 1 - y);
        const band = y > H * 0.66 && y < H * 0.78;
        const gem = Math.hypot(x - 22, y - 24) < 15;
        if (edge < 7 || gem) [r, g, b] = frame;
        else if (edge < 9) [r, g, b] = [24, 26, 30];
        else if (band) [r, g, b] = [40, 36, 30];
      }
      const n = noise();
      const i = (y * W + x) * 3;
      rgb[i] = Math.max(0, Math.min(255, r + n));
      rgb[i + 1] = Math.max(0, Math.min(255, g + n));
      rgb[i + 2] = Math.max(0, Math.min(255, b + n));
    }
  }
  return encodePng(W, H, rgb);
}

const drawn = new Map();

/** The picture of one source kind for a card id; each (kind, hue) is drawn once and kept. */
export function cardPicture(kind, cardKey) {
  let h = 0;
  for (const ch of String(cardKey)) h = (Math.imul(h, 31) + ch.charCodeAt(0)) >>> 0;
  const hueIndex = h % hueCount;
  const key = `${kind}/${hueIndex}`;
  let png = drawn.get(key);
  if (!png) {
    png = draw(kind, hueIndex);
    drawn.set(key, png);
  }
  return png;
}
