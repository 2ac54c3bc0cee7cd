#!/usr/bin/env bash
# Signs a release package with minisign and writes the release description
# (latest.json) that the app's update check reads.
#
#   scripts/sign-release.sh --key ~/.minisign/quorvala.key \
#       --package build/package/quorvala-0.16.0-linux-x86_64.tar.gz \
#       --url https://downloads.example.com/quorvala/quorvala-0.16.0-linux-x86_64.tar.gz \
#       [--notes "What changed"] [--pubkey quorvala.pub] [--out latest.json]
#
# Writes <package>.minisig beside the package and latest.json (default: beside
# the package). The version is taken from the package's name. With --pubkey the
# signature is verified before latest.json is written. minisign asks for the
# key's password when it has one. Upload the package to --url and latest.json
# to the address the build was given as QUORVALA_UPDATE_ENDPOINT.
set -euo pipefail
key="" package="" url="" notes="" pubkey="" out=""
while [ $# -gt 0 ]; do
  case $1 in
    --key) key=$2; shift 2 ;;
    --package) package=$2; shift 2 ;;
    --url) url=$2; shift 2 ;;
    --notes) notes=$2; shift 2 ;;
    --pubkey) pubkey=$2; shift 2 ;;
    --out) out=$2; shift 2 ;;
    *) echo "sign-release.sh: unknown argument $1" >&2; exit 2 ;;
  esac
done
[ -n "$key" ] && [ -n "$package" ] && [ -n "$url" ] || {
  echo "usage: sign-release.sh --key KEY --package PACKAGE --url URL [--notes TEXT] [--pubkey PUB] [--out FILE]" >&2
  exit 2
}
[ -f "$package" ] || { echo "sign-release.sh: no package at $package" >&2; exit 1; }
case $url in https://*) ;; *) echo "sign-release.sh: the package address must be https" >&2; exit 1 ;; esac
command -v minisign >/dev/null || { echo "sign-release.sh: minisign is not installed (apt-get install minisign)" >&2; exit 1; }

base=$(basename "$package")
version=$(printf '%s' "$base" | sed -n 's/^quorvala-\(.*\)-linux-x86_64\.tar\.gz$/\1/p')
[ -n "$version" ] || { echo "sign-release.sh: $base is not named quorvala-<version>-linux-x86_64.tar.gz" >&2; exit 1; }
[ -n "$out" ] || out=$(dirname "$package")/latest.json

minisign -S -s "$key" -m "$package" -x "$package.minisig"
[ -z "$pubkey" ] || minisign -V -q -p "$pubkey" -m "$package" -x "$package.minisig"

node - "$out" "$version" "$notes" "$url" "$package.minisig" <<'JS'
const fs = require("fs");
const [out, version, notes, url, sigFile] = process.argv.slice(2);
const description = {
  version,
  notes,
  pub_date: new Date().toISOString().replace(/\.\d{3}Z$/, "Z"),
  platforms: {
    "linux-x86_64": { signature: fs.readFileSync(sigFile).toString("base64"), url },
  },
};
fs.writeFileSync(out + ".tmp", JSON.stringify(description, null, 2) + "\n");
fs.renameSync(out + ".tmp", out);
JS
echo "$out"
