#!/usr/bin/env bash
# Draws the application icons named by the manifest's bundle settings from the
# logo mark (ui/public/favicon.svg): src/icons/32x32.png, 128x128.png,
# 128x128@2x.png (256 px) and icon.ico (16 to 256 px). The icons are
# committed; run this again only when the logo changes. Needs rsvg-convert
# (Debian: librsvg2-bin) and node.
set -euo pipefail
cd "$(dirname "$0")/.."
svg=ui/public/favicon.svg
out=src/icons
mkdir -p "$out"
tmp=$(mktemp -d)
trap 'rm -rf "$tmp"' EXIT
for size in 16 24 32 48 64 128 256; do
  rsvg-convert -w "$size" -h "$size" "$svg" -o "$tmp/$size.png"
done
cp "$tmp/32.png" "$out/32x32.png"
cp "$tmp/128.png" "$out/128x128.png"
cp "$tmp/256.png" "$out/128x128@2x.png"
# An .ico file holding the PNGs as they are (every Windows since Vista reads them).
node - "$out/icon.ico" "$tmp"/{16,24,32,48,64,128,256}.png <<'JS'
const fs = require("fs");
const [out, ...files] = process.argv.slice(2);
const images = files.map((f) => fs.readFileSync(f));
const header = Buffer.alloc(6 + 16 * images.length);
header.writeUInt16LE(0, 0);
header.writeUInt16LE(1, 2);
header.writeUInt16LE(images.length, 4);
let offset = header.length;
images.forEach((png, i) => {
  const width = png.readUInt32BE(16), height = png.readUInt32BE(20);
  const e = 6 + 16 * i;
  header.writeUInt8(width >= 256 ? 0 : width, e);
  header.writeUInt8(height >= 256 ? 0 : height, e + 1);
  header.writeUInt16LE(1, e + 4);   // colour planes
  header.writeUInt16LE(32, e + 6);  // bits per pixel
  header.writeUInt32LE(png.length, e + 8);
  header.writeUInt32LE(offset, e + 12);
  offset += png.length;
});
fs.writeFileSync(out, Buffer.concat([header, ...images]));
JS
echo "icons written to $out"
