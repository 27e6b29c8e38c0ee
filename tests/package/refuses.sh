#!/usr/bin/env bash
# A package is made from a Release build with the packaging mark "deb" only:
# scripts/package refuses a folder that holds another kind of build, and cpack
# refuses such a build by itself, each with a message that says why.
#   tests/package/refuses.sh <source dir>
set -euo pipefail
src=$(realpath "${1:?usage: tests/package/refuses.sh <source dir>}")
work=$(mktemp -d /tmp/ombrel-package-refuses.XXXXXX)
trap 'rm -rf "$work"' EXIT
passed=0

expect_refusal() {  # <what> <expected message part> <command...>
  local what=$1 want=$2
  shift 2
  if "$@" >"$work/out" 2>&1; then
    cat "$work/out" >&2
    echo "FAIL: $what succeeded" >&2
    exit 1
  fi
  # CMake wraps its messages: compare with the lines joined.
  tr -s ' \n' '  ' <"$work/out" >"$work/joined"
  if ! grep -qF -- "$want" "$work/joined"; then
    cat "$work/out" >&2
    echo "FAIL: $what failed without saying \"$want\"" >&2
    exit 1
  fi
  passed=$((passed + 1))
  echo "ok $passed - $what"
}

for type in Debug RelWithDebInfo; do
  cmake -S "$src" -B "$work/$type" -G Ninja -DCMAKE_BUILD_TYPE=$type -DOMBREL_PACKAGING_MARK=deb \
    -DOMBREL_BUILD_TESTS=OFF -DOMBREL_BUILD_BENCH=OFF >/dev/null
  expect_refusal "scripts/package on a $type build" "is a $type build, and a package is made from a Release build only" \
    "$src/scripts/package" "$work/$type"
  expect_refusal "cpack on a $type build" "is a \"$type\" build; a package is made from a Release build only" \
    bash -c 'cd "$1" && cpack -G DEB' _ "$work/$type"
done
cmake -S "$src" -B "$work/unmarked" -G Ninja -DCMAKE_BUILD_TYPE=Release -DOMBREL_PACKAGING_MARK= \
  -DOMBREL_BUILD_TESTS=OFF -DOMBREL_BUILD_BENCH=OFF >/dev/null
expect_refusal "cpack on a Release build without the mark" "carries the packaging mark \"\"; a Debian package needs OMBREL_PACKAGING_MARK=deb" \
  bash -c 'cd "$1" && cpack -G DEB' _ "$work/unmarked"
# Nothing was built or packaged in any of them.
if compgen -G "$work/*/ombrel" >/dev/null || compgen -G "$work/*/*.deb" >/dev/null; then
  echo "FAIL: a refused folder holds a build or a package" >&2
  exit 1
fi
echo "package refusals: $passed passed, 0 failed"
