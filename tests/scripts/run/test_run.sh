#!/usr/bin/env bash
# What scripts/run says before it hands over to kestrin: the hold-to-talk key
# the user configured (or none it cannot name), and a start only when kestrin
# really starts. The script runs from a copy of the tree whose installing and
# building do nothing and whose kestrin only records its arguments.
set -uo pipefail
script="$1"
work="$(mktemp -d "${TMPDIR:-/tmp}/kestrin-run-test.XXXXXX")"
trap 'rm -rf "$work"' EXIT
mkdir -p "$work/tree/scripts" "$work/build/src/app"
cp "$script" "$work/tree/scripts/run"
printf '#!/bin/sh\nexit 0\n' > "$work/tree/scripts/install-deps"
printf '#!/bin/sh\nexit 0\n' > "$work/tree/scripts/build"
printf '#!/bin/sh\necho "kestrin ran with: $*"\n' > "$work/build/src/app/kestrin"
chmod +x "$work/tree/scripts/"* "$work/build/src/app/kestrin"

failures=0
# name | settings.json ("-" for none) | arguments | expected line ("-" for
# no "to speak a command" line) | whether "Starting Kestrin" is said
cases=(
  "no_settings|-||Hold Alt+Space to speak a command|yes"
  "default_stored|{\"hotkeyKeyCode\": 0, \"hotkeyModifiers\": 0}||Hold Alt+Space to speak a command|yes"
  "ctrl_f1|{\"hotkeyKeyCode\": 122, \"hotkeyModifiers\": 4096}||Hold Ctrl+F1 to speak a command|yes"
  "ctrl_shift_space|{\n  \"autoStart\": true,\n  \"hotkeyKeyCode\": 49,\n  \"hotkeyModifiers\": 4608\n}||Hold Ctrl+Shift+Space to speak a command|yes"
  "letter_depends_on_layout|{\"hotkeyKeyCode\": 40, \"hotkeyModifiers\": 4096}||-|yes"
  "unreadable_value|{\"hotkeyKeyCode\": \"x\", \"hotkeyModifiers\": 4096}||-|yes"
  "version|-|--version|-|no"
  "help|-|--help|-|no"
  "toggle|-|--toggle-recording|-|no"
)
for entry in "${cases[@]}"; do
  IFS='|' read -r name settings args expected starting <<<"$entry"
  config="$work/config-$name"
  mkdir -p "$config/Kestrin"
  [ "$settings" = "-" ] || printf '%b' "$settings" > "$config/Kestrin/settings.json"
  # shellcheck disable=SC2086
  output="$(XDG_CONFIG_HOME="$config" KESTRIN_BUILD_DIR="$work/build" bash "$work/tree/scripts/run" $args 2>&1)"
  status=$?
  fail() { echo "FAIL $name: $1"; echo "$output" | sed 's/^/    /'; failures=$((failures + 1)); }
  [ "$status" -eq 0 ] || fail "exit status $status"
  grep -qx "kestrin ran with: $args" <<<"$output" || fail "kestrin was not handed '$args'"
  if [ "$expected" = "-" ]; then
    ! grep -q "to speak a command" <<<"$output" || fail "names a key it cannot know"
  else
    grep -qF "$expected" <<<"$output" || fail "expected '$expected'"
  fi
  if [ "$starting" = yes ]; then
    grep -q "^Starting Kestrin" <<<"$output" || fail "does not say it starts"
  else
    ! grep -q "Starting Kestrin" <<<"$output" || fail "says it starts, and it does not"
  fi
done
if [ "$failures" -ne 0 ]; then
  echo "$failures case(s) failed"
  exit 1
fi
echo "all ${#cases[@]} cases passed"
