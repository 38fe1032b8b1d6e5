#!/usr/bin/env bash
# What scripts/run does before it hands over to kestrin: it installs the run
# list only, builds without tests and benchmarks in a build folder of its own,
# answers --help and --version at once from a build that is there, says what
# a first build means before it starts one, says "Starting Kestrin" only when
# kestrin really starts, and never names a hold-to-talk key (another program
# may hold it; kestrin says it once the key is its own). Each case runs from a
# copy of the script whose installing and building only record that they ran
# and whose kestrin only records its arguments.
set -uo pipefail
script="$1"
work="$(mktemp -d "${TMPDIR:-/tmp}/kestrin-run-test.XXXXXX")"
trap 'rm -rf "$work"' EXIT

# A kestrin that says what it was handed.
stub_kestrin() {
  mkdir -p "$1"
  printf '#!/bin/sh\necho "kestrin ran with: $*"\n' > "$1/kestrin"
  chmod +x "$1/kestrin"
}

failures=0
# name | built before | arguments | what install-deps is asked ("-" for not
# run) | whether it builds | whether "Starting Kestrin" is said | whether the
# first-build notice is given
cases=(
  "start_built|yes||run|yes|yes|no"
  "start_first|no||run|yes|yes|yes"
  "help_built|yes|--help|-|no|no|no"
  "version_built|yes|--version|-|no|no|no"
  "short_help_built|yes|-h|-|no|no|no"
  "help_first|no|--help|run|yes|no|yes"
  "version_first|no|--version|run|yes|no|yes"
  "toggle_built|yes|--toggle-recording|run|yes|no|no"
)
for entry in "${cases[@]}"; do
  IFS='|' read -r name built args install builds starting notice <<<"$entry"
  tree="$work/$name"
  log="$tree/calls.log"
  mkdir -p "$tree/scripts" "$tree/config/Kestrin"
  cp "$script" "$tree/scripts/run"
  printf '#!/bin/sh\necho "install-deps $*" >> "%s"\n' "$log" > "$tree/scripts/install-deps"
  cat > "$tree/scripts/build" <<STUB
#!/bin/sh
echo "build \$* in \$KESTRIN_BUILD_DIR" >> "$log"
mkdir -p "\$KESTRIN_BUILD_DIR/src/app"
printf '#!/bin/sh\\necho "kestrin ran with: \$*"\\n' > "\$KESTRIN_BUILD_DIR/src/app/kestrin"
chmod +x "\$KESTRIN_BUILD_DIR/src/app/kestrin"
STUB
  chmod +x "$tree/scripts/"*
  [ "$built" = no ] || stub_kestrin "$tree/build/run/src/app"
  : > "$log"
  # A stored key that could be named: it still is not.
  printf '{"hotkeyKeyCode": 122, "hotkeyModifiers": 4096}' > "$tree/config/Kestrin/settings.json"
  # shellcheck disable=SC2086
  output="$(env -u KESTRIN_BUILD_DIR XDG_CONFIG_HOME="$tree/config" bash "$tree/scripts/run" $args 2>&1)"
  status=$?
  calls="$(cat "$log")"
  fail() {
    echo "FAIL $name: $1"
    echo "$output" | sed 's/^/    said: /'
    echo "$calls" | sed 's/^/    ran:  /'
    failures=$((failures + 1))
  }
  [ "$status" -eq 0 ] || fail "exit status $status"
  grep -qx "kestrin ran with: $args" <<<"$output" || fail "kestrin was not handed '$args'"
  if [ "$install" = "-" ]; then
    ! grep -q "^install-deps" <<<"$calls" || fail "installs before answering from a build that is there"
  else
    grep -qx "install-deps $install" <<<"$calls" || fail "does not install the '$install' list"
  fi
  if [ "$builds" = yes ]; then
    build="$(grep "^build" <<<"$calls")"
    [ -n "$build" ] || fail "does not build"
    grep -q -- "-DKESTRIN_BUILD_TESTS=OFF" <<<"$build" || fail "builds the tests, which need GoogleTest"
    grep -q -- "-DKESTRIN_BUILD_BENCHMARKS=OFF" <<<"$build" || fail "builds the benchmarks"
    grep -q " in $tree/build/run\$" <<<"$build" || fail "does not build in its own folder"
  else
    ! grep -q "^build" <<<"$calls" || fail "builds before answering from a build that is there"
  fi
  if [ "$starting" = yes ]; then
    grep -q "^Starting Kestrin" <<<"$output" || fail "does not say it starts"
  else
    ! grep -q "Starting Kestrin" <<<"$output" || fail "says it starts, and it does not"
  fi
  if [ "$notice" = yes ]; then
    grep -q "not built yet" <<<"$output" || fail "starts a first build without saying so"
    grep -Eq "about [0-9]+ minutes" <<<"$output" || fail "does not say how long a first build takes"
    # Said before anything is installed or built.
    [ "$(grep -n "not built yet" <<<"$output" | cut -d: -f1)" = 1 ] || fail "the notice is not the first line"
  else
    ! grep -q "not built yet" <<<"$output" || fail "speaks of a first build where there is a build"
  fi
  ! grep -q "to speak a command" <<<"$output" || fail "names a key that another program may hold"
done
if [ "$failures" -ne 0 ]; then
  echo "$failures failure(s)"
  exit 1
fi
echo "all ${#cases[@]} cases passed"
