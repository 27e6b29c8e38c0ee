#!/usr/bin/env bash
# Start-up benchmark: time from exec to the splash page's load-finished and the UI process's memory at
# that moment, for the host and for a bare GTK 3 + WebKitGTK window on the same page, measured in the same
# run. Prints medians, the time ratio (goal <= 1.05x) and the memory difference (goal <= +5 MiB).
#
#   bench/startup/run.sh [HOST] [--runs N] [--bare PATH]
#
# HOST defaults to build/ombrel; the reference defaults to bench/startup/bench_bare_window in the build
# folder that holds HOST (build it with `cmake --build build --target bench_bare_window`). Uses $DISPLAY,
# or starts Xvfb on :97 when there is none. Passing the reference as HOST compares it with itself, which
# shows the noise of the machine.
set -euo pipefail

here=$(cd "$(dirname "$0")" && pwd)
root=$(cd "$here/../.." && pwd)

fail() { echo "run.sh: $*" >&2; exit 2; }

host=""
bare=""
runs=10
while [ $# -gt 0 ]; do
  case "$1" in
    --runs) [ $# -ge 2 ] || fail "--runs needs a number"; runs=$2; shift 2 ;;
    --bare) [ $# -ge 2 ] || fail "--bare needs a path"; bare=$2; shift 2 ;;
    -h|--help) sed -n '2,12p' "$0" | sed 's/^# \{0,1\}//'; exit 0 ;;
    -*) fail "unknown option $1" ;;
    *) [ -z "$host" ] || fail "more than one host path given"; host=$1; shift ;;
  esac
done
host=${host:-$root/build/ombrel}
[[ "$runs" =~ ^[0-9]+$ ]] && [ "$runs" -ge 1 ] || fail "--runs must be a positive whole number"
[ "$runs" -ge 10 ] || echo "run.sh: fewer than 10 runs; the medians are only indicative" >&2

[ -f "$host" ] || fail "host executable $host not found: build it first, or pass its path"
[ -x "$host" ] || fail "host executable $host is not executable"
host=$(cd "$(dirname "$host")" && pwd)/$(basename "$host")
if [ -z "$bare" ]; then
  # Beside the host in a build folder; or beside itself when the reference is measured against itself.
  for candidate in "$(dirname "$host")/bench/startup/bench_bare_window" "$(dirname "$host")/bench_bare_window"; do
    if [ -x "$candidate" ]; then bare=$candidate; break; fi
  done
  bare=${bare:-$(dirname "$host")/bench/startup/bench_bare_window}
fi
[ -x "$bare" ] || fail "reference $bare not found: build the target bench_bare_window, or pass --bare PATH"
command -v node >/dev/null 2>&1 || fail "node not found (run scripts/install-deps)"

xvfb_pid=""
cleanup() {
  if [ -n "$xvfb_pid" ]; then
    kill "$xvfb_pid" 2>/dev/null || true
    wait "$xvfb_pid" 2>/dev/null || true
  fi
}
trap cleanup EXIT

if [ -z "${DISPLAY:-}" ]; then
  command -v Xvfb >/dev/null 2>&1 || fail "no DISPLAY and no Xvfb (run scripts/install-deps)"
  [ ! -e /tmp/.X97-lock ] || fail "no DISPLAY, and display :97 is taken; set DISPLAY or free :97"
  Xvfb :97 -screen 0 1920x1080x24 -nolisten tcp >/dev/null 2>&1 &
  xvfb_pid=$!
  export DISPLAY=:97
  for _ in $(seq 100); do
    xdpyinfo >/dev/null 2>&1 && break
    kill -0 "$xvfb_pid" 2>/dev/null || fail "Xvfb :97 did not start"
    sleep 0.1
  done
  xdpyinfo >/dev/null 2>&1 || fail "Xvfb :97 did not answer within 10 s"
fi

# Twice: the host with a real (idle) Node.js server starting beside it, and
# with a stub runtime, which leaves the host's own start-up work alone.
echo "== the host's bundle starts an idle Node.js server"
node "$here/measure.mjs" --host "$host" --bare "$bare" --runs "$runs"
echo
echo "== the host's bundle starts a stub runtime (the host's own work only)"
node "$here/measure.mjs" --host "$host" --bare "$bare" --runs "$runs" --server-runtime stub
