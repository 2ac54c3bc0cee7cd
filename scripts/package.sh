#!/usr/bin/env bash
# Builds the release package quorvala-<version>-linux-x86_64.tar.gz: the
# stripped executable, the desktop entry, the icons of the manifest's bundle
# settings under their hicolor sizes, and install.sh. `make package` runs it.
#
#   scripts/package.sh [--binary build/release/quorvala] [--version X.Y.Z]
#                      [--out build/package]
# Prints the package's path.
set -euo pipefail
repo=$(cd "$(dirname "$0")/.." && pwd)
binary=$repo/build/release/quorvala
version=""
out=$repo/build/package
while [ $# -gt 0 ]; do
  case $1 in
    --binary) binary=$2; shift 2 ;;
    --version) version=$2; shift 2 ;;
    --out) out=$2; shift 2 ;;
    *) echo "package.sh: unknown argument $1" >&2; exit 2 ;;
  esac
done
manifest=$repo/src/quorvala.conf.json
[ -n "$version" ] || version=$(node -p 'JSON.parse(require("fs").readFileSync(process.argv[1], "utf8")).version' "$manifest")
[ -x "$binary" ] || { echo "package.sh: no executable at $binary (make app builds it)" >&2; exit 1; }
app_id=$(node -p 'JSON.parse(require("fs").readFileSync(process.argv[1], "utf8")).identifier' "$manifest")

name=quorvala-$version-linux-x86_64
stage=$(mktemp -d)
trap 'rm -rf "$stage"' EXIT
root=$stage/$name
mkdir -p "$root/bin" "$root/share/applications"
strip --strip-unneeded -o "$root/bin/quorvala" "$binary" 2>/dev/null || cp "$binary" "$root/bin/quorvala"
chmod 0755 "$root/bin/quorvala"
cp "$repo/packaging/linux/$app_id.desktop" "$root/share/applications/$app_id.desktop"
cp "$repo/packaging/linux/install.sh" "$root/install.sh"
chmod 0755 "$root/install.sh"

# The bundle icons, each under the hicolor size it has (128x128@2x is 256 px);
# icon.ico is the Windows form and has no place here.
node -e '
  const fs = require("fs");
  const m = JSON.parse(fs.readFileSync(process.argv[1], "utf8"));
  for (const icon of m.bundle.icon) {
    if (!icon.endsWith(".png")) continue;
    const png = fs.readFileSync(process.argv[2] + "/" + icon);
    if (png.toString("latin1", 1, 4) !== "PNG") throw new Error(icon + " is not a PNG");
    console.log(`${png.readUInt32BE(16)}x${png.readUInt32BE(20)} ${icon}`);
  }
' "$manifest" "$repo/src" | while read -r size icon; do
  mkdir -p "$root/share/icons/hicolor/$size/apps"
  cp "$repo/src/$icon" "$root/share/icons/hicolor/$size/apps/$app_id.png"
done

mkdir -p "$out"
tar --sort=name --owner=0 --group=0 --numeric-owner -C "$stage" -cf - "$name" | gzip -9n > "$out/$name.tar.gz.tmp"
mv -f "$out/$name.tar.gz.tmp" "$out/$name.tar.gz"
echo "$out/$name.tar.gz"
