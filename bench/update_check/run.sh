#!/usr/bin/env bash
# Signature verification of a 256 MiB file by the updater's verifier against
# `minisign -V` on the same file in the same run (prehashed and legacy form):
# wall time and peak memory of each process, and our verification step alone
# (the buffer already in memory, as after the download). Then the manifest read.
#
#   bench/update_check/run.sh [build-dir]     (default: build; ROUNDS, SIZE_MIB override)
set -euo pipefail
here="$(cd "$(dirname "$0")" && pwd)"
root="$(cd "$here/../.." && pwd)"
build="${1:-$root/build}"
rounds="${ROUNDS:-5}"
size_mib="${SIZE_MIB:-256}"

cmake --build "$build" --target bench_verify bench_manifest >/dev/null
verify="$build/bench/update_check/bench_verify"
manifest="$build/bench/update_check/bench_manifest"

work="$(mktemp -d "${TMPDIR:-/tmp}/ombrel-bench-verify-XXXXXX")"
trap 'rm -rf -- "$work"' EXIT

minisign -G -W -f -p "$work/key.pub" -s "$work/key.sec" >/dev/null
head -c "$((size_mib * 1024 * 1024))" /dev/urandom > "$work/installer.bin"
minisign -S -s "$work/key.sec" -m "$work/installer.bin" -x "$work/prehashed.minisig" >/dev/null
minisign -S -l -s "$work/key.sec" -m "$work/installer.bin" -x "$work/legacy.minisig" >/dev/null

min() { awk -v a="$1" -v b="$2" 'BEGIN{ print (b == "" || a < b) ? a : b }'; }

echo "signature verification of ${size_mib} MiB, best of $rounds, alternating, file in page cache"
printf '%-10s %-22s %9s %13s\n' form measure seconds peak_rss_MiB
for form in prehashed legacy; do
  sig="$work/$form.minisig"
  cli_s="" cli_rss="" our_s="" our_rss="" our_verify=""
  for _ in $(seq "$rounds"); do
    /usr/bin/time -f '%e %M' -o "$work/t" minisign -V -q -p "$work/key.pub" -m "$work/installer.bin" -x "$sig"
    read -r s rss < "$work/t"; cli_s=$(min "$s" "$cli_s"); cli_rss=$(min "$rss" "$cli_rss")
    /usr/bin/time -f '%e %M' -o "$work/t" "$verify" "$work/installer.bin" "$sig" "$work/key.pub" > "$work/out"
    read -r s rss < "$work/t"; our_s=$(min "$s" "$our_s"); our_rss=$(min "$rss" "$our_rss")
    v=$(sed -n 's/.*verify_ms=\([0-9.]*\).*/\1/p' "$work/out"); our_verify=$(min "$(awk -v v="$v" 'BEGIN{print v/1000}')" "$our_verify")
    grep -q 'result=ok' "$work/out" || { echo "verification failed: $(cat "$work/out")"; exit 1; }
  done
  printf '%-10s %-22s %9.2f %13.1f\n' "$form" "minisign -V (process)" "$cli_s" "$(awk -v r="$cli_rss" 'BEGIN{print r/1024}')"
  printf '%-10s %-22s %9.2f %13.1f\n' "$form" "ombrel (process)" "$our_s" "$(awk -v r="$our_rss" 'BEGIN{print r/1024}')"
  printf '%-10s %-22s %9.2f %13s\n' "$form" "ombrel (verify step)" "$our_verify" "-"
  awk -v p="$our_s" -v v="$our_verify" -v c="$cli_s" -v f="$form" \
    'BEGIN{ if (c > 0) printf "%-10s ratio to minisign: process %.2f, verify step %.2f\n", f, p/c, v/c }'
done

echo
echo "release manifest with 50 platform entries (JSON text to ReleaseManifest)"
"$manifest" 2000
