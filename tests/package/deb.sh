#!/usr/bin/env bash
# End-to-end test of the Debian package, on this machine's own package manager:
# lintian, install, the installed menu entry and metainfo, a start the way the
# menu starts the program, an upgrade over the first install, a removal while
# the program runs, and a purge that leaves nothing of the package behind and
# the user's data as it was. The package is removed again however the test ends.
#   tests/package/deb.sh <ombrel_*.deb> <x11_close_request program>
# Needs root and an X display (scripts/with-display); uses port 3737.
set -euo pipefail

deb=$(realpath "${1:?usage: tests/package/deb.sh <package.deb> <x11_close_request>}")
close_tool=$(realpath "${2:?usage: tests/package/deb.sh <package.deb> <x11_close_request>}")

if [ "$(id -u)" -ne 0 ]; then
  echo "package test skipped: installing a package needs root (CI runs as root)"
  exit 0
fi
# Two runs on one machine take turns: both would install the same package.
exec 9>/tmp/ombrel-package.lock
flock 9
if dpkg-query -W -f='${Status}' ombrel 2>/dev/null | grep -q "installed"; then
  echo "package test: ombrel is installed on this machine already; the test installs and purges it," \
       "so remove it first (apt-get purge ombrel)" >&2
  exit 1
fi

readonly entry=/usr/share/applications/com.ombrel.desktop.desktop
readonly metainfo=/usr/share/metainfo/com.ombrel.desktop.metainfo.xml
readonly exe=/opt/ombrel/ombrel
version=$(dpkg-deb -f "$deb" Version)
work=$(mktemp -d /tmp/ombrel-package-test.XXXXXX)
data="$work/data"
app_data="$data/com.ombrel.desktop"
mkdir -p "$data"
host_pid=""
passed=0

cleanup() {
  local status=$?
  if [ -n "$host_pid" ] && kill -0 "$host_pid" 2>/dev/null; then
    kill -KILL "$host_pid" 2>/dev/null || true
    wait_gone "$host_pid" 10 || true
  fi
  if dpkg-query -W -f='${Status}' ombrel 2>/dev/null | grep -q "installed"; then
    echo "package test: purging the package after a failure"
    apt_get purge ombrel >/dev/null 2>&1 || true
  fi
  sleep 1  # WebKit's helper processes finish writing their caches
  rm -rf "$work"
  if [ "$status" -ne 0 ]; then
    echo "package: $passed passed, 1 failed"
  fi
  exit "$status"
}
trap cleanup EXIT

fail() {
  echo "FAIL: $*" >&2
  if [ -f "$work/trace" ]; then echo "--- program's standard error:" >&2; tail -n 20 "$work/trace" >&2; fi
  if [ -f "$app_data/logs/server.log" ]; then echo "--- log:" >&2; tail -n 20 "$app_data/logs/server.log" >&2; fi
  exit 1
}
ok() {
  passed=$((passed + 1))
  echo "ok $passed - $*"
}

apt_get() {
  DEBIAN_FRONTEND=noninteractive apt-get -o DPkg::Lock::Timeout=900 -y -q --no-install-recommends "$@"
}

wait_gone() {  # <pid> <seconds>
  local i
  for ((i = 0; i < $2 * 10; i++)); do
    if [ ! -e "/proc/$1" ] || grep -q '^State:.*Z' "/proc/$1/status" 2>/dev/null; then return 0; fi
    sleep 0.1
  done
  return 1
}

port_open() { (exec 3<>/dev/tcp/127.0.0.1/3737) 2>/dev/null; }

# A manifest of the user's data folder: every file with its checksum.
data_manifest() { (cd "$data" && find . -type f -print0 | sort -z | xargs -0r sha256sum); }

# The value of <key> in the installed desktop entry.
entry_value() { sed -n "s/^$1=//p" "$entry" | head -n1; }

# Starts the program through the installed desktop entry, as a menu does
# (GIO's launcher reads the entry's Exec line and runs it), and waits for its
# window and for the server's page in it. Sets host_pid and window.
launch_from_menu() {
  : >"$work/trace"
  XDG_DATA_HOME="$data" XDG_CONFIG_HOME="$work/config" XDG_CACHE_HOME="$work/cache" OMBREL_SHELL_TRACE=1 \
    gio launch "$entry" >>"$work/trace" 2>&1 || fail "gio launch $entry failed"
  local class i w p
  class=$(entry_value StartupWMClass)
  host_pid=""
  for ((i = 0; i < 600; i++)); do
    for w in $(xdotool search --onlyvisible --class "^${class}\$" 2>/dev/null); do
      p=$(xdotool getwindowpid "$w" 2>/dev/null) || continue
      # Ours: the installed executable, started with this test's data folder.
      if [ "$(readlink "/proc/$p/exe" 2>/dev/null)" = "$exe" ] &&
        tr '\0' '\n' <"/proc/$p/environ" 2>/dev/null | grep -qxF "XDG_DATA_HOME=$data"; then
        host_pid=$p
        window=$w
      fi
    done
    [ -n "$host_pid" ] && break
    sleep 0.1
  done
  [ -n "$host_pid" ] || fail "no window of class $class from $exe appeared"
  for ((i = 0; i < 1200; i++)); do
    grep -q '^shell: load-finished http://localhost:3737/$' "$work/trace" && break
    kill -0 "$host_pid" 2>/dev/null || fail "the program ended before it showed the server's page"
    sleep 0.1
  done
  grep -q '^shell: load-finished http://localhost:3737/$' "$work/trace" || fail "the server's page never loaded"
  grep -q '^READY: ' "$app_data/logs/server.log" || fail "no READY line in the log"
}

# Sends the window a close request and waits for the program and its server to end.
close_program() {
  "$close_tool" "$window"
  wait_gone "$host_pid" 20 || fail "the program did not end within 20 s of the close request"
  host_pid=""
  local i
  for ((i = 0; i < 100; i++)); do port_open || return 0; sleep 0.1; done
  fail "the server still listens on 3737 after the program ended"
}

page() { curl -sS --max-time 10 "http://127.0.0.1:3737$1"; }
add_holding() {  # <symbol>: prints the HTTP status
  curl -sS --max-time 10 -o /dev/null -w '%{http_code}' --data "symbol=$1&quantity=3&costBasis=12.5" \
    http://127.0.0.1:3737/holdings
}

port_open && fail "port 3737 is in use; the installed program needs it"

# --- the package itself ------------------------------------------------------
lintian --fail-on error "$deb" >"$work/lintian" 2>&1 ||
  { cat "$work/lintian" >&2; fail "lintian found errors"; }
ok "lintian: no errors ($(grep -c '^W: ' "$work/lintian" || true) warnings)"

# --- install -------------------------------------------------------------------
apt_get install "$deb" >"$work/apt.log" 2>&1 || { cat "$work/apt.log" >&2; fail "apt-get install $deb failed"; }
[ "$(dpkg-query -W -f='${Version}' ombrel)" = "$version" ] || fail "installed version is not $version"
[ -x "$exe" ] || fail "$exe missing"
[ -x /opt/ombrel/ombrel-supervisor ] || fail "the process supervisor is not installed beside $exe"
[ "$(readlink /usr/bin/ombrel)" = "$exe" ] || fail "/usr/bin/ombrel does not point at $exe"
for f in server/server.js server/public/app.js server/prisma/migrations/20240101000000_init/migration.sql \
  seed/portfolio.db server/node_modules/better-sqlite3/build/Release/better_sqlite3.node; do
  [ -f "/opt/ombrel/resources/$f" ] || fail "/opt/ombrel/resources/$f missing"
done
# Only the server's production npm packages, none that the lock file marks as for development.
node -e '
  const fs = require("node:fs");
  const dir = "/opt/ombrel/resources/server";
  const lock = JSON.parse(fs.readFileSync(dir + "/package-lock.json", "utf8")).packages;
  const names = fs.readdirSync(dir + "/node_modules").filter((n) => !n.startsWith("."))
    .flatMap((n) => n.startsWith("@") ? fs.readdirSync(`${dir}/node_modules/${n}`).map((m) => `${n}/${m}`) : [n]);
  const bad = names.filter((n) => !lock[`node_modules/${n}`] || lock[`node_modules/${n}`].dev);
  if (bad.length) { console.error("not production packages:", bad.join(" ")); process.exit(1); }
' || fail "the package holds npm packages that are not production dependencies"
[ ! -e /opt/ombrel/resources/server/test ] || fail "the demo server's tests are installed"
ok "installed $version: $exe, /usr/bin/ombrel, resources with production npm packages only"

for size in 32x32:32 128x128:128 128x128@2:256; do
  file="/usr/share/icons/hicolor/${size%%:*}/apps/com.ombrel.desktop.png"
  px=${size##*:}
  [ "$(identify -format '%wx%h' "$file" 2>/dev/null)" = "${px}x${px}" ] || fail "$file is not a ${px}x${px} image"
done
[ -f /usr/share/icons/hicolor/scalable/apps/com.ombrel.desktop.svg ] || fail "scalable icon missing"
ok "icons in the hicolor theme at their sizes"

desktop-file-validate "$entry" || fail "desktop-file-validate rejects $entry"
[ "$(entry_value Name)" = "Ombrel" ] || fail "Name is not Ombrel"
[ "$(entry_value Categories)" = "Office;Finance;" ] || fail "Categories are not Office;Finance;"
[ "$(entry_value Icon)" = "com.ombrel.desktop" ] || fail "Icon is not com.ombrel.desktop"
appstreamcli validate --no-net "$metainfo" >"$work/appstream" 2>&1 ||
  { cat "$work/appstream" >&2; fail "appstreamcli rejects $metainfo"; }
ok "desktop entry and AppStream metainfo validate"

# --- first start, from the menu --------------------------------------------------
launch_from_menu
wm_class=$(xprop -id "$window" WM_CLASS | sed -n 's/^WM_CLASS(STRING) = "[^"]*", "\([^"]*\)"$/\1/p')
[ "$wm_class" = "$(entry_value StartupWMClass)" ] ||
  fail "the window's class \"$wm_class\" is not the entry's StartupWMClass \"$(entry_value StartupWMClass)\""
page / | grep -q 'No holdings yet' || fail "the demo page does not show an empty portfolio"
[ "$(add_holding PKGA)" = 303 ] || fail "adding a holding failed"
page /api/holdings | grep -q '"symbol":"PKGA"' || fail "the new holding is not listed"
close_program
ok "started from the menu entry: window class matches StartupWMClass, demo page shown, holding added, closed"

# --- upgrade over the first install -------------------------------------------------
before=$(data_manifest)
dpkg-deb -R "$deb" "$work/repack"
sed -i "s/^Version: .*/Version: ${version}+upgrade1/" "$work/repack/DEBIAN/control"
dpkg-deb -Zxz --build "$work/repack" "$work/ombrel_upgrade_amd64.deb" >/dev/null
rm -rf "$work/repack"
apt_get install "$work/ombrel_upgrade_amd64.deb" >"$work/apt.log" 2>&1 ||
  { cat "$work/apt.log" >&2; fail "upgrade install failed"; }
grep -q "Unpacking ombrel (${version}+upgrade1) over (${version})" "$work/apt.log" || fail "the second install was no upgrade"
[ "$(data_manifest)" = "$before" ] || fail "the upgrade changed the user's data folder"
launch_from_menu
page /api/holdings | grep -q '"symbol":"PKGA"' || fail "the holding added before the upgrade is gone"
ok "upgrade to ${version}+upgrade1 keeps the user's data; the upgraded program shows it"

# --- removal while the program runs -------------------------------------------
style=$(page /static/style.css)
dpkg -L ombrel >"$work/files"
apt_get purge ombrel >"$work/apt.log" 2>&1 || { cat "$work/apt.log" >&2; fail "apt-get purge failed"; }
[ ! -e /opt/ombrel ] || fail "/opt/ombrel is still there after removal"
kill -0 "$host_pid" 2>/dev/null || fail "removing the package ended the running program"
xdotool search --onlyvisible --pid "$host_pid" >/dev/null || fail "the window went away with the package"
page / | grep -q 'PKGA' || fail "the running server no longer shows the portfolio"
[ "$(page /static/style.css)" = "$style" ] || fail "the running server no longer serves its style sheet"
[ "$(add_holding PKGB)" = 303 ] || fail "the running server no longer adds holdings"
close_program
ok "removal while running: the program kept working until its window was closed"

# --- install again, purge: nothing left, the user's data as it was --------------
after_use=$(data_manifest)
apt_get install "$deb" >"$work/apt.log" 2>&1 || { cat "$work/apt.log" >&2; fail "installing again failed"; }
apt_get purge ombrel >"$work/apt.log" 2>&1 || { cat "$work/apt.log" >&2; fail "apt-get purge failed"; }
dpkg-query -W -f='${Status}' ombrel 2>/dev/null | grep -q "installed" && fail "ombrel is still installed"
while read -r path; do
  # Folders other packages share (/usr/bin, the theme's size folders) stay.
  if [ -e "$path" ] && [ ! -d "$path" ] || [ -L "$path" ]; then fail "$path is left after purge"; fi
done <"$work/files"
leftovers=$(find /opt /usr -xdev \( -name '*ombrel*' -o -name 'com.ombrel.desktop*' \) 2>/dev/null | head)
[ -z "$leftovers" ] || fail "left after purge: $leftovers"
[ "$(data_manifest)" = "$after_use" ] || fail "installing and purging changed the user's data folder"
sqlite3 "$app_data/portfolio.db" 'SELECT "symbol" FROM "Holding" ORDER BY "symbol"' | tr '\n' ' ' | grep -qx 'PKGA PKGB ' ||
  fail "the user's holdings are not in the database after purge"
ok "install and purge leave nothing under /opt, /usr or the icon theme, and the user's data as it was"

echo "package: $passed passed, 0 failed"
