#!/usr/bin/env bash
# Draws the Quillmoor emblem (a gold quill in a gold ring on a dark tile) and writes the bundle
# icons. Needs ImageMagick's convert and Node. Run from anywhere; writes beside this script.
set -euo pipefail
cd "$(dirname "$0")"
tmp=$(mktemp -d)
trap 'rm -rf "$tmp"' EXIT

gold='#d4a93c'
convert -size 1024x1024 xc:none \
  -fill '#1b1922' -stroke "$gold" -strokewidth 24 -draw 'roundrectangle 32,32 991,991 180,180' \
  -fill none -stroke "$gold" -strokewidth 44 -draw 'circle 512,512 512,196' \
  -stroke none -fill "$gold" \
  -draw 'path "M 742,250 C 600,300 430,430 360,640 L 300,790 L 332,800 L 400,680 C 560,640 700,470 742,250 Z"' \
  -fill '#1b1922' -draw 'path "M 700,300 C 600,380 480,500 420,640 L 412,628 C 470,490 590,370 700,300 Z"' \
  "$tmp/master.png"

convert "$tmp/master.png" -resize 32x32 -strip PNG32:32x32.png
convert "$tmp/master.png" -resize 128x128 -strip PNG32:128x128.png
convert "$tmp/master.png" -resize 256x256 -strip PNG32:128x128@2x.png
convert "$tmp/master.png" -define icon:auto-resize=256,128,64,48,32,16 icon.ico
convert "$tmp/master.png" -resize 512x512 -strip PNG32:"$tmp/512.png"

# icon.icns: the container of PNG entries (ic07 128, ic08 256, ic09 512).
node -e '
const fs = require("fs");
const [p128, p256, p512, out] = process.argv.slice(1);
const entries = [["ic07", p128], ["ic08", p256], ["ic09", p512]].map(([type, file]) => {
  const data = fs.readFileSync(file);
  const head = Buffer.alloc(8);
  head.write(type, 0, "ascii");
  head.writeUInt32BE(data.length + 8, 4);
  return Buffer.concat([head, data]);
});
const body = Buffer.concat(entries);
const head = Buffer.alloc(8);
head.write("icns", 0, "ascii");
head.writeUInt32BE(body.length + 8, 4);
fs.writeFileSync(out, Buffer.concat([head, body]));
' 128x128.png 128x128@2x.png "$tmp/512.png" icon.icns
