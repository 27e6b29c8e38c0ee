#!/usr/bin/env bash
# ombrel-exe.sh <ombrel.exe> <source dir>: reads the resources of the Windows
# executable back (icoutils' wrestool, mingw's objdump) and starts it under
# Wine (with the environment scripts/test-windows sets up).
#  - a program of the graphical subsystem;
#  - the icon group 32512 holding the icon of icons/icon.ico;
#  - the version block with the configuration's product name and version;
#  - the common-controls v6 manifest;
#  - started, it takes the one-instance lock in the application-data folder
#    and ends with the fatal exit code and the text that this build
#    has no web view.
set -euo pipefail
exe=$1
src=$2
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
fail() { echo "FAIL: $*" >&2; exit 1; }

config_value() { sed -n "s/.*c\.$1 = \"\([^\"]*\)\".*/\1/p" "$src/src/config/app_config.cpp" | head -1; }
product=$(config_value product_name)
version=$(config_value version_text)
[ -n "$product" ] && [ -n "$version" ] || fail "cannot read the configuration"

headers=$(x86_64-w64-mingw32-objdump -p "$exe")
grep -Eq '^Subsystem[[:space:]]+0*2[[:space:]]' <<<"$headers" || fail "not a program of the graphical subsystem"

listing=$(wrestool -l "$exe")
echo "$listing"
grep -Eq -- "--type=14 --name=32512 " <<<"$listing" || fail "no icon group 32512"
# The group, written back as an icon file, holds the images of icons/icon.ico.
wrestool -x --type=14 --name=32512 "$exe" >"$work/group.ico"
[ "$(icotool -l "$work/group.ico")" = "$(icotool -l "$src/icons/icon.ico")" ] ||
  fail "the icon group's images differ from icons/icon.ico"
mkdir "$work/ours" "$work/theirs"
icotool -x -o "$work/ours" "$work/group.ico"
icotool -x -o "$work/theirs" "$src/icons/icon.ico"
for f in "$work/theirs"/*; do
  cmp -s "$f" "$work/ours/$(basename "$f" | sed 's/^icon_/group_/')" || fail "icon image $(basename "$f") differs"
done

# Version block (UTF-16 text): product name and version as configured.
wrestool -x --raw --type=16 "$exe" | iconv -f UTF-16LE -t UTF-8 -c | tr -c '[:print:]' '\n' >"$work/version.txt"
for pair in "ProductName:$product" "FileDescription:$product" "ProductVersion:$version" "FileVersion:$version"; do
  key=${pair%%:*}
  value=${pair#*:}
  grep -A3 -x "$key" "$work/version.txt" | grep -qx "$value" || fail "version block: $key is not $value"
done

wrestool -x --raw --type=24 "$exe" >"$work/manifest.xml"
grep -q 'name="Microsoft.Windows.Common-Controls" version="6.0.0.0"' "$work/manifest.xml" ||
  fail "no common-controls v6 manifest"

# A start. The application-data folder is the roaming known folder of Wine's
# user, inside the prefix; its lock file is removed first, so that the start
# shows that it takes the lock there.
identifier=$(sed -n 's/.*kIdentifier = "\([^"]*\)".*/\1/p' "$src/src/config/identity.h")
[ -n "$identifier" ] || fail "cannot read the identifier"
find "$WINEPREFIX/drive_c/users" -path "*/AppData/Roaming/$identifier/instance.lock" -delete
status=0
wine "$exe" >"$work/out.txt" 2>"$work/err.txt" || status=$?
cat "$work/err.txt"
[ "$status" -eq 101 ] || fail "exit status $status, not the fatal exit code 101"
# Standard error is in the C runtime's text mode, as Windows programs have it: "\r\n" line ends.
tr -d '\r' <"$work/err.txt" | grep -qx "error while building the application: no web view backend in this build" ||
  fail "the text of the failed build is missing"
[ -n "$(find "$WINEPREFIX/drive_c/users" -path "*/AppData/Roaming/$identifier/instance.lock")" ] ||
  fail "no one-instance lock in the application-data folder"
echo "ombrel-exe: resources and start as expected"
