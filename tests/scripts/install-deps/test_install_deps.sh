#!/usr/bin/env bash
# Which packages scripts/install-deps asks apt-get for on a machine that has
# none: for "run" what building and running Kestrin needs and none of the
# test and benchmark tools; for "test", and with no purpose as before purposes
# existed, both. dpkg-query, apt-get and sudo are stand-ins that only record.
set -uo pipefail
script="$1"
lists="$(dirname "$script")"
work="$(mktemp -d "${TMPDIR:-/tmp}/kestrin-deps-test.XXXXXX")"
trap 'rm -rf "$work"' EXIT
mkdir -p "$work/bin"
printf '#!/bin/sh\nexit 1\n' > "$work/bin/dpkg-query"
printf '#!/bin/sh\necho "$*" >> "%s/apt.log"\n' "$work" > "$work/bin/apt-get"
printf '#!/bin/sh\nexec "$@"\n' > "$work/bin/sudo"
chmod +x "$work/bin/"*

failures=0
fail() { echo "FAIL $1"; failures=$((failures + 1)); }
asked() { # the packages of the install line
  sed -n 's/^install -y -q --no-install-recommends //p' "$work/apt.log" | tr ' ' '\n'
}
test_tools=(libgtest-dev libgmock-dev libbenchmark-dev xvfb xdotool openbox festival espeak-ng sox nodejs npm
  pulseaudio)
build_needs=(cmake ninja-build qt6-base-dev qcoro-qt6-dev libical-dev libecal2.0-dev pocketsphinx-en-us)

for given in run test ""; do
  purpose="${given:-test}"
  : > "$work/apt.log"
  PATH="$work/bin:$PATH" bash "$script" $given > /dev/null 2>&1 || fail "${given:-no purpose}: exit status $?"
  packages="$(asked)"
  for pkg in "${build_needs[@]}"; do
    grep -qx "$pkg" <<<"$packages" || fail "$purpose: $pkg not installed"
  done
  # Every listed package is asked for, whichever list it is on.
  for list in packages.txt $([ "$purpose" = test ] && echo packages-test.txt); do
    while read -r pkg; do
      grep -qx "$pkg" <<<"$packages" || fail "$purpose: $pkg of $list not installed"
    done < <(grep -vE '^\s*(#|$)' "$lists/$list")
  done
  for pkg in "${test_tools[@]}"; do
    if [ "$purpose" = run ]; then
      ! grep -qx "$pkg" <<<"$packages" || fail "run: installs the test tool $pkg"
    elif [ "$pkg" != nodejs ] && [ "$pkg" != npm ]; then
      # Node.js and npm come only where no npm is found.
      grep -qx "$pkg" <<<"$packages" || fail "test: $pkg not installed"
    fi
  done
done

: > "$work/apt.log"
if PATH="$work/bin:$PATH" bash "$script" tset > /dev/null 2>&1; then fail "unknown purpose: accepted"; fi
[ ! -s "$work/apt.log" ] || fail "unknown purpose: installed something"

if [ "$failures" -ne 0 ]; then
  echo "$failures failure(s)"
  exit 1
fi
echo "all passed"
