#!/bin/sh
# Installs Quorvala from this unpacked release package: the executable into
# PREFIX/bin, the desktop entry into PREFIX/share/applications and the icons
# into PREFIX/share/icons/hicolor, so the app shows in the desktop's launcher.
#
#   ./install.sh                  # PREFIX is ~/.local (this user only)
#   ./install.sh --prefix DIR     # or PREFIX=DIR ./install.sh
#
# A copy in a folder you can write (like ~/.local/bin) updates itself when a
# newer signed release is out; a system-wide copy (e.g. --prefix /usr/local,
# as root) does not, and is updated by installing a newer package.
set -eu

here=$(cd "$(dirname "$0")" && pwd)
prefix=${PREFIX:-${HOME:?HOME is not set}/.local}
while [ $# -gt 0 ]; do
  case $1 in
    --prefix) prefix=${2:?--prefix needs a folder}; shift 2 ;;
    --prefix=*) prefix=${1#--prefix=}; shift ;;
    -h|--help) sed -n '2,12p' "$0"; exit 0 ;;
    *) echo "install.sh: unknown argument $1" >&2; exit 2 ;;
  esac
done
mkdir -p "$prefix"
prefix=$(cd "$prefix" && pwd)
app_id=dev.quorvala.desktop
exe="$prefix/bin/quorvala"

# The executable: copied beside its place, then renamed over it, so a running
# copy keeps working until it restarts.
mkdir -p "$prefix/bin"
cp "$here/bin/quorvala" "$exe.install-tmp"
chmod 0755 "$exe.install-tmp"
mv -f "$exe.install-tmp" "$exe"

for dir in "$here"/share/icons/hicolor/*/apps; do
  size=$(basename "$(dirname "$dir")")
  mkdir -p "$prefix/share/icons/hicolor/$size/apps"
  cp "$dir/$app_id.png" "$prefix/share/icons/hicolor/$size/apps/$app_id.png"
done

# The desktop entry starts this copy by its full path, whatever PATH holds.
# Exec= takes the path as one quoted argument: inside the quotes \ " ` $ get a
# backslash and % is doubled (a lone % would be a field code); TryExec= is a
# plain string. Both are then written with the escapes of a string value
# (\\ \n \t \r), which a reader undoes before the quoting.
exec_quoted() {
  s=$1 out=""
  while [ -n "$s" ]; do
    c=${s%"${s#?}"}
    s=${s#?}
    case $c in
      \\|\"|\`|\$) out="$out\\$c" ;;
      %) out="$out%%" ;;
      *) out="$out$c" ;;
    esac
  done
  printf '"%s"' "$out"
}
string_value() {
  s=$1 out=""
  tab=$(printf '\t') cr=$(printf '\r')
  while [ -n "$s" ]; do
    c=${s%"${s#?}"}
    s=${s#?}
    case $c in
      \\) out="$out\\\\" ;;
      "$tab") out="$out\\t" ;;
      "$cr") out="$out\\r" ;;
      "
") out="$out\\n" ;;
      *) out="$out$c" ;;
    esac
  done
  printf '%s' "$out"
}
exec_line="Exec=$(string_value "$(exec_quoted "$exe")")"
tryexec_line="TryExec=$(string_value "$exe")"
mkdir -p "$prefix/share/applications"
entry="$prefix/share/applications/$app_id.desktop"
while IFS= read -r line || [ -n "$line" ]; do
  case $line in
    Exec=*) printf '%s\n' "$exec_line" ;;
    TryExec=*) printf '%s\n' "$tryexec_line" ;;
    *) printf '%s\n' "$line" ;;
  esac
done < "$here/share/applications/$app_id.desktop" > "$entry.install-tmp"
mv -f "$entry.install-tmp" "$entry"

# Let launchers notice at once where the tools exist.
touch "$prefix/share/icons/hicolor" 2>/dev/null || true
if command -v gtk-update-icon-cache >/dev/null 2>&1 && [ -f "$prefix/share/icons/hicolor/index.theme" ]; then
  gtk-update-icon-cache -q -t "$prefix/share/icons/hicolor" || true
fi
if command -v update-desktop-database >/dev/null 2>&1; then
  update-desktop-database -q "$prefix/share/applications" || true
fi
echo "Quorvala installed: $exe"
